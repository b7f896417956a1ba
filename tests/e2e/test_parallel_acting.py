"""-P N with delete, reprocess and deliver: up to N changing calls in flight,
each ID getting what it gets one call at a time. The same commands at -P 1
and -P 8 give the same output, byte for byte and in the order of the IDs,
the same status and the same set of audit records in a real system log
(rsyslogd), each ID's "requested" record before its outcome's. Without -k a
failing ID stops the starting of calls (those in flight end and are
reported); a held signal does too, the summary then says after how many IDs
the batch was interrupted, and a second signal records every call in flight
as interrupted. The daemon is made slow per call, so that the calls are in
flight when the test looks, however loaded the machine."""

import re
import signal
import tempfile
import time
import unittest

import harness
import system_log
from harness import Daemon, E2ETestCase

REASON = system_log.unavailable()
CHANGING = ("delete-item-by-cond", "restore-file", "deliver-mail")
ITEMS = ["--items", "30"]


def normalized(lines, pid):
    """Audit lines with the client's process ID taken out."""
    return [line.replace("[%d]" % pid, "[PID]").replace("pid=%d" % pid, "pid=PID") for line in lines]


def target_of(line):
    return re.search(r" target=(\S+)", line).group(1)


def changing_calls(daemon):
    return [q["children"]["value"] for q in daemon.requests() if q["operation"] in CHANGING]


def deleted(ids, german=False):
    text = "Quarantäne-Objekt %s gelöscht\n" if german else "Deleted quarantine object %s\n"
    return "".join(text % i for i in ids)


def wait_for_calls(test, daemon, count):
    deadline = time.monotonic() + harness.CLIENT_TIMEOUT
    while len(changing_calls(daemon)) < count:
        test.assertLess(time.monotonic(), deadline, "the client never made %d calls" % count)
        time.sleep(0.02)


@unittest.skipIf(REASON, REASON)
class SameAsOneCallAtATime(E2ETestCase):
    def test_output_status_and_records_equal_those_of_one_call_at_a_time(self):
        many = [str(i) for i in range(1, 13)]
        cases = [
            # (arguments, standard input); -k where an ID fails, so that
            # every ID is tried at any -P.
            (["-k", "delete", "1", "abc", "99", "2"] + many[2:] + ["10020-000014"], None),
            (["-j", "-k", "reprocess", "-"], "3\n99\n\nx y\n4\n5\n# no ID\n" + "7\n" * 12),
            # deliver asks once, before any call, at any -P.
            (["-k", "deliver", "3", "97", "5", "6"], "y\n"),
            (["deliver", "3", "5"], "n\n"),
            (["--sender", "*", "delete", "matching"], None),
            (["-j", "--alert-type", "worm", "-f", "deliver", "matching"], None),
        ]
        with system_log.SystemLog() as log:
            for args, stdin in cases:
                with self.subTest(args=args):
                    runs = {}
                    for parallel in ("1", "8"):
                        with Daemon(sample=False, args=ITEMS + ["--latency", "3"]) as d:
                            r, pid = log.run_client(["-P", parallel] + args, stdin=stdin)
                            records = normalized(log.new_lines(), pid)
                            left = harness.run_client(["count"]).out
                        runs[parallel] = (r.returncode, r.out, r.err, sorted(records), sorted(changing_calls(d)),
                                          left)
                        # Each call's "requested" record comes before its outcome's.
                        open_calls = {}
                        for line in records:
                            change = 1 if "event=requested" in line else -1
                            open_calls[target_of(line)] = open_calls.get(target_of(line), 0) + change
                            self.assertGreaterEqual(open_calls[target_of(line)], 0, line)
                        self.assertEqual(set(open_calls.values()) - {0}, set())
                    self.assertEqual(runs["8"], runs["1"])

    def test_a_failing_id_stops_the_starting_of_calls_without_keep_going(self):
        # Each delete takes the daemon 0.3 s; 99 fails after its 0.3 s, when
        # the eight first calls are in flight and 20 IDs are left.
        ids = ["1", "99"] + [str(i) for i in range(2, 28)]
        failure = "Failed to delete the email with queue ID 99 (No such quarantine item)\n"
        cases = [
            # (options, whether every ID is tried, the summary)
            ([], False, ""),
            (["-k"], True, "Deleted 27 of 28 quarantine objects; 1 failed\n"),
        ]
        with system_log.SystemLog() as log:
            for options, every_id, summary in cases:
                with self.subTest(options=options):
                    with Daemon(sample=False, args=ITEMS + ["--latency-of", "delete-item-by-cond=300"]) as d:
                        r, pid = log.run_client(["-P", "8"] + options + ["delete"] + ids)
                        records = log.new_lines()
                    calls = changing_calls(d)
                    # The calls start in the order of the IDs: a prefix of them.
                    self.assertEqual(sorted(calls, key=ids.index), ids[:len(calls)])
                    self.assertIn("99", calls)
                    if every_id:
                        self.assertEqual(len(calls), len(ids))
                    else:
                        self.assertLess(len(calls), len(ids))
                    done = [i for i in ids[:len(calls)] if i != "99"]
                    self.assertEqual((r.returncode, r.out, r.err), (70, deleted(done), failure + summary))
                    # Two records for each call made, none for the IDs left.
                    self.assertEqual(sorted(target_of(line) for line in records),
                                     sorted(2 * ["database-id:" + i for i in calls]))
                    self.assertEqual(len([line for line in records if "event=failed" in line]), 1)


