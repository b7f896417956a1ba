"""A listing never leaves an item out silently: an item whose record the
daemon fails to give (a fault, a broken reply, a record that cannot be read)
is reported on standard error with its ID and the error text at the item's
place, in every layout, with -P and with filters (-j keeps its error line on
standard output too), and the listing ends with 70 once every other item is
shown. An item the daemon no longer has ("no such item") is still passed
over without a word (-j: its error line), and a daemon that goes away still
ends the listing with 5."""

import subprocess
import unittest

from harness import (CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env, run_client,
                     run_client_german, socket_path)
from test_display import HEADER, block, item, row

UNREADABLE_2 = "Failed to receive quarantine object 2 (Database error)\n"
ITEM_CALLS = ["get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"]


def json_error(number, code, text):
    return '{"item_id": %d, "error": {"code": %d, "text": "%s"}}\n' % (number, code, text)


def run_merged(args, env=None):
    """(status, standard output and error on one pipe, in the order written)."""
    proc = subprocess.run([client_bin()] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=client_env(env=env), timeout=CLIENT_TIMEOUT)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


class ReportedAtTheirPlace(E2ETestCase):
    """Four items: the daemon fails item 2's record (database error) and no
    longer has item 4."""

    SCRIPT = {"items": [item(1), item(2), item(3), item(4)],
              "get-mgt-item": [{"kind": "normal"}, {"kind": "fault", "code": 11}, {"kind": "normal"},
                               {"kind": "fault", "code": 8}]}

    def test_every_layout(self):
        # (options, standard output, the merged output: the report between
        # the items around it)
        cases = [
            ([], block(1) + block(3), block(1) + UNREADABLE_2 + block(3)),
            (["-m"], HEADER + row(1) + row(3), HEADER + row(1) + UNREADABLE_2 + row(3)),
        ]
        for options, out, merged in cases:
            with self.subTest(options=options):
                with Daemon(sample=False, script=self.SCRIPT) as d:
                    r = run_client(options + ["list"])
                self.assertEqual((r.returncode, r.out, r.err), (70, out, UNREADABLE_2))
                # Every item was asked for: the listing went on after item 2.
                self.assertEqual(d.operations()[2:], ITEM_CALLS + ["get-mgt-item"] + ITEM_CALLS + ["get-mgt-item"])
                with Daemon(sample=False, script=self.SCRIPT):
                    self.assertEqual(run_merged(options + ["list"]), (70, merged))

    def test_json_lines_keep_their_error_lines(self):
        with Daemon(sample=False, script=self.SCRIPT):
            r = run_client(["-j", "list"])
        lines = r.out.splitlines(keepends=True)
        self.assertEqual((r.returncode, r.err), (70, UNREADABLE_2))
        self.assertEqual([line[:14] for line in lines], ['{"item_id": 1,', '{"item_id": 2,', '{"item_id": 3,',
                                                          '{"item_id": 4,'])
        self.assertEqual(lines[1], json_error(2, 11, "Database error"))
        self.assertEqual(lines[3], json_error(4, 8, "No such quarantine item"))

    def test_german(self):
        with Daemon(sample=False, script=self.SCRIPT):
            r = run_client_german(["list"])
        self.assertEqual(r.returncode, 70)
        self.assertEqual(r.err, "Quarantäne-Objekt 2 konnte nicht empfangen werden (Datenbank-Fehler)\n")

    def test_only_items_the_daemon_no_longer_has(self):
        script = {"items": [item(1), item(2)], "get-mgt-item": [{"kind": "fault", "code": 8}]}
        for options in ([], ["-m"], ["-P", "4"]):
            with self.subTest(options=options):
                with Daemon(sample=False, script=script):
                    r = run_client(options + ["list"])
                self.assertEqual((r.returncode, r.err), (0, ""))

    def test_broken_reply(self):
        # The connection ends before the reply is complete: the item is
        # reported with the session's error text, the listing goes on.
        script = {"items": [item(1), item(2), item(3)],
                  "get-mgt-item": [{"kind": "normal"}, {"kind": "close", "after": 40}]}
        with Daemon(sample=False, script=script):
            r = run_client(["list"])
        self.assertEqual((r.returncode, r.out), (70, block(1) + block(3)))
        self.assertRegex(r.err, r"^Failed to receive quarantine object 2 \([^)\n]+\)\n$")


