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

from harness import (CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env, socket_path)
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


class Progress(E2ETestCase):
    def test_progress_line(self):
        # (client arguments, rows of the terminal, IDs on standard input,
        # a text the line shows, status, the summary line that follows the
        # erased line on a terminal)
        many = [str(i) for i in range(1, 31)]
        cases = [
            (["-P", "4", "list"], 24, None, b"of 40 items", 0, b""),
            (["-j", "search", "alert_type=*"], 24, None, b" items/s, ", 0, b""),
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
                # Standard output is the same with and without the line.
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
