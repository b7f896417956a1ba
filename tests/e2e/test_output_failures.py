"""Failures around the output: standard output that cannot be written (74 and
one message, no daemon call after the write that failed: a listing writes in
blocks of 64 KiB), a reader that has gone (ended as by SIGPIPE, silently,
within a few items), and a daemon that goes away in the middle of a listing
(one connection message, status 5, the items before it intact)."""

import os
import signal
import subprocess
import unittest

from harness import (CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env, run_client,
                     socket_path)

FULL_DISK = "Failed to write the output (No space left on device)\n"
FULL_DISK_GERMAN_START = "Die Ausgabe konnte nicht geschrieben werden ("
ITEM_CALLS = ["get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"]


def run_into_full_disk(args, lang="C"):
    """Runs the client with standard output on /dev/full; (status, stderr text)."""
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([client_bin()] + list(args), stdin=subprocess.DEVNULL, stdout=full,
                              stderr=subprocess.PIPE, env=client_env(lang), timeout=CLIENT_TIMEOUT)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def items_of(output, machine_readable):
    """The listing cut into its items: for -m the header line then one row
    each, else one block per "ID: " line."""
    lines = output.splitlines(keepends=True)
    if machine_readable:
        return lines
    items = []
    for line in lines:
        if line.startswith("ID: "):
            items.append("")
        items[-1] += line
    return items


def bytes_per_item(options):
    """What the listing with these options prints for one more sample item 1."""
    listings = [{"kind": "response", "children": [["array", ["1"] * n]]} for n in (1, 2)]
    with Daemon(script={"get-item-ids": listings}):
        one, two = (run_client(options + ["list"]).stdout for _ in listings)
    return len(two) - len(one)


