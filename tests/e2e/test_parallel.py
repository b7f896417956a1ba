"""Listing with calls in flight (-P N) against the development daemon serving
connections concurrently, with latency: the same bytes as one call at a time
in every layout, never more than N connections at once, a daemon that goes
away mid-list, and a reader that goes away. And the progress line on a
terminal's standard error."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from harness import (CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env, socket_path,
                     without_run_timing)
from test_display import item
from test_output_failures import bytes_per_item, items_of

LAYOUTS = [[], ["-m"], ["-j"]]
COMMANDS = [["list"], ["search", "alert_type=*"], ["search", "alert_name=W*"]]
ERASE = b"\r\x1b[K"


def run_merged(args):
    """Runs the client with standard error on the same pipe as standard
    output: (status, everything in the order written)."""
    proc = subprocess.run([client_bin()] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=client_env(), timeout=CLIENT_TIMEOUT)
    return proc.returncode, proc.stdout


def broken_items():
    """A listing of good items with one ID the daemon does not know (passed
    over, or an error line with -j) and items whose recipients or alerts
    cannot be read (reported on standard error at their place)."""
    ids = list(range(1, 31))
    ids.insert(7, 999)
    return {
        "items": [{"id": 100, "timestamp": 1272701700, "queue_id": "1-bad", "recipients": ["a@x"],
                   "alerts": [["Bad.Count", "virus", 99999999999]]}],
        "get-item-ids": {"default": {"kind": "response", "children": [["array", ids[:20] + [100] + ids[20:]]]}},
    }


class SameOutput(E2ETestCase):
    def test_every_layout_gives_the_same_bytes_and_at_most_n_connections(self):
        with Daemon(args=["--items", "45", "--latency", "3"]) as d:
            for layout in LAYOUTS:
                for command in COMMANDS:
                    args = layout + command
                    with self.subTest(args=args):
                        before = len(d.requests())
                        one = run_merged(args)
                        after_one = len(d.requests())
                        many = run_merged(["-P", "8"] + args)
                        records = d.requests()
                        self.assertEqual(one[0], 0, one)
                        self.assertEqual(many, one)
                        self.assertGreater(len(one[1]), 1000)
                        # The daemon's record: requests read and not yet answered.
                        self.assertEqual(max(r["in_flight"] for r in records[before:after_one]), 1)
                        in_flight = max(r["in_flight"] for r in records[after_one:])
                        self.assertLessEqual(in_flight, 8)
                        self.assertGreater(in_flight, 1)

    def test_item_failures_keep_their_place(self):
        with Daemon(script=broken_items(), args=["--items", "30", "--latency", "2"]):
            for layout in LAYOUTS:
                with self.subTest(layout=layout):
                    one = run_merged(layout + ["list"])
                    self.assertEqual(run_merged(["-P", "8"] + layout + ["list"]), one)
                    self.assertEqual(one[0], 0)
                    if not layout:
                        self.assertIn(b"Failed to receive alerts\n", one[1])
                    if layout == ["-j"]:
                        self.assertIn(b'{"item_id": 999, "error": {"code": 8', one[1])


    def test_missing_quarantine_time_and_versions_are_those_before(self):
        # Records without a quarantine time and versions show those of the
        # item before, as one record reused for every item keeps them; with
        # -P the items come from other threads and slots. Item 1 gets the
        # full record (with -P it is fetched alone: no size is known before
        # it), every later item a record of texts only.
        texts_only = {"kind": "response", "children": [["array", [
            "queue_id", "sender", "subject", "later-1", "s@example.com", "No time"]]]}
        script = {"items": [item(n, timestamp=1272701700 + 3600 * n) for n in range(1, 21)],
                  "get-mgt-item": {"replies": [{"kind": "normal"}], "default": texts_only}}
        for layout in ([], ["-m"]):
            with self.subTest(layout=layout):
                with Daemon(sample=False, script=script, args=["--latency", "2"]):
                    one = run_merged(layout + ["list"])
                with Daemon(sample=False, script=script, args=["--latency", "2"]):
                    many = run_merged(["-P", "8"] + layout + ["list"])
                self.assertEqual(many, one)
                self.assertEqual(one[0], 0)
                text = one[1].decode()
                first_date = "Sat May  1 09:15:00 UTC 2010 (2010-05-01)"
                self.assertEqual(text.count(first_date), 20)
                self.assertEqual(text.count("8.3.64.2"), 20)
                self.assertEqual(text.count("No time"), 19)


class Failures(E2ETestCase):
    def test_daemon_gone_mid_list(self):
        # The items before the first one that could not be fetched, one
        # message, status 5, nothing after it.
        connect_failed = "Failed to connect to qzqmd at %s (No such file or directory)\n" % socket_path()
        for layout in LAYOUTS:
            for answered in (5, 40):
                with self.subTest(layout=layout, answered=answered):
                    with Daemon(args=["--items", "60"]):
                        whole = run_merged(layout + ["list"])[1].decode()
                    with Daemon(args=["--items", "60", "--latency", "2", "--stop-after", str(answered)]):
                        proc = subprocess.run([client_bin(), "-P", "8"] + layout + ["list"],
                                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, env=client_env(), timeout=CLIENT_TIMEOUT)
                    self.assertEqual(proc.returncode, 5, proc)
                    self.assertEqual(proc.stderr.decode(), connect_failed)
                    table = layout != []  # a line per item, the header first with -m
                    printed = items_of(proc.stdout.decode(), table)
                    self.assertEqual(printed, items_of(whole, table)[:len(printed)])
                    self.assertLess(len(printed), 60)

    def test_no_call_after_the_daemon_has_gone(self):
        # The printer is held by a reader that does not read yet (items of
        # 60 kB: the third fills the pipe behind a full block), while the
        # threads run ahead to the end of the window (position 9: 32
        # requests) and the daemon goes on the 29th request (its socket file
        # removed). The thread that finds it gone ends the window there, and
        # every fetching thread ends once its item is done: when only the
        # printer (and its pacing thread) are left, every call has been
        # tried. Then a second daemon listens on the path, and the reader
        # reads: the listing ends at the item that could not be fetched,
        # reported once as its thread found it, and nothing more reaches the
        # second daemon as the printer frees the window.
        items = [{"id": n, "timestamp": 1272701700, "subject": "%d " % n + "s" * 60000, "recipients": ["r@x"],
                  "alerts": [["A", "virus", 1]]} for n in range(1, 41)]
        with Daemon(sample=False, script={"items": items}, args=["--stop-after", "29"]):
            proc = subprocess.Popen([client_bin(), "-P", "4", "list"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=client_env())
            deadline = time.monotonic() + CLIENT_TIMEOUT
            while os.path.exists(socket_path()) and time.monotonic() < deadline:
                time.sleep(0.05)
            while len(os.listdir("/proc/%d/task" % proc.pid)) > 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertLessEqual(len(os.listdir("/proc/%d/task" % proc.pid)), 2, "the fetching threads went on")
            with Daemon(sample=False) as later:
                out, err = proc.communicate(timeout=CLIENT_TIMEOUT)
        self.assertEqual(proc.returncode, 5, err)
        self.assertEqual(err.decode(), "Failed to connect to qzqmd at %s (No such file or directory)\n"
                         % socket_path())
        shown = [line for line in out.decode().splitlines() if line.startswith("ID: ")]
        self.assertEqual(shown, ["ID: %d" % n for n in range(1, len(shown) + 1)])
        self.assertGreater(len(shown), 3)  # the printer went on after the second daemon came
        self.assertEqual(later.operations(), [])

    def test_reader_gone_after_first_line(self):
        script = {"get-item-ids": {"kind": "response", "children": [["array", ["1"] * 3000]]}}
        for layout in LAYOUTS:
            with self.subTest(layout=layout):
                with Daemon(script=script) as d:
                    proc = subprocess.Popen([client_bin(), "-P", "8"] + layout + ["list"], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=client_env())
                    first = proc.stdout.readline()
                    proc.stdout.close()
                    err = proc.stderr.read()
                    proc.stderr.close()
                    proc.wait(timeout=CLIENT_TIMEOUT)
                self.assertTrue(first)
                self.assertEqual((proc.returncode, err), (-signal.SIGPIPE, b""))
                # The block that reached the reader, the one whose write
                # failed, the window ahead of the printer (two items per call
                # in flight) and the calls in flight.
                blocks = 2 * 64 * 1024 // bytes_per_item(layout)
                self.assertLessEqual(d.operations().count("get-mgt-item"), blocks + 10 + 2 * 8 + 8)


def run_with_terminal_stderr(args, stdout, rows=24, stdin=None, interrupt_after=None):
    """Runs the client with standard error on a pseudo-terminal of the given
    rows and standard output as given: (status, bytes the terminal got)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
    proc = subprocess.Popen([client_bin()] + list(args), stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=stdout, stderr=slave, env=client_env())
    os.close(slave)
    if stdin:
        proc.stdin.write(stdin)
        proc.stdin.close()
    seen = b""
    deadline = time.monotonic() + CLIENT_TIMEOUT
    while time.monotonic() < deadline:
        if interrupt_after is not None and interrupt_after in seen:
            proc.send_signal(signal.SIGINT)
            interrupt_after = None
        readable, _, _ = select.select([master], [], [], 0.05)
        if not readable:
            continue
        try:
            piece = os.read(master, 4096)
        except OSError:  # EIO once the client has closed the terminal
            break
        if not piece:
            break
        seen += piece
    os.close(master)
    return proc.wait(timeout=CLIENT_TIMEOUT), seen


