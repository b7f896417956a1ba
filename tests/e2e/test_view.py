"""`view` end to end: the client streams the daemon's get-file attachment into
a pager child. A recording pager copies its input to a file and lists the
descriptors it was started with, so each run can be checked afterwards. The
pager owns the terminal: it starts with clean signal settings, an interrupt
ends the client only after the pager, and quitting the pager moves on."""

import os
import resource
import signal
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Daemon, E2ETestCase, run_client

PAGER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "terminal")
RECORDING_PAGER = os.path.join(PAGER_DIR, "recording_pager.py")
SIGNAL_STATE_PAGER = os.path.join(PAGER_DIR, "signal_state_pager.sh")
# Waits that only bound a test which would otherwise hang; never a measure of speed.
BOUND = 10


def failure(item, reason):
    return "Failed to display quarantine object %s (%s)\n" % (item, reason)


def sample_mail(number):
    module = harness.daemon_module()
    return module.sample_mail(module.SAMPLE_ITEMS[number - 1])


class ViewTestCase(E2ETestCase):
    def setUp(self):
        self.record_dir = tempfile.mkdtemp(prefix="qz-view-e2e-")
        self.addCleanup(shutil.rmtree, self.record_dir, True)

    def view(self, ids, pager=RECORDING_PAGER, **pager_env):
        env = {"PAGER": pager, "RECORD_DIR": self.record_dir}
        env.update(pager_env)
        return run_client(["view"] + list(ids), env=env)

    def pager_runs(self):
        """What each pager run read, in order."""
        runs = []
        while True:
            path = os.path.join(self.record_dir, "input.%d" % (len(runs) + 1))
            if not os.path.exists(path):
                return runs
            with open(path, "rb") as f:
                runs.append(f.read())

    def pager_descriptors(self, run=1):
        with open(os.path.join(self.record_dir, "fds.%d" % run)) as f:
            return [int(line) for line in f]

    def daemon(self, **kwargs):
        daemon = Daemon(**kwargs)
        self.addCleanup(daemon.cleanup)
        return daemon

    def wait_for(self, condition, what):
        deadline = time.monotonic() + BOUND
        while not condition():
            if time.monotonic() > deadline:
                self.fail("timed out waiting for " + what)
            time.sleep(0.02)


class Streaming(ViewTestCase):
    def test_sample_mail_arrives_whole(self):
        with self.daemon() as d:
            result = self.view(["1"])
        self.assertExit(result, 0)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(self.pager_runs(), [sample_mail(1)])
        get_file = [r for r in d.requests() if r["operation"] == "get-file"]
        self.assertEqual(len(get_file), 1)
        self.assertEqual(get_file[0]["children"], {"cond-type": "1", "value": "1"})

    def test_multi_megabyte_attachment_in_chunk_records(self):
        # Record sizes that do not divide the content, one of them odd.
        size = 6 * 1024 * 1024 + 5
        for chunk_size in (65536, 10007):
            with self.subTest(chunk_size=chunk_size):
                script = {"get-file": [{"kind": "file", "size": size, "chunk_size": chunk_size}]}
                with self.daemon(script=script):
                    result = self.view(["2"])
                self.assertExit(result, 0)
                runs = self.pager_runs()
                self.assertEqual(len(runs), 1)
                self.assertEqual(len(runs[0]), size)
                self.assertTrue(runs[0] == harness.generated_bytes(size), "content differs")
                os.remove(os.path.join(self.record_dir, "input.1"))
                os.remove(os.path.join(self.record_dir, "fds.1"))

    def test_pager_holds_only_standard_descriptors(self):
        with self.daemon():
            result = self.view(["4"])
        self.assertExit(result, 0)
        self.assertEqual(self.pager_runs(), [sample_mail(4)])
        self.assertEqual(self.pager_descriptors(), [0, 1, 2])

    def test_queue_id_is_sent_as_such(self):
        with self.daemon() as d:
            result = self.view(["16358-mHMeQX"])
        self.assertExit(result, 0)
        self.assertEqual(self.pager_runs(), [sample_mail(1)])
        get_file = [r for r in d.requests() if r["operation"] == "get-file"]
        self.assertEqual(get_file[0]["children"], {"cond-type": "2", "value": "16358-mHMeQX"})

    def test_pager_along_path_by_bare_name(self):
        directory, name = os.path.split(os.path.abspath(RECORDING_PAGER))
        with self.daemon():
            result = self.view(["1"], pager=name, PATH=directory + ":" + os.environ["PATH"])
        self.assertExit(result, 0)
        self.assertEqual(self.pager_runs(), [sample_mail(1)])

    def test_default_pager_when_unset(self):
        with self.daemon():
            result = run_client(["view", "1"], env={"PAGER": None})
        candidates = ("/usr/bin/less", "/bin/more")
        if any(os.path.isfile(c) and os.access(c, os.X_OK) for c in candidates):
            # With output to a pipe, less and more copy their input through.
            self.assertExit(result, 0)
            self.assertIn(b"This is the quarantined message 16358-mHMeQX.", result.stdout)
        else:
            self.assertExit(result, 70)
            self.assertEqual(result.err, failure(
                1, "No program found that can be used to view the quarantine item"))


