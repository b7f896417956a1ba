"""Dry runs (-n): delete, reprocess and deliver list the items they would act
on now, in the layout list would use, then a summary line, and make no call
that changes anything. A date argument selects the items quarantined from
its start (inclusive) to its end (exclusive), a point in time only that
instant; a date the real command refuses is refused. An ID that names no
item is reported as view reports it, with status 70. The lookups keep -P
calls in flight and load each item's record once per run; a daemon that
goes away during them is a connection failure (status 5), never a "not
found" or a shorter list. -n leaves view and export as they are."""

import csv
import io
import json
import re
import unittest

import harness
from harness import Daemon, E2ETestCase, SharedDaemonTestCase, run_client, run_client_german

# The sample items: 1 and 2 on 2010-05-01 (08:15, 14:30 UTC), 3 on 2010-05-02
# 09:00, 4 on 2010-06-15 23:59:59, 5 on 2011-01-10 12:00.
READ_ONLY = {"contact-server", "get-item-ids", "get-mgt-item", "get-recipients-by-item-id",
             "get-alerts-by-item-id"}
NO_ITEM_99 = "Failed to display quarantine object 99 (No such quarantine item)\n"

DATE_FORMS = ("Accepted forms: date:YYYY-MM-DD, date:YYYY-MM-DDThh:mm:ss, date:START/END "
              "(local time from 1970 to 2106, START not after END)\n")


def listed_ids(args, out):
    """The item IDs that the output lists, read in its layout."""
    if "-j" in args:
        return [json.loads(line)["item_id"] for line in out.splitlines()]
    if "-m" in args:
        rows = list(csv.reader(io.StringIO(out)))
        if rows:
            assert rows[0][0] == "item_id", rows[0]
        return [int(row[0]) for row in rows[1:]]
    return [int(n) for n in re.findall(r"^ID: (\d+)$", out, re.M)]


class DryRun(SharedDaemonTestCase):
    def test_what_would_be_acted_on(self):
        cases = [
            # (arguments, standard input, IDs listed, stderr, status)
            (["-n", "delete", "1", "16402-aZq8Rt"], None, [1, 2], "Would delete 2 quarantine objects\n", 0),
            (["--dry-run", "delete", "all"], None, [1, 2, 3, 4, 5], "Would delete 5 quarantine objects\n", 0),
            (["-n", "-m", "delete", "ALL"], None, [1, 2, 3, 4, 5], "Would delete 5 quarantine objects\n", 0),
            (["-n", "delete", "date:2010-05-01"], None, [1, 2], "Would delete 2 quarantine objects\n", 0),
            (["-n", "-j", "delete", "date:2010-05-01/2010-05-03"], None, [1, 2, 3],
             "Would delete 3 quarantine objects\n", 0),
            (["-n", "delete", "date:2010-05-01T08:15:00/2010-05-01T14:30:00"], None, [1],
             "Would delete 1 quarantine objects\n", 0),
            (["-n", "delete", "date:2010-05-01T14:30:00"], None, [2], "Would delete 1 quarantine objects\n", 0),
            (["-n", "delete", "date:2010-06-15T23:59:59"], None, [4], "Would delete 1 quarantine objects\n", 0),
            (["-n", "delete", "date:2012-01-01"], None, [], "Would delete 0 quarantine objects\n", 0),
            (["-n", "delete", "date:2010-02-30"], None, [],
             "Failed to parse date or time specification '2010-02-30'\n" + DATE_FORMS, 70),
            (["-n", "delete", "date:2010-05-03/2010-05-01"], None, [],
             "Failed to parse date or time specification '2010-05-03/2010-05-01'\n" + DATE_FORMS, 70),
            (["-n", "-m", "reprocess", "-"], "3\n17001-Kp3xYw\n", [3, 3],
             "Would reprocess 2 quarantine objects\n", 0),
            (["-n", "deliver", "5"], None, [5], "Would deliver 1 quarantine objects\n", 0),
            (["-n", "-j", "deliver", "-"], "4\n", [4], "Would deliver 1 quarantine objects\n", 0),
            (["-n", "delete", "99", "1"], None, [], NO_ITEM_99 + "Would delete 0 quarantine objects\n", 70),
            (["-n", "-k", "delete", "99", "1"], None, [1], NO_ITEM_99 + "Would delete 1 quarantine objects\n", 70),
            (["-n", "delete", "1-nosuch"], None, [],
             "Failed to display quarantine object 1-nosuch (No such quarantine item)\n"
             "Would delete 0 quarantine objects\n", 70),
        ]
        for args, stdin, ids, err, status in cases:
            with self.subTest(args=args, stdin=stdin):
                r, requests = self.run_recorded(args, stdin=stdin)
                self.assertEqual(r.err, err)
                self.assertExit(r, status)
                self.assertEqual(listed_ids(args, r.out), ids)
                self.assertEqual({q["operation"] for q in requests} - READ_ONLY, set())

    def test_listing_is_that_of_list(self):
        for layout in ([], ["-m"], ["-j"]):
            with self.subTest(layout=layout):
                listed, _ = self.run_recorded(layout + ["list"])
                preview, _ = self.run_recorded(layout + ["-n", "delete", "all"])
                self.assertEqual(preview.out, listed.out)

    def test_german_summary(self):
        r = run_client_german(["-n", "reprocess", "3"])
        self.assertEqual(r.err, "Würde 1 Quarantäne-Objekte erneut überprüfen\n")
        self.assertExit(r, 0)