def unreadable_by_record(count=30):
    """count items; the records of items 7 and 19 cannot be read (a quarantine
    time that is no number), item 999 is not in the quarantine: the same
    items fail whatever order the calls come in."""
    items = [item(n, timestamp="soon" if n in (7, 19) else 1272701700 + n) for n in range(1, count + 1)]
    ids = list(range(1, count + 1))
    ids.insert(11, 999)
    return {"items": items, "get-item-ids": {"kind": "response", "children": [["array", ids]]}}


class WithCallsInFlightAndFilters(E2ETestCase):
    def test_same_report_with_p_as_one_at_a_time(self):
        reports = ("Failed to receive quarantine object 7 (Failed to convert IPC data)\n"
                   "Failed to receive quarantine object 19 (Failed to convert IPC data)\n")
        with Daemon(sample=False, script=unreadable_by_record(), args=["--latency", "2"]):
            for options in ([], ["-m"], ["-j"]):
                with self.subTest(options=options):
                    one = run_merged(options + ["list"])
                    many = run_merged(["-P", "8"] + options + ["list"])
                    self.assertEqual(many, one)
                    self.assertEqual(one[0], 70)
                    r = run_client(["-P", "8"] + options + ["list"])
                    self.assertEqual((r.returncode, r.err), (70, reports))
                    if options == []:
                        self.assertEqual([line for line in r.out.splitlines() if line.startswith("ID: ")],
                                         ["ID: %d" % n for n in range(1, 31) if n not in (7, 19)])
                        self.assertLess(one[1].index("ID: 6\n"), one[1].index("object 7 "))
                        self.assertLess(one[1].index("object 7 "), one[1].index("ID: 8\n"))

    def test_filters_and_search_report_them_too(self):
        # An item whose record cannot be read cannot be matched: it is
        # reported, never left out in silence.
        cases = [
            (["--subject", "Subject 1*", "list"], ["7", "19"]),
            (["--older-than", "1d", "list"], ["7", "19"]),
            (["search", "alert_type=virus"], ["7", "19"]),
            (["-P", "4", "-m", "search", "alert_name=Eicar*"], ["7", "19"]),
        ]
        with Daemon(sample=False, script=unreadable_by_record()):
            for args, unreadable in cases:
                with self.subTest(args=args):
                    r = run_client(args)
                    self.assertEqual(r.returncode, 70, r)
                    self.assertEqual(r.err, "".join("Failed to receive quarantine object %s (Failed to convert "
                                                    "IPC data)\n" % n for n in unreadable))

    def test_daemon_gone_still_ends_with_5(self):
        # Item 1 cannot be read, then the daemon goes before item 3.
        script = {"items": [item(1, timestamp="soon"), item(2), item(3)]}
        connect_failed = "Failed to connect to qzqmd at %s (No such file or directory)\n" % socket_path()
        with Daemon(sample=False, script=script, args=["--stop-after", "6"]):
            r = run_client(["list"])
        self.assertEqual((r.returncode, r.out), (5, block(2)))
        self.assertEqual(r.err, "Failed to receive quarantine object 1 (Failed to convert IPC data)\n"
                         + connect_failed)


