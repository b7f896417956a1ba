"""End-to-end test harness: starts the development daemon qzqmd-dev on the
build's socket path and runs the client qzqmc-mgt against it.

ctest provides the environment: QZQMC_BIN (the client), QZQMD_DEV (the
daemon script), QZQMD_SOCKET_PATH (the socket the client is built for),
QZ_LOCPATH (the German test locales), QZ_BUILD_DIR and QZ_VERSION (the
client's version, which it prints and sends in the handshake).

    with Daemon(script={"get-item-ids": [{"kind": "fault", "code": 30}]}) as d:
        r = run_client(["list"])
    self.assertEqual(r.returncode, 0)
    self.assertEqual([q["operation"] for q in d.requests()], ["contact-server", "get-item-ids"])
"""

import base64
import importlib.machinery
import importlib.util
import json
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

CLIENT_TIMEOUT = 60
# The longest wait for a started daemon to accept connections: generous,
# since starting Python and filling the sample takes long on a loaded machine,
# and no wait is longer than that start itself.
READY_TIMEOUT = 120
DAEMON_ERROR_MARK = "qzqmd-dev: request failed"


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run the end-to-end tests through ctest" % name)
    return value


def client_bin():
    return env_path("QZQMC_BIN")


def daemon_script():
    return env_path("QZQMD_DEV")


def client_version():
    return env_path("QZ_VERSION")


def socket_path():
    return env_path("QZQMD_SOCKET_PATH")


def locpath():
    return env_path("QZ_LOCPATH")


_daemon_module = None


def daemon_module():
    """The daemon script loaded as a module (for generated_bytes, the sample
    items and the DIME constants)."""
    global _daemon_module
    if _daemon_module is None:
        path = daemon_script()
        loader = importlib.machinery.SourceFileLoader("qzqmd_dev", path)
        module_spec = importlib.util.spec_from_loader("qzqmd_dev", loader)
        module = importlib.util.module_from_spec(module_spec)
        loader.exec_module(module)
        _daemon_module = module
    return _daemon_module


def generated_bytes(size):
    """The content that a scripted get-file attachment of `size` bytes carries."""
    return daemon_module().generated_bytes(0, size)