@unittest.skipIf(REASON, REASON)
class Interrupted(E2ETestCase):
    def test_calls_in_flight_end_and_are_reported_then_the_summary(self):
        # Each delete takes the daemon 2 s: the signal comes while the eight
        # first are in flight, and none can end before it.
        ids = [str(i) for i in range(1, 13)]
        cases = [
            # (arguments, standard input, locale, the summary)
            (["-k", "delete"] + ids, None, "C",
             "Deleted 8 of 8 quarantine objects; 0 failed; interrupted after 8 of 12\n"),
            (["-k", "delete", "-"], "\n".join(ids) + "\n", "de_DE.UTF-8",
             "8 von 8 Quarantäne-Objekten gelöscht; 0 fehlgeschlagen; unterbrochen nach 8 IDs\n"),
            (["-k", "--sender", "*", "delete", "matching"], None, "C",
             "Deleted 8 of 8 quarantine objects; 0 failed; interrupted after 8 IDs\n"),
        ]
        with system_log.SystemLog() as log:
            for args, stdin, lang, summary in cases:
                with self.subTest(args=args[:3], lang=lang):
                    with Daemon(sample=False, args=ITEMS + ["--latency-of", "delete-item-by-cond=2000"]) as d, \
                            tempfile.TemporaryFile() as lines:
                        lines.write((stdin or "").encode())
                        lines.seek(0)
                        proc = log.start_client(["-P", "8"] + args, lang=lang, stdin=lines)
                        wait_for_calls(self, d, 8)
                        proc.send_signal(signal.SIGINT)
                        out, err = proc.communicate(timeout=harness.CLIENT_TIMEOUT)
                        records = log.new_lines()
                    self.assertEqual((proc.returncode, out.decode(), err.decode()),
                                     (-signal.SIGINT, deleted(ids[:8], lang != "C"), summary))
                    self.assertEqual(sorted(changing_calls(d)), sorted(ids[:8]))
                    self.assertEqual(sorted(target_of(line) for line in records if "event=done" in line),
                                     sorted("database-id:" + i for i in ids[:8]))
                    self.assertEqual(len(records), 16)

    def test_a_second_signal_records_every_call_in_flight_as_interrupted(self):
        # The daemon never answers a delete: three stay in flight, and -P 3
        # starts no fourth.
        with system_log.SystemLog() as log, \
                Daemon(sample=False, args=ITEMS + ["--hang", "delete-item-by-cond"]) as d:
            proc = log.start_client(["-P", "3", "delete", "1", "2", "3", "4", "5"])
            wait_for_calls(self, d, 3)
            proc.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=harness.CLIENT_TIMEOUT)
            records = log.new_lines()
        # Sent so close together, the two may be taken in either order.
        self.assertIn(proc.returncode, (-signal.SIGINT, -signal.SIGTERM))
        ended_by = signal.Signals(-proc.returncode).name
        self.assertEqual((out, err), (b"", b""))
        self.assertEqual(sorted(changing_calls(d)), ["1", "2", "3"])
        interrupted = [line for line in records if "event=interrupted" in line]
        self.assertEqual(sorted(target_of(line) for line in interrupted),
                         ["database-id:1", "database-id:2", "database-id:3"])
        for line in interrupted:
            self.assertIn('error="%s arrived while the call was in flight; outcome unknown"' % ended_by, line)
        self.assertEqual(len(records), 6)


if __name__ == "__main__":
    unittest.main()