GONE = "Failed to connect to qzqmd at %s (No such file or directory)\n"


class Lookups(E2ETestCase):
    def test_lookups_keep_calls_in_flight(self):
        # 40 items; the last one's queue ID and instant select one item, so
        # that any call in flight beside another is one of the lookups'.
        daemon_args = ["--items", "40", "--latency", "20"]
        with Daemon(sample=False, args=daemon_args):
            listed = run_client(["-j", "list"])
        last = json.loads(listed.out.splitlines()[-1])
        instant = last["quarantine_date"].rstrip("Z")
        for form in (["delete", last["queue_id"]], ["delete", "date:" + instant], ["reprocess", "-"]):
            with self.subTest(form=form):
                runs = {}
                for parallel in ("1", "8"):
                    with Daemon(sample=False, args=daemon_args) as d:
                        r = run_client(["-n", "-P", parallel] + form, stdin=last["queue_id"] + "\n")
                    lookups = [q["in_flight"] for q in d.requests() if q["operation"] == "get-mgt-item"]
                    runs[parallel] = (r.returncode, r.out, r.err, max(lookups), len(lookups))
                self.assertEqual((runs["1"][0], runs["1"][2]), (0, "Would %s 1 quarantine objects\n" % form[0]))
                self.assertEqual(listed_ids([], runs["1"][1]), [40])
                self.assertEqual(runs["8"][:3], runs["1"][:3])
                self.assertEqual(runs["1"][3], 1)
                self.assertGreater(runs["8"][3], 1)
                # 40 lookups, then the one item listed.
                self.assertEqual((runs["1"][4], runs["8"][4]), (41, 41))

    def test_records_are_loaded_once_per_run(self):
        with Daemon() as d:
            r = run_client(["-n", "-m", "delete", "17001-Kp3xYw", "18230-LrG7pQ", "16358-mHMeQX"])
        self.assertEqual((r.returncode, r.err), (0, "Would delete 3 quarantine objects\n"))
        self.assertEqual(listed_ids(["-m"], r.out), [3, 4, 1])
        operations = d.operations()
        self.assertEqual(operations.count("get-item-ids"), 1)
        self.assertEqual(operations.count("get-mgt-item"), 5 + 3)

    def test_daemon_gone_during_lookups_is_a_connection_failure(self):
        gone = GONE % harness.socket_path()
        # (arguments, the request after which the daemon goes: 1 the
        # handshake, 2 get-item-ids, then the lookups' get-mgt-item)
        cases = [
            (["-n", "delete", "date:2010-05-01"], 4),
            (["-n", "-P", "4", "delete", "date:2010-05-01/2012-01-01"], 4),
            (["-n", "delete", "20044-Wb5nHs"], 5),
            (["-n", "-k", "delete", "20044-Wb5nHs", "1"], 3),
            (["-n", "-k", "deliver", "3", "2"], 1),
            (["-n", "-m", "delete", "all"], 1),
        ]
        for args, stop_after in cases:
            with self.subTest(args=args):
                with Daemon(args=["--stop-after", str(stop_after)]):
                    r = run_client(args)
                self.assertEqual((r.returncode, r.out, r.err), (5, "", gone))

    def test_empty_quarantine(self):
        for args in (["-n", "delete", "all"], ["-n", "-m", "delete", "all"], ["-n", "delete", "date:2010-05-01"]):
            with self.subTest(args=args):
                with Daemon(sample=False):
                    r = run_client(args)
                self.assertEqual((r.returncode, r.out, r.err), (0, "", "Would delete 0 quarantine objects\n"))


class NotForViewAndExport(E2ETestCase):
    def test_view_and_export_act_with_dry_run(self):
        cases = [
            (["view", "1"], {"PAGER": "cat"}),
            (["export", "1"], None),
            (["export", "1", "2"], None),
        ]
        for args, env in cases:
            with self.subTest(args=args):
                with Daemon() as d:
                    plain = run_client(args, env=env)
                    dry = run_client(["-n"] + args, env=env)
                self.assertEqual((dry.returncode, dry.err), (0, ""))
                self.assertIn(b"Subject: Invoice 2010-0815", dry.stdout)
                self.assertEqual(dry.stdout, plain.stdout)
                self.assertEqual(d.operations().count("get-file"), 2 * (len(args) - 1))


if __name__ == "__main__":
    unittest.main()