def end_process(proc):
    """Ends proc if it still runs: SIGTERM, and SIGKILL when it has not gone within ten seconds."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Daemon:
    """Runs qzqmd-dev on the client's socket path for the duration of a with
    block, with a fresh database. Options:
      sample      fill the quarantine with the sample items (default True)
      script      dict of scripted replies (written to a JSON file)
      handshake   error-code for contact-server: an int, "omit" for a reply
                  without error-code, or ("fault", code)
      chunk_size  bytes per DIME chunk of get-file
      args        further command-line arguments
      socket      a socket path of its own instead of the client's
    After the block (or at any time), requests() gives the recorded requests."""

    def __init__(self, sample=True, script=None, handshake=None, chunk_size=None, args=(), socket=None):
        self.socket = socket or socket_path()
        self.sample = sample
        self.script = script
        self.handshake = handshake
        self.chunk_size = chunk_size
        self.args = list(args)
        self.proc = None
        self.tmpdir = None

    def command(self):
        cmd = [daemon_script(), "--socket", self.socket,
               "--db", os.path.join(self.tmpdir, "quarantine.db"),
               "--record", self.record_path]
        if self.sample:
            cmd.append("--sample")
        if self.script is not None:
            script_path = os.path.join(self.tmpdir, "script.json")
            with open(script_path, "w", encoding="utf-8") as f:
                json.dump(self.script, f)
            cmd += ["--script", script_path]
        if self.handshake == "omit":
            cmd.append("--handshake-omit-code")
        elif isinstance(self.handshake, tuple) and self.handshake[0] == "fault":
            cmd += ["--handshake-fault", str(self.handshake[1])]
        elif self.handshake is not None:
            cmd += ["--handshake-code", str(self.handshake)]
        if self.chunk_size is not None:
            cmd += ["--chunk-size", str(self.chunk_size)]
        return cmd + self.args

    def start(self):
        self.tmpdir = tempfile.mkdtemp(prefix="qzqmd-e2e-")
        self.record_path = os.path.join(self.tmpdir, "requests.jsonl")
        open(self.record_path, "w").close()
        self.stderr_path = os.path.join(self.tmpdir, "daemon.err")
        self.stderr_file = open(self.stderr_path, "w+b")
        self.proc = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.stderr_file)
        self._wait_ready()
        return self

    def _wait_ready(self):
        """Waits until this daemon has said "ready" and its socket accepts a
        connection (an empty one, which the daemon neither answers nor
        records), at most READY_TIMEOUT seconds."""
        deadline = time.monotonic() + READY_TIMEOUT
        line = b""
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            readable, _, _ = select.select([self.proc.stdout], [], [], max(remaining, 0))
            if not readable:
                self._fail_start("qzqmd-dev did not become ready within %d s" % READY_TIMEOUT)
            piece = os.read(self.proc.stdout.fileno(), 1)
            if not piece:
                self._fail_start("qzqmd-dev ended before it was ready: %s" % self.stderr_text())
            line += piece
        if line.strip() != b"ready":
            self._fail_start("qzqmd-dev said %r" % line)
        while True:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                probe.settimeout(max(deadline - time.monotonic(), 0.1))
                try:
                    probe.connect(self.socket)
                    return
                except OSError as e:
                    failure = e
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self._fail_start("qzqmd-dev does not accept connections on %s (%s): %s"
                                 % (self.socket, failure, self.stderr_text()))
            time.sleep(0.05)

    def _fail_start(self, message):
        self.stop()
        raise RuntimeError(message)

    def stop(self):
        if self.proc:
            end_process(self.proc)
            self.proc.stdout.close()
            self.stderr_file.close()

    def stderr_text(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def requests(self):
        """Recorded requests in order: dicts with operation, children (name ->
        text, None when absent or nil), child_order, headers, raw (bytes)."""
        records = []
        with open(self.record_path, encoding="utf-8") as f:
            for line in f:
                if not line.endswith("\n"):
                    break  # still being written by the daemon: not recorded yet
                record = json.loads(line)
                record["raw"] = base64.b64decode(record["raw"])
                records.append(record)
        return records

    def operations(self):
        return [r["operation"] for r in self.requests()]

    def cleanup(self):
        if self.tmpdir:
            shutil.rmtree(self.tmpdir, ignore_errors=True)
            self.tmpdir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, exc_type, exc, tb):
        self.stop()
        # A reply the daemon could not build (say, a mistyped script entry)
        # ends its connection without an answer; that must not pass for the
        # client's handling of a broken reply.
        if exc_type is None and DAEMON_ERROR_MARK in self.stderr_text():
            raise AssertionError("qzqmd-dev could not answer a request:\n" + self.stderr_text())
        return False

    def __del__(self):
        self.cleanup()


class ClientResult:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def out(self):
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")

    def __repr__(self):
        return "ClientResult(returncode=%r, stdout=%r, stderr=%r)" % (
            self.returncode, self.stdout, self.stderr)


def client_env(lang="C", env=None):
    """Minimal environment: PATH, LANG, TZ=UTC, no LC_* variables; German
    locales get LOCPATH. env adds or overrides variables (None removes one)."""
    result = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
    if lang is not None:
        result["LANG"] = lang
        if lang.startswith("de_DE"):
            result["LOCPATH"] = locpath()
    for name, value in (env or {}).items():
        if value is None:
            result.pop(name, None)
        else:
            result[name] = value
    return result


def run_client(args, stdin=None, env=None, lang="C", argv0=None, timeout=CLIENT_TIMEOUT):
    """Runs the client with args. stdin: bytes or str for standard input
    (default: empty). argv0: run it through a symbolic link of that name."""
    if isinstance(stdin, str):
        stdin = stdin.encode("utf-8")
    program = client_bin()
    linkdir = None
    try:
        if argv0 is not None:
            linkdir = tempfile.mkdtemp(prefix="qzqmc-link-")
            program = os.path.join(linkdir, os.path.basename(argv0))
            os.symlink(client_bin(), program)
        proc = subprocess.run([program] + list(args), input=stdin or b"",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=client_env(lang, env), timeout=timeout)
        return ClientResult(proc.returncode, proc.stdout, proc.stderr)
    finally:
        if linkdir:
            shutil.rmtree(linkdir, ignore_errors=True)


def run_client_german(args, codeset="UTF-8", **kwargs):
    """Runs the client in the German locale de_DE.<codeset> (UTF-8, ISO-8859-1 or GB18030)."""
    return run_client(args, lang="de_DE." + codeset, **kwargs)


# The run's duration and start that every --prometheus output holds once,
# just before qzqmc_scrape_success.
RUN_TIMING = re.compile(
    rb"# HELP qzqmc_scrape_duration_seconds [^\n]*\n# TYPE qzqmc_scrape_duration_seconds gauge\n"
    rb"qzqmc_scrape_duration_seconds [0-9]+\.[0-9]{3}\n"
    rb"# HELP qzqmc_scrape_timestamp_seconds [^\n]*\n# TYPE qzqmc_scrape_timestamp_seconds gauge\n"
    rb"qzqmc_scrape_timestamp_seconds [0-9]+\.[0-9]{3}\n(?=# HELP qzqmc_scrape_success )")


def without_run_timing(exposition):
    """A --prometheus output (bytes or text) without the run's duration and
    start, which differ from run to run; fails unless it holds them once."""
    text = exposition.encode("utf-8") if isinstance(exposition, str) else exposition
    rest, found = RUN_TIMING.subn(b"", text)
    if found != 1:
        raise AssertionError("not once the run's timing before qzqmc_scrape_success: %r" % exposition)
    return rest.decode("utf-8") if isinstance(exposition, str) else rest


class E2ETestCase(unittest.TestCase):
    """Base class with assertions that show the client's output on failure."""

    def assertExit(self, result, status):
        self.assertEqual(result.returncode, status, result)


class SharedDaemonTestCase(E2ETestCase):
    """Base class whose tests share one daemon (self.daemon, with the sample
    items), started once for the class."""

    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon().start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()

    def run_recorded(self, args, **kwargs):
        """Runs the client (run_client's keyword arguments) and gives its
        result with the requests the daemon received meanwhile."""
        before = len(self.daemon.requests())
        result = run_client(args, **kwargs)
        return result, self.daemon.requests()[before:]