class Failures(ViewTestCase):
    def test_pager_failures(self):
        not_executable = os.path.join(self.record_dir, "not-executable-pager")
        with open(not_executable, "w") as f:
            f.write("#!/bin/sh\ncat\n")
        os.chmod(not_executable, 0o644)
        cannot_start = "The pager '%s' cannot be started"
        cases = [
            # (what the pager is, environment for it, why it did not start, reason in the message)
            ("", {}, "The pager cannot be started: PAGER is set but empty\n", "Child process failed"),
            ("no-such-pager-anywhere", {}, cannot_start % "no-such-pager-anywhere" + ": not found along PATH\n",
             "Child process failed"),
            (not_executable, {}, cannot_start % not_executable + ": not executable\n", "Child process failed"),
            (RECORDING_PAGER + " -x", {}, cannot_start % (RECORDING_PAGER + " -x") + " (No such file or directory)\n",
             "Child process failed"),
            ("/nonexistent/pager", {}, cannot_start % "/nonexistent/pager" + " (No such file or directory)\n",
             "Child process failed"),
            # A pager that started and failed says so itself.
            (RECORDING_PAGER, {"PAGER_EXIT": "3"}, "", "Child process failed"),
            (RECORDING_PAGER, {"PAGER_SIGNAL": "SIGKILL"}, "", "Child process received signal"),
        ]
        for pager, env, why, reason in cases:
            with self.subTest(pager=pager, env=env):
                with self.daemon() as d:
                    result = self.view(["1"], pager=pager, **env)
                    # The pager is started before the request, which is made
                    # anyway. Once its pager has gone, the client does not wait
                    # for the answer, so the daemon may read the request later.
                    self.wait_for(lambda: len(d.operations()) >= 2, "the request for the e-mail")
                self.assertExit(result, 70)
                self.assertEqual(result.err, why + failure(1, reason))
                self.assertEqual(d.operations(), ["contact-server", "get-file"])

    def test_unknown_item_runs_the_pager_on_empty_input(self):
        with self.daemon():
            result = self.view(["99"])
        self.assertExit(result, 70)
        self.assertEqual(result.err, failure(99, "No such quarantine item"))
        self.assertEqual(self.pager_runs(), [b""])

    def test_reply_without_attachment_ends_the_pager_and_fails(self):
        script = {"get-file": [{"kind": "file", "no_attachment": True}]}
        with self.daemon(script=script):
            result = self.view(["1"])
        self.assertExit(result, 70)
        self.assertEqual(result.err, failure(1, "Unknown Error"))
        self.assertEqual(self.pager_runs(), [b""])


def signal_sets(text):
    """{"SigIgn": mask, "SigBlk": mask} from /proc status lines."""
    sets = {}
    for line in text.splitlines():
        name, _, value = line.partition(":")
        sets[name] = int(value, 16)
    return sets


def bit(number):
    return 1 << (number - 1)


