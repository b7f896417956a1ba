"""Batches of IDs: without -k the first failing ID ends delete, reprocess and
deliver; with -k every ID is tried, each failure reported, and the summary
line ends the command, whose status is 70 when any ID failed. The summary
also appears without -k when standard error is a terminal, and before the
client ends by a signal that interrupted the batch. A signal the client was
started with ignored stays ignored. The progress line of the IDs starts only
with more IDs than the terminal has rows."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time
import unittest

import harness
from harness import Daemon, E2ETestCase, run_client, run_client_german

ERASE = b"\r\x1b[K"

CHANGING = ("delete-item-by-cond", "restore-file", "deliver-mail")
INVALID = ("Invalid ID '{}' specified.\nPlease specify either an ID (e.g. 123) or a Queue-ID "
           "(e.g. 16358-mHMeQX).\nYou can use the command 'list' to get a list of quarantined emails.\n")


def deleted(*ids):
    return "".join("Deleted quarantine object %s\n" % i for i in ids)


def delete_failed(i):
    return "Failed to delete the email with queue ID %s (No such quarantine item)\n" % i


class KeepGoing(E2ETestCase):
    def test_batches(self):
        cases = [
            # (arguments, standard input, stdout, stderr, status, the changing calls' IDs)
            (["delete", "1", "99", "2"], None, deleted(1), delete_failed(99), 70, ["1", "99"]),
            (["-k", "delete", "1", "99", "2", "98"], None, deleted(1, 2),
             delete_failed(99) + delete_failed(98) + "Deleted 2 of 4 quarantine objects; 2 failed\n", 70,
             ["1", "99", "2", "98"]),
            (["--keep-going", "delete", "-"], "1\n99\nabc\n16402-aZq8Rt\n", deleted(1, "16402-aZq8Rt"),
             delete_failed(99) + INVALID.format("abc") + "Deleted 2 of 4 quarantine objects; 2 failed\n", 70,
             ["1", "99", "16402-aZq8Rt"]),
            (["delete", "-"], "1\n99\n2\n", deleted(1), delete_failed(99), 70, ["1", "99"]),
            (["-k", "delete", "1", "2"], None, deleted(1, 2), "Deleted 2 of 2 quarantine objects; 0 failed\n", 0,
             ["1", "2"]),
            (["-k", "delete", "99"], None, "", delete_failed(99), 70, ["99"]),
            (["-k", "reprocess", "97", "3"], None, "",
             "Failed to reprocess the email with ID 97 (No such quarantine item)\n"
             "Reprocessed 1 of 2 quarantine objects; 1 failed\n", 70, ["97", "3"]),
            (["-f", "-k", "deliver", "3", "97"], None, "Initiated delivery of email with ID 3\n",
             "Delivery of the email with ID 97 failed (No such quarantine item)\n"
             "Initiated delivery of 1 of 2 quarantine objects; 1 failed\n", 70, ["3", "97"]),
        ]
        for args, stdin, out, err, status, calls in cases:
            with self.subTest(args=args, stdin=stdin):
                with Daemon() as d:
                    r = run_client(args, stdin=stdin)
                self.assertEqual((r.out, r.err), (out, err))
                self.assertExit(r, status)
                self.assertEqual([q["children"]["value"] for q in d.requests() if q["operation"] in CHANGING],
                                 calls)

    def test_german_summary(self):
        with Daemon():
            r = run_client_german(["-k", "delete", "99", "1"])
        self.assertEqual((r.out, r.err), ("Quarantäne-Objekt 1 gelöscht\n",
                                          "Mail mit der Queue-ID 99 konnte nicht gelöscht werden (Quarantäne-Element wurde nicht gefunden)\n"
                                          "1 von 2 Quarantäne-Objekten gelöscht; 1 fehlgeschlagen\n"))
        self.assertExit(r, 70)

    def test_summary_on_a_terminal_without_keep_going(self):
        master, slave = pty.openpty()
        try:
            with Daemon():
                proc = subprocess.run([harness.client_bin(), "delete", "1", "2"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=slave, env=harness.client_env(),
                                      timeout=harness.CLIENT_TIMEOUT)
            os.close(slave)
            slave = -1
            err = b""
            while True:
                try:
                    piece = os.read(master, 4096)
                except OSError:
                    break
                if not piece:
                    break
                err += piece
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout.decode(), deleted(1, 2))
        self.assertEqual(err.replace(b"\r\n", b"\n"), b"Deleted 2 of 2 quarantine objects; 0 failed\n")


def changing_calls(daemon):
    return [q["children"]["value"] for q in daemon.requests() if q["operation"] in CHANGING]


class Terminal:
    """A pseudo-terminal of the given rows for the client's standard error."""

    def __init__(self, rows):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
        self.seen = b""

    def read(self, timeout=0.05):
        """Takes what the terminal shows now; False once it has closed."""
        readable, _, _ = select.select([self.master], [], [], timeout)
        if not readable:
            return True
        try:
            piece = os.read(self.master, 4096)
        except OSError:  # EIO once the client has closed the terminal
            return False
        self.seen += piece
        return bool(piece)

    def close(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1


def run_batch(args, daemon, stdin=None, rows=24, terminal=True, interrupt_after=None, keep_input_open=False,
              preexec_fn=None, send=signal.SIGINT):
    """Runs the client with standard error on a terminal of rows (or a pipe)
    and standard output into a pipe. interrupt_after: send the signal once
    the daemon has received that many changing calls (and, with
    keep_input_open, while the client waits for its next ID). Gives
    (status, standard output, standard error or what the terminal showed)."""
    tty = Terminal(rows) if terminal else None
    try:
        proc = subprocess.Popen([harness.client_bin()] + list(args), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=tty.slave if tty else subprocess.PIPE,
                                env=harness.client_env(), preexec_fn=preexec_fn)
        if tty:
            os.close(tty.slave)
            tty.slave = -1
        proc.stdin.write(stdin or b"")
        proc.stdin.flush()
        if not keep_input_open:
            proc.stdin.close()
        deadline = time.monotonic() + harness.CLIENT_TIMEOUT
        while interrupt_after is not None and len(changing_calls(daemon)) < interrupt_after:
            assert time.monotonic() < deadline, "the client never made its calls"
            if tty:
                tty.read()
            else:
                time.sleep(0.02)
        if interrupt_after is not None:
            time.sleep(0.3)  # the call in flight, or the wait for the next line
            proc.send_signal(send)
        if tty:
            while tty.read() and time.monotonic() < deadline:
                pass
        out = proc.stdout.read()
        err = tty.seen.replace(b"\r\n", b"\n") if tty else proc.stderr.read()
        if keep_input_open:
            proc.stdin.close()
        return proc.wait(timeout=harness.CLIENT_TIMEOUT), out, err
    finally:
        if tty:
            tty.close()


class Interrupted(E2ETestCase):
    def test_batch_says_what_it_did_before_ending_by_the_signal(self):
        slow = {"delete-item-by-cond": {"kind": "normal", "delay": 0.6}}
        cases = [
            # (name, arguments, standard input, script, interrupted after
            # this many calls, input kept open, standard error a terminal,
            # rows, what standard error ends with)
            # The summary says where the signal ended the batch: after how
            # many IDs of how many, when their number is known.
            ("arguments_with_keep_going", ["-k", "delete", "1", "2", "3"], None, slow, 2, False, False, 24,
             b"Deleted 2 of 2 quarantine objects; 0 failed; interrupted after 2 of 3\n"),
            ("standard_input_during_a_call", ["delete", "-"], b"1\n2\n3\n", slow, 2, False, True, 24,
             b"Deleted 2 of 2 quarantine objects; 0 failed; interrupted after 2 IDs\n"),
            ("standard_input_awaited", ["delete", "-"], b"1\n2\n", None, 2, True, True, 24,
             b"Deleted 2 of 2 quarantine objects; 0 failed; interrupted after 2 IDs\n"),
            # The progress line goes, the summary stays.
            ("progress_line_shown", ["delete", "-"], b"1\n2\n3\n4\n", slow, 3, False, True, 2,
             ERASE + b"Deleted 3 of 3 quarantine objects; 0 failed; interrupted after 3 IDs\n"),
        ]
        for name, args, stdin, script, after, keep_open, terminal, rows, ending in cases:
            with self.subTest(name):
                with Daemon(script=script) as d:
                    status, out, err = run_batch(args, d, stdin, rows, terminal, after, keep_open)
                self.assertEqual(status, -signal.SIGINT, err)
                self.assertEqual(out.decode(), deleted(*range(1, after + 1)))
                self.assertTrue(err.endswith(ending), err)
                self.assertEqual(changing_calls(d), [str(i) for i in range(1, after + 1)])
                if rows == 2:
                    self.assertIn(b"3 IDs done", err)

    def test_ignored_signal_stays_ignored(self):
        # Started with the signal ignored, as under nohup: it arrives during
        # the first call and changes nothing.
        slow = {"delete-item-by-cond": [{"kind": "normal", "delay": 0.6}]}
        for ignored in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=ignored.name):
                with Daemon(script=slow) as d:
                    status, out, err = run_batch(["delete", "1", "2", "3"], d, terminal=False, interrupt_after=1,
                                                 preexec_fn=lambda: signal.signal(ignored, signal.SIG_IGN),
                                                 send=ignored)
                self.assertEqual((status, out.decode(), err), (0, deleted(1, 2, 3), b""))
                self.assertEqual(changing_calls(d), ["1", "2", "3"])