class HeldInterrupt(E2ETestCase):
    def test_interrupt_during_deletes_of_matching_waits_for_the_calls(self):
        # The look-ups and the deletes run on threads of their own while the
        # main thread holds the interrupt: the signal must wait for the 8
        # deletes in flight (their results reported, in order) and start no
        # other, whichever thread the kernel picks. Each delete takes the
        # daemon 1.5 s, so none ends before the signal.
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal_number):
                with Daemon(sample=False, args=["--items", "40", "--latency-of", "delete-item-by-cond=1500"]) as d:
                    proc = subprocess.Popen([client_bin(), "-P", "8", "--sender", "*", "delete", "matching"],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, env=client_env())
                    deadline = time.monotonic() + CLIENT_TIMEOUT
                    while d.operations().count("delete-item-by-cond") < 8 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    proc.send_signal(signal_number)
                    out, err = proc.communicate(timeout=CLIENT_TIMEOUT)
                    deletes = d.operations().count("delete-item-by-cond")
                self.assertEqual((proc.returncode, out.decode(), err),
                                 (-signal_number, "".join("Deleted quarantine object %d\n" % i for i in range(1, 9)),
                                  b""))
                self.assertEqual(deletes, 8)


def run_on_two_terminals(args, stdin=None):
    """Runs the client with standard output on one pseudo-terminal and
    standard error on another (24 rows each): (status, bytes of the output's
    terminal, bytes of the error's)."""
    terminals = [pty.openpty() for _ in range(2)]
    for _, slave in terminals:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    proc = subprocess.Popen([client_bin()] + list(args), stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=terminals[0][1], stderr=terminals[1][1], env=client_env())
    for _, slave in terminals:
        os.close(slave)
    if stdin:
        proc.stdin.write(stdin)
        proc.stdin.close()
    seen = {master: b"" for master, _ in terminals}
    open_masters = list(seen)
    deadline = time.monotonic() + CLIENT_TIMEOUT
    while open_masters and time.monotonic() < deadline:
        readable, _, _ = select.select(open_masters, [], [], 0.05)
        for master in readable:
            try:
                piece = os.read(master, 4096)
            except OSError:  # EIO once the client has closed the terminal
                piece = b""
            if piece:
                seen[master] += piece
            else:
                open_masters.remove(master)
    for master in seen:
        os.close(master)
    return proc.wait(timeout=CLIENT_TIMEOUT), seen[terminals[0][0]], seen[terminals[1][0]]