def without_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class PagerOwnsTheTerminal(ViewTestCase):
    def test_pager_starts_with_clean_signal_settings(self):
        # What a program started like the client gets: the pager must get the
        # same ignored signals, plus none that the client changed, and no
        # blocked signal at all.
        probe = subprocess.run(["sh", "-c", "grep -E '^Sig(Ign|Blk):' /proc/$$/status"],
                               stdout=subprocess.PIPE, env=harness.client_env(), check=True)
        baseline = signal_sets(probe.stdout.decode())
        cases = [
            # (how the client is started, signals the pager finds ignored)
            ("plainly", None, baseline["SigIgn"]),
            ("with SIGUSR1 and SIGINT blocked",
             lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGINT}),
             baseline["SigIgn"]),
            ("ignoring SIGHUP, as under nohup", lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN),
             baseline["SigIgn"] | bit(signal.SIGHUP)),
        ]
        for name, start, ignored in cases:
            with self.subTest(name):
                record = os.path.join(self.record_dir, "signals")
                if os.path.exists(record):
                    os.remove(record)
                env = harness.client_env(env={"PAGER": SIGNAL_STATE_PAGER, "RECORD_DIR": self.record_dir})
                with self.daemon():
                    result = subprocess.run([harness.client_bin(), "view", "1"], stdin=subprocess.DEVNULL,
                                            capture_output=True, env=env, preexec_fn=start,
                                            timeout=harness.CLIENT_TIMEOUT)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                with open(record) as f:
                    found = signal_sets(f.read())
                self.assertEqual(found, {"SigIgn": ignored, "SigBlk": 0})

    def test_interrupt_ends_the_client_after_the_pager(self):
        # A slow e-mail; the pager ignores the signal, reads to the end of its
        # input and takes its time before it exits.
        size = 1024 * 1024
        script = {"get-file": {"kind": "file", "size": size, "chunk_size": 4096, "chunk_delay": 0.05}}
        for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                for name in os.listdir(self.record_dir):
                    os.remove(os.path.join(self.record_dir, name))
                env = harness.client_env(env={"PAGER": RECORDING_PAGER, "RECORD_DIR": self.record_dir,
                                              "PAGER_IGNORE": number.name, "PAGER_SLEEP": "1"})
                input_path = os.path.join(self.record_dir, "input.1")
                with self.daemon(script=script):
                    client = subprocess.Popen([harness.client_bin(), "view", "1"], stdin=subprocess.DEVNULL,
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                              process_group=0, preexec_fn=without_core_dumps)
                    try:
                        self.wait_for(lambda: os.path.exists(input_path) and os.path.getsize(input_path) > 0,
                                      "the pager's first bytes")
                        os.killpg(client.pid, number)
                        out, err = client.communicate(timeout=BOUND)
                    finally:
                        if client.poll() is None:
                            client.kill()
                            client.wait()
                    pager_ended = os.path.exists(os.path.join(self.record_dir, "ended.1"))
                self.assertEqual(client.returncode, -number)
                self.assertTrue(pager_ended, "the client ended before its pager")
                self.assertEqual((out, err), (b"", b""))
                # The transfer stopped: the pager saw the end of a partial input.
                runs = self.pager_runs()
                self.assertEqual(len(runs), 1)
                self.assertLess(len(runs[0]), size)
                self.assertTrue(runs[0] == harness.generated_bytes(len(runs[0])), "content differs")

    def test_pager_quitting_while_the_daemon_stalls(self):
        # The daemon sends the first 1000 bytes, then nothing for an hour; the
        # pager reads those and quits.
        script = {"get-file": {"kind": "file", "size": 1024 * 1024, "chunk_size": 1000,
                               "pause_after": 1000, "pause": 3600}}
        cases = [
            # (pager's exit status, client's status, standard error)
            ("0", 0, ""),
            ("1", 70, failure(1, "Child process failed")),
        ]
        for pager_exit, status, message in cases:
            with self.subTest(pager_exit=pager_exit):
                for name in os.listdir(self.record_dir):
                    os.remove(os.path.join(self.record_dir, name))
                with self.daemon(script=script):
                    result = run_client(["view", "1"], timeout=BOUND,
                                        env={"PAGER": RECORDING_PAGER, "RECORD_DIR": self.record_dir,
                                             "PAGER_READ_LIMIT": "1000", "PAGER_EXIT": pager_exit})
                self.assertExit(result, status)
                self.assertEqual(result.err, message)
                self.assertEqual(self.pager_runs(), [harness.generated_bytes(1000)])

    def test_pager_quitting_early_on_large_mails(self):
        # Each e-mail is far larger than the pipe; the pager reads 4 KiB of it.
        size = 1024 * 1024
        items = [{"id": n, "queue_id": "%d-Large" % n, "mail_size": size} for n in (3, 4, 5)]
        cases = [
            # (pager's exit status, client's status, standard error, pager runs)
            ("0", 0, "", 3),
            ("1", 70, failure(3, "Child process failed"), 1),
        ]
        for pager_exit, status, message, runs in cases:
            with self.subTest(pager_exit=pager_exit):
                for name in os.listdir(self.record_dir):
                    os.remove(os.path.join(self.record_dir, name))
                with self.daemon(sample=False, script={"items": items}) as d:
                    result = self.view(["3", "4", "5"], PAGER_READ_LIMIT="4096", PAGER_EXIT=pager_exit)
                self.assertExit(result, status)
                self.assertEqual(result.err, message)
                self.assertEqual(self.pager_runs(), [harness.generated_bytes(4096)] * runs)
                values = [r["children"]["value"] for r in d.requests() if r["operation"] == "get-file"]
                self.assertEqual(values, ["3", "4", "5"][:runs])


class SeveralIds(ViewTestCase):
    def test_two_pagers_in_order(self):
        with self.daemon() as d:
            result = self.view(["1", "2"])
        self.assertExit(result, 0)
        self.assertEqual(self.pager_runs(), [sample_mail(1), sample_mail(2)])
        values = [r["children"]["value"] for r in d.requests() if r["operation"] == "get-file"]
        self.assertEqual(values, ["1", "2"])

    def test_stops_after_a_failing_first(self):
        cases = [
            (["99", "2"], {}, failure(99, "No such quarantine item"), [b""]),
            (["1", "2"], {"PAGER_EXIT": "1"}, failure(1, "Child process failed"),
             [sample_mail(1)]),
        ]
        for ids, env, message, runs in cases:
            with self.subTest(ids=ids, env=env):
                for name in os.listdir(self.record_dir):
                    os.remove(os.path.join(self.record_dir, name))
                with self.daemon() as d:
                    result = self.view(ids, **env)
                self.assertExit(result, 70)
                self.assertEqual(result.err, message)
                self.assertEqual(self.pager_runs(), runs)
                self.assertEqual(d.operations().count("get-file"), 1)

    def test_invalid_id_is_reported_before_its_pager(self):
        with self.daemon() as d:
            result = self.view(["not an id"])
        self.assertExit(result, 70)
        self.assertTrue(result.err.startswith("Invalid ID 'not an id' specified."), result)
        self.assertEqual(self.pager_runs(), [])
        self.assertNotIn("get-file", d.operations())


if __name__ == "__main__":
    unittest.main()