class IdProgress(E2ETestCase):
    def test_line_starts_with_more_ids_than_rows(self):
        rows = 10
        ids = [str(i) for i in range(1, rows + 2)]
        cases = [
            # (arguments, standard input, whether the line is drawn)
            (["reprocess"] + ids[:rows], None, False),
            (["reprocess"] + ids, None, True),
            (["reprocess", "-"], "\n".join(ids[:rows]).encode() + b"\n", False),
            (["reprocess", "-"], "\n".join(ids).encode() + b"\n", True),
        ]
        for args, stdin, drawn in cases:
            with self.subTest(args=args[:2], ids=len(ids) if drawn else rows):
                with Daemon(sample=False, args=["--items", str(rows + 1)]) as d:
                    status, out, err = run_batch(args, d, stdin, rows)
                count = rows + 1 if drawn else rows
                summary = b"Reprocessed %d of %d quarantine objects; 0 failed\n" % (count, count)
                self.assertEqual((status, out), (0, b""))
                self.assertTrue(err.endswith(summary), err)
                line = err[:-len(summary)]
                if drawn:
                    self.assertIn(b"IDs done", line)
                    self.assertTrue(line.endswith(ERASE), line)
                else:
                    self.assertEqual(line, b"")


if __name__ == "__main__":
    unittest.main()