class OutputThatCannotBeWritten(E2ETestCase):
    def test_full_disk_ends_with_74_and_no_further_call(self):
        # (arguments, daemon calls after the handshake: none after the
        # first output that fails; the five sample items fit into one
        # block, which is written at the listing's end)
        cases = [
            (["list"], ["get-item-ids"] + 5 * ITEM_CALLS),
            (["-m", "list"], ["get-item-ids"] + 5 * ITEM_CALLS),
            (["search", "alert_type=*"], ["get-item-ids-by"] + 5 * ITEM_CALLS),
            (["count"], ["get-item-count"]),
            (["delete", "1", "2"], ["delete-item-by-cond"]),
            (["-f", "deliver", "1", "2"], ["deliver-mail"]),
            (["--help"], None),
            (["--version"], None),
            (["--print-alert-types"], None),
        ]
        for args, calls in cases:
            with self.subTest(args=args):
                with Daemon() as d:
                    status, err = run_into_full_disk(args)
                self.assertEqual((status, err), (74, FULL_DISK))
                expected = [] if calls is None else ["contact-server"] + calls
                self.assertEqual(d.operations(), expected)

    def test_declined_deliver_whose_question_cannot_be_written(self):
        # The question goes to standard output like every other output: a
        # full disk is reported with its own text and ends with 74, a reader
        # that has gone ends it by SIGPIPE; nothing is delivered.
        def deliver(answer, stdout):
            answer_reader, answer_writer = os.pipe()
            os.write(answer_writer, answer)
            os.close(answer_writer)
            try:
                return subprocess.run([client_bin(), "deliver", "1"], stdin=answer_reader, stdout=stdout,
                                      stderr=subprocess.PIPE, env=client_env(), timeout=CLIENT_TIMEOUT)
            finally:
                os.close(answer_reader)

        for answer in (b"n\n", b"y\n"):
            with self.subTest(answer=answer):
                with Daemon() as d, open("/dev/full", "wb") as full:
                    proc = deliver(answer, full)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (74, FULL_DISK))
                self.assertEqual(d.operations(), ["contact-server"])
                with Daemon() as d:
                    reader, writer = os.pipe()
                    os.close(reader)
                    proc = deliver(answer, writer)
                    os.close(writer)
                self.assertEqual((proc.returncode, proc.stderr), (-signal.SIGPIPE, b""))
                self.assertEqual(d.operations(), ["contact-server"])

    def test_listing_stops_at_the_first_block_that_fails(self):
        # The first block is written once it is full: no item is asked for
        # beyond those it holds and the calls in flight.
        script = {"get-item-ids": {"kind": "response", "children": [["array", ["1"] * 3000]]}}
        for args in (["list"], ["-m", "list"], ["-j", "list"], ["-P", "8", "-j", "list"]):
            with self.subTest(args=args):
                with Daemon(script=script) as d:
                    status, err = run_into_full_disk(args)
                per_item = bytes_per_item(args[:-1])
                self.assertEqual((status, err), (74, FULL_DISK))
                loaded = d.operations().count("get-mgt-item")
                # At most a block, the items the pacing thread waits for
                # (less than a block here) and the window of -P 8; more than
                # one item went into the block before it was written.
                self.assertLessEqual(loaded, 64 * 1024 // per_item + 2 + 3 * 8)
                self.assertGreater(loaded, 1)

    def test_german_message(self):
        with Daemon():
            status, err = run_into_full_disk(["list"], lang="de_DE.UTF-8")
        self.assertEqual(status, 74)
        self.assertTrue(err.startswith(FULL_DISK_GERMAN_START) and err.endswith(")\n"), err)
        self.assertEqual(err.count("\n"), 1, err)

    def test_output_that_fits_still_succeeds(self):
        # The checks must not turn a written output into a failure.
        for args in (["list"], ["-m", "list"], ["count"], ["--version"]):
            with self.subTest(args=args):
                with Daemon():
                    r = run_client(args)
                self.assertExit(r, 0)
                self.assertEqual(r.err, "")
                self.assertTrue(r.out)


def many_items(count=3000):
    """A daemon script whose listing names sample item 1 count times: far
    more than a pipe's buffer holds, without filling a database. Each item is
    answered after 50 ms, so that the reader's going away, however late the
    test gets to close its end, comes within a few items."""
    return {"get-item-ids": {"kind": "response", "children": [["array", ["1"] * count]]},
            "get-mgt-item": {"kind": "normal", "delay": 0.05}}


class ClosedPipe(E2ETestCase):
    # Items that may have been printed between the reader's first line and
    # its going away; the rest of the listing must never be asked for.
    FEW_ITEMS = 10

    def test_reader_gone_after_first_line(self):
        for args in (["list"], ["-m", "list"]):
            with self.subTest(args=args):
                with Daemon(script=many_items()) as d:
                    proc = subprocess.Popen([client_bin()] + args, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            env=client_env())
                    first = proc.stdout.readline()
                    proc.stdout.close()
                    err = proc.stderr.read()
                    proc.wait(timeout=CLIENT_TIMEOUT)
                self.assertTrue(first)
                self.assertEqual(proc.returncode, -signal.SIGPIPE)
                self.assertEqual(err, b"")
                loaded = d.operations().count("get-mgt-item")
                self.assertGreaterEqual(loaded, 1)
                self.assertLessEqual(loaded, self.FEW_ITEMS)

    def test_shell_sees_141(self):
        with Daemon(script=many_items()):
            proc = subprocess.run(
                ["bash", "-c", 'set -o pipefail; "$0" list | head -n 1 >/dev/null; echo $?', client_bin()],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=client_env(), timeout=CLIENT_TIMEOUT)
        # head reads one line of the first item and goes; the rest of the
        # listing meets the closed pipe.
        self.assertEqual(proc.stdout, b"141\n")
        self.assertEqual(proc.stderr, b"")


class DaemonGoneMidList(E2ETestCase):
    def test_listing_stops_with_one_message_and_status_5(self):
        # Requests the daemon answers before it goes: the handshake, the
        # IDs, then three per item of the five samples. (arguments, answered
        # requests, items printed whole)
        cases = [
            (["list"], 5, 1),          # gone before item 2
            (["list"], 6, 1),          # item 2 loaded, its recipients not
            (["-m", "list"], 7, 1),    # item 2's alerts not
            (["-m", "list"], 11, 3),
            (["search", "alert_type=*"], 8, 2),
        ]
        connect_failed = "Failed to connect to qzqmd at %s (No such file or directory)\n" % socket_path()
        for args, answered, printed in cases:
            with self.subTest(args=args, answered=answered):
                machine_readable = "-m" in args
                with Daemon():
                    whole = run_client(args)
                with Daemon(args=["--stop-after", str(answered)]) as d:
                    r = run_client(args)
                self.assertExit(r, 5)
                self.assertEqual(r.err, connect_failed)
                shown = printed + 1 if machine_readable else printed  # the table's header
                self.assertEqual(r.out, "".join(items_of(whole.out, machine_readable)[:shown]))
                self.assertEqual(len(d.requests()), answered)

    def test_other_item_failures_go_on(self):
        # A fault for one item is passed over as before: the listing ends
        # with status 0.
        with Daemon(script={"get-mgt-item": [{"kind": "fault", "code": 8}]}):
            r = run_client(["list"])
        self.assertExit(r, 0)
        self.assertEqual(r.err, "")
        self.assertEqual(len(items_of(r.out, False)), 4)


if __name__ == "__main__":
    unittest.main()
