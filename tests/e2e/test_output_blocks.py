"""A listing's standard output goes out in blocks, and still in time: what
has been shown reaches the reader within a fraction of a second while the
next item is slow to come, standard output keeps its place before each
message on standard error, and a reader that goes away (`| head -1`) ends a
long listing within half a second, as by SIGPIPE (141 in the shell)."""

import os
import select
import signal
import subprocess
import time
import unittest

from harness import CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env
from test_display import block, item

# Generous bounds: the machine may be busy with other work.
READER_GONE_BOUND = 0.5
EARLY_OUTPUT_BOUND = 2.0
SLOW_ITEM_DELAY = 4.0


def many_ids(count=3000):
    return {"get-item-ids": {"kind": "response", "children": [["array", ["1"] * count]]}}


def start_client(args):
    return subprocess.Popen([client_bin()] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=client_env())


def read_for(stream, seconds):
    """What stream gives within the next seconds (less when it ends)."""
    data = b""
    deadline = time.monotonic() + seconds
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return data
        readable, _, _ = select.select([stream], [], [], remaining)
        if not readable:
            return data
        piece = os.read(stream.fileno(), 65536)
        if not piece:
            return data
        data += piece


class ReaderGone(E2ETestCase):
    def test_a_reader_that_goes_ends_a_long_listing_at_once(self):
        for options in ([], ["-m"], ["-j"], ["-P", "8"], ["-P", "8", "-j"]):
            with self.subTest(options=options):
                with Daemon(script=many_ids()) as d:
                    proc = start_client(options + ["list"])
                    first = proc.stdout.readline()
                    proc.stdout.close()
                    gone = time.monotonic()
                    proc.wait(timeout=CLIENT_TIMEOUT)
                    ended = time.monotonic() - gone
                    err = proc.stderr.read()
                    proc.stderr.close()
                self.assertTrue(first)
                self.assertEqual((proc.returncode, err), (-signal.SIGPIPE, b""))
                self.assertLess(ended, READER_GONE_BOUND)
                self.assertLess(d.operations().count("get-mgt-item"), 3000)

    def test_head_gives_141(self):
        for options in ([], ["-P", "8", "-j"]):
            with self.subTest(options=options):
                with Daemon(script=many_ids()):
                    proc = subprocess.run(
                        ["bash", "-c", 'set -o pipefail; "$0" "$@" | head -n 1 >/dev/null; echo $?', client_bin()]
                        + options + ["list"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=client_env(), timeout=CLIENT_TIMEOUT)
                self.assertEqual((proc.stdout, proc.stderr), (b"141\n", b""))


class InTime(E2ETestCase):
    def test_shown_items_go_out_while_the_next_one_is_slow(self):
        # The second item's record comes late: the first one's block must
        # reach the reader long before, and the whole listing at the end.
        script = {"items": [item(1), item(2), item(3)],
                  "get-mgt-item": [{"kind": "normal"}, {"kind": "normal", "delay": SLOW_ITEM_DELAY}]}
        for options in ([], ["-P", "8"]):
            with self.subTest(options=options):
                with Daemon(sample=False, script=script):
                    started = time.monotonic()
                    proc = start_client(options + ["list"])
                    early = read_for(proc.stdout, EARLY_OUTPUT_BOUND)
                    rest, err = proc.communicate(timeout=CLIENT_TIMEOUT)
                    took = time.monotonic() - started
                self.assertGreaterEqual(took, SLOW_ITEM_DELAY)
                self.assertTrue(early.startswith(block(1).encode()), early)
                self.assertEqual((proc.returncode, early + rest, err),
                                 (0, (block(1) + block(2) + block(3)).encode(), b""))

    def test_output_keeps_its_place_before_each_message(self):
        # Item 2's alerts cannot be read (a count out of range): its message
        # stands in the block where the alerts would, with standard output
        # and error on one pipe, one call at a time and with calls in flight.
        items = [item(1), item(2, alerts=[["Bad.Count", "virus", 99999999999]]), item(3)]
        expected = block(1) + block(2, alerts="Failed to receive alerts\n") + block(3)
        for options in ([], ["-P", "8"]):
            with self.subTest(options=options):
                with Daemon(sample=False, script={"items": items}):
                    proc = subprocess.run([client_bin()] + options + ["list"], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=client_env(),
                                          timeout=CLIENT_TIMEOUT)
                self.assertEqual((proc.returncode, proc.stdout.decode()), (0, expected))


if __name__ == "__main__":
    unittest.main()
