"""The time limit of every wait for the daemon (--timeout SECONDS, default
300, 0 for none): a call whose answer does not come within it fails as a
broken connection does (result 9), after a message that names the limit;
a listing, also with -P 64, ends at the first item that runs out (status
5), the handshake with status 6. An invalid value is a usage error."""

import time
import unittest

import harness
from harness import Daemon, E2ETestCase, run_client

NEVER = {"kind": "normal", "delay": 3600}
# Every byte comes within the limit, the whole answer never does.
TRICKLE = {"kind": "normal", "byte_delay": 0.3}
BOUND = 15  # seconds within which a client with a limit of 1 second has ended


def timed_out(seconds=1):
    return "qzqmd at %s did not answer within %d seconds\n" % (harness.socket_path(), seconds)


class TimeLimit(E2ETestCase):
    def test_calls_end_at_the_limit(self):
        stalled_file = {"kind": "file", "size": 200000, "chunk_size": 1000, "pause_after": 3000, "pause": 3600}
        # (arguments, script, daemon arguments, status, standard error,
        # bytes of standard output, environment)
        cases = [
            (["count"], {"get-item-count": NEVER}, [], 70, timed_out(), 0, None),
            (["delete", "1", "2"], {"delete-item-by-cond": NEVER}, [], 70,
             timed_out() + "Failed to delete the email with queue ID 1 (Unknown Error)\n", 0, None),
            (["list"], {"get-mgt-item": NEVER}, [], 5, timed_out(), 0, None),
            (["-P", "64", "-j", "list"], {"get-mgt-item": NEVER}, ["--items", "200"], 5, timed_out(), 0, None),
            (["-P", "64", "-j", "list"], {"get-alerts-by-item-id": NEVER}, ["--items", "200"], 5, timed_out(), 0,
             None),
            (["export", "4"], {"get-file": stalled_file}, [], 70,
             timed_out() + "Failed to export quarantine object 4 (Unknown Error)\n", 3000, None),
            (["view", "4"], {"get-file": stalled_file}, [], 70,
             timed_out() + "Failed to display quarantine object 4 (Unknown Error)\n", 3000, {"PAGER": "cat"}),
            (["count"], {"contact-server": NEVER}, [], 6, timed_out() + "Unknown error during version check\n", 0,
             None),
            # The limit bounds the whole call, not each wait.
            (["count"], {"get-item-count": TRICKLE}, [], 70, timed_out(), 0, None),
            (["list"], {"get-mgt-item": TRICKLE}, [], 5, timed_out(), 0, None),
            (["-P", "8", "-j", "list"], {"get-recipients-by-item-id": TRICKLE}, [], 5, timed_out(), 0, None),
            (["delete", "1"], {"delete-item-by-cond": TRICKLE}, [], 70,
             timed_out() + "Failed to delete the email with queue ID 1 (Unknown Error)\n", 0, None),
            (["count"], {"contact-server": TRICKLE}, [], 6, timed_out() + "Unknown error during version check\n",
             0, None),
        ]
        for args, script, daemon_args, status, err, out_size, env in cases:
            with self.subTest(args=args, script=list(script)):
                with Daemon(script=script, args=daemon_args):
                    started = time.monotonic()
                    r = run_client(["--timeout", "1"] + args, env=env)
                    took = time.monotonic() - started
                self.assertEqual((r.returncode, r.err, len(r.stdout)), (status, err, out_size))
                self.assertLess(took, BOUND)

    def test_answers_within_the_limit_or_without_one(self):
        slow = {"get-item-count": {"kind": "normal", "delay": 2}}
        for limit in ("3", "0"):
            with self.subTest(limit=limit):
                with Daemon(script=slow):
                    r = run_client(["--timeout", limit, "count"])
                self.assertEqual((r.returncode, r.out, r.err), (0, "5\n", ""))

    def test_a_transfer_of_get_file_has_the_limit_for_each_wait(self):
        # Six chunks half a second apart: three seconds in all, beyond the
        # limit of two, but each wait well within it.
        slow_file = {"kind": "file", "size": 6000, "chunk_size": 1000, "chunk_delay": 0.5}
        for args, env in ((["export", "4"], None), (["view", "4"], {"PAGER": "cat"})):
            with self.subTest(args=args):
                with Daemon(script={"get-file": slow_file}):
                    started = time.monotonic()
                    r = run_client(["--timeout", "2"] + args, env=env)
                    took = time.monotonic() - started
                self.assertEqual((r.returncode, r.err, len(r.stdout)), (0, "", 6000))
                self.assertGreater(took, 2)

    def test_invalid_value_is_a_usage_error(self):
        for value in ("x", "-1", "", "1.5", "+1", "2147484", "99999999999"):
            with self.subTest(value=value):
                r = run_client(["--timeout", value, "count"])
                self.assertEqual((r.returncode, r.out, r.err), (
                    64, "", "Invalid value '%s' for option '--timeout': a number of seconds from 0 to 2147483 "
                            "is expected.\nTry '%s --help' for the list of available options.\n"
                    % (value, harness.client_bin())))
        r = run_client(["--timeout"])
        self.assertEqual(r.returncode, 64)
        with Daemon():
            r = run_client(["--timeout", "2147483", "count"])
        self.assertEqual((r.returncode, r.out), (0, "5\n"))


if __name__ == "__main__":
    unittest.main()