class Progress(E2ETestCase):
    def test_never_drawn_when_standard_output_is_a_terminal(self):
        # (arguments, what standard error's terminal gets: nothing but the
        # summary of a batch; the same commands draw the line into a file)
        many = [str(i) for i in range(1, 31)]
        cases = [
            (["-P", "4", "list"], b""),
            (["-j", "search", "alert_type=*"], b""),
            (["delete"] + many, b"Deleted 30 of 30 quarantine objects; 0 failed\r\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args[:3]):
                with Daemon(sample=False, args=["--items", "40", "--latency", "5"]):
                    status, out, got = run_on_two_terminals(args)
                self.assertEqual((status, got), (0, err))
                self.assertTrue(out)

    def test_progress_line(self):
        # (client arguments, rows of the terminal, IDs on standard input,
        # a text the line shows, status, the summary line that follows the
        # erased line on a terminal)
        many = [str(i) for i in range(1, 31)]
        cases = [
            (["-P", "4", "list"], 24, None, b"of 40 items", 0, b""),
            (["-j", "search", "alert_type=*"], 24, None, b" items/s, ", 0, b""),
            (["-P", "4", "--by", "sender", "summary"], 24, None, b"of 40 items", 0, b""),
            (["--prometheus", "summary"], 24, None, b" items/s, ", 0, b""),
            (["delete"] + many, 10, None, b" of 30 IDs done", 0,
             b"Deleted 30 of 30 quarantine objects; 0 failed\r\n"),
            (["reprocess", "-"], 10, "\n".join(many).encode() + b"\n", b" IDs done", 0,
             b"Reprocessed 30 of 30 quarantine objects; 0 failed\r\n"),
            (["-q", "list"], 24, None, None, 0, b""),
            (["delete"] + many[:5], 10, None, None, 0,  # less than a screenful
             b"Deleted 5 of 5 quarantine objects; 0 failed\r\n"),
        ]
        for args, rows, stdin, shown, status, summary in cases:
            with self.subTest(args=args[:3]):
                with Daemon(sample=False, args=["--items", "40", "--latency", "5"]):
                    with open(os.devnull, "wb") as null:
                        piped = subprocess.run([client_bin()] + args, input=stdin or b"",
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                               env=client_env(), timeout=CLIENT_TIMEOUT)
                with Daemon(sample=False, args=["--items", "40", "--latency", "5"]):
                    with tempfile.TemporaryFile() as out:
                        got_status, terminal = run_with_terminal_stderr(args, out, rows, stdin)
                        out.seek(0)
                        output = out.read()
                # Standard error as a pipe: no byte of the line.
                self.assertEqual((piped.returncode, piped.stderr), (status, b""))
                # Standard output is the same with and without the line (but
                # for the run's own timing in the Prometheus figures).
                if "--prometheus" in args:
                    output, piped.stdout = without_run_timing(output), without_run_timing(piped.stdout)
                self.assertEqual((got_status, output), (status, piped.stdout))
                self.assertTrue(terminal.endswith(summary), terminal[-80:])
                line = terminal[:len(terminal) - len(summary)]
                if shown is None:
                    self.assertEqual(line, b"")
                else:
                    self.assertIn(shown, line)
                    self.assertTrue(line.endswith(ERASE), line[-80:])
                    self.assertNotIn(b"\n", line)

    def test_interrupt_takes_the_line_away(self):
        with Daemon(sample=False, args=["--items", "40", "--latency", "100"]):
            with open(os.devnull, "wb") as null:
                status, terminal = run_with_terminal_stderr(["list"], null, interrupt_after=b" items/s, ")
        self.assertEqual(status, -signal.SIGINT)
        self.assertIn(b" items/s, ", terminal)
        self.assertTrue(terminal.endswith(ERASE), terminal[-80:])


if __name__ == "__main__":
    unittest.main()