class EveryCommandThatSelects(E2ETestCase):
    """count with filters, summary, matching and the dry runs of delete all,
    delete date: and matching meet items 7 and 19, whose records cannot be
    read: each is reported, the command still gives its figures or acts on
    the rest, and it ends with 70 (also with -P)."""

    REPORTS = ("Failed to receive quarantine object 7 (Failed to convert IPC data)\n"
               "Failed to receive quarantine object 19 (Failed to convert IPC data)\n")
    SUBJECT = ["--subject", "Subject 1*"]  # items 1 and 10-18 among those that can be read

    def test_figures_and_previews_after_the_reports(self):
        # (arguments, the last line on standard output, the last line on standard error)
        cases = [
            (self.SUBJECT + ["count"], "10", None),
            (["--sender", "*", "-j", "count"], '{"count": 28}', None),
            (["summary"], None, None),
            (self.SUBJECT + ["-n", "delete", "matching"], None, "Would delete 10 quarantine objects"),
            (["-n", "delete", "all"], None, "Would delete 31 quarantine objects"),
            (["-n", "delete", "date:2010-05-01"], None, "Would delete 28 quarantine objects"),
        ]
        with Daemon(sample=False, script=unreadable_by_record()) as d:
            for args, last_out, last_err in cases:
                for parallel in ([], ["-P", "8"]):
                    with self.subTest(args=args, parallel=parallel):
                        r = run_client(parallel + args)
                        self.assertEqual(r.returncode, 70, r)
                        reports, _, rest = r.err.partition(self.REPORTS)
                        self.assertEqual(reports, "", r.err)
                        self.assertEqual(rest, last_err + "\n" if last_err else "")
                        if last_out:
                            self.assertEqual(r.out.splitlines()[-1], last_out)
            summary = run_client(["summary"])
            self.assertEqual(summary.out.splitlines()[-1].split()[:2], ["TOTAL", "28"], summary.out)
            self.assertFalse([op for op in d.operations() if op.startswith("delete")])

    def test_prometheus_figures_say_they_are_incomplete(self):
        # The figures of the items that could be read, once, with
        # qzqmc_scrape_success 0: a scraper would refuse a sample given twice.
        for args, items in ((["--prometheus", "summary"], 28), (["--prometheus", "--subject", "Subject 1*", "count"], 10)):
            with self.subTest(args=args):
                with Daemon(sample=False, script=unreadable_by_record()):
                    r = run_client(args)
                self.assertEqual((r.returncode, r.err), (70, self.REPORTS))
                samples = [line for line in r.out.splitlines() if not line.startswith("#")]
                self.assertEqual(len(samples), len(set(line.rpartition(" ")[0] for line in samples)), r.out)
                self.assertIn("qzqmc_quarantine_items %d" % items, samples)
                self.assertEqual([line for line in samples if line.startswith("qzqmc_scrape_success")],
                                 ["qzqmc_scrape_success 0"])

    def test_date_preview_reports_items_of_unknown_time(self):
        # Items 7 and 19 are not listed (their time is not known), but
        # reported before the listing; the listing itself reads its records.
        with Daemon(sample=False, script=unreadable_by_record()):
            r = run_client(["-n", "-m", "delete", "date:2010-05-01"])
        self.assertEqual((r.returncode, r.err), (70, self.REPORTS + "Would delete 28 quarantine objects\n"))
        self.assertEqual([line.split(",")[0].strip('"') for line in r.out.splitlines()[1:]],
                         [str(n) for n in range(1, 31) if n not in (7, 19)])

    def test_matching_acts_on_the_rest(self):
        for parallel in ([], ["-P", "4"]):
            with self.subTest(parallel=parallel):
                with Daemon(sample=False, script=unreadable_by_record()) as d:
                    r = run_client(parallel + self.SUBJECT + ["delete", "matching"])
                deleted = [1] + list(range(10, 19))
                self.assertEqual((r.returncode, r.err), (70, self.REPORTS))
                self.assertEqual(r.out, "".join("Deleted quarantine object %d\n" % n for n in deleted))
                # With -P the deletes start in order but may reach the daemon in any.
                self.assertEqual(sorted(int(q["children"]["value"]) for q in d.requests()
                                        if q["operation"] == "delete-item-by-cond"), deleted)


if __name__ == "__main__":
    unittest.main()
