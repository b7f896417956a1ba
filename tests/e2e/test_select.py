"""Selecting items by what they are: the filter options of list, search and
count and the argument form matching of delete, reprocess, deliver and
export, against the development daemon's synthetic items (reproducible) and
a few items of its own near the present. What each filter selects is
counted independently from the whole -j listing; the selected items are
shown exactly as the whole listing shows them; the daemon's record shows
which calls each item cost and what was changed; the refusals come before
the daemon is contacted."""

import fnmatch
import json
import os
import re
import subprocess
import time
import unittest
from collections import defaultdict

import harness
from harness import Daemon, E2ETestCase, client_bin, client_env, run_client, run_client_german
from test_output_failures import items_of
from test_parallel import ERASE, run_with_terminal_stderr

NOW = int(time.time())
SYNTHETIC = 120
ITEM_CALLS = ("get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id")
CHANGING = ("delete-item-by-cond", "restore-file", "deliver-mail")


def recent_items():
    """Items near the present (the synthetic ones are from 2010): one 90
    minutes old, one 30 minutes old without alerts, one an hour in the
    future (a clock set back) without recipients."""
    def item(age, queue_id, sender, subject, recipients, alerts):
        return {"timestamp": NOW - age, "queue_id": queue_id, "sender": sender, "subject": subject,
                "header_to": "x", "header_date": "x", "header_from": "x", "message_id": "<%s@x>" % queue_id,
                "recipients": recipients, "alerts": alerts}
    return [
        item(90 * 60, "30001-recent", "bot@compromised.example", "Your invoice 77", ["ceo@example.com"],
             [["Worm/Netsky.Q", "worm", 1]]),
        item(30 * 60, "30002-recent", "BOT2@Compromised.Example", "hello", ["ceo@example.com", "it@example.org"],
             []),
        item(-3600, "30003-future", "future@example.net", "[ticket] later", [], [["TR/Future", "trojan", 1]]),
    ]


def age_seconds(text):
    return int(text[:-1]) * {"s": 1, "m": 60, "h": 3600, "d": 86400, "w": 604800}[text[-1]]


def one_filter_matches(item, option, value):
    """Whether item (a -j line) matches one filter option, as the program
    must decide it: wildcards over the whole value without regard to case."""
    def like(text):
        return fnmatch.fnmatchcase((text or "").lower(), value.lower())
    when = item["quarantine_time"]
    if option == "--sender":
        return like(item["envelope_sender"])
    if option == "--recipient":
        return any(like(r) for r in item["envelope_recipients"] or [])
    if option == "--subject":
        return like(item["subject"])
    if option == "--alert":
        return any(like(a["name"]) for a in item["alerts"] or [])
    if option == "--alert-type":
        return any(like(a["type"]) for a in item["alerts"] or [])
    age = max(0, NOW - when) if when is not None else None
    if option == "--older-than":
        return age is not None and age > age_seconds(value)
    if option == "--newer-than":
        return age is not None and age <= age_seconds(value)
    raise ValueError(option)


def selected(items, filters):
    """The IDs of the items that match: any value of an option, every option."""
    by_option = defaultdict(list)
    for option, value in zip(filters[::2], filters[1::2]):
        by_option[option].append(value)
    return [item["item_id"] for item in items
            if all(any(one_filter_matches(item, option, v) for v in values) for option, values in by_option.items())]


def json_ids(out):
    return [json.loads(line)["item_id"] for line in out.splitlines()]


class Selection(E2ETestCase):
    """One daemon with the sample, the recent and the synthetic items."""

    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon(script={"items": recent_items()}, args=["--items", str(SYNTHETIC)]).start()
        cls.whole = {tuple(layout): run_client(layout + ["list"]).out for layout in ([], ["-m"], ["-j"])}
        cls.items = [json.loads(line) for line in cls.whole[("-j",)].splitlines()]
        # An age that parts the synthetic items in the middle of a long gap,
        # far from any item whatever second the client takes as now.
        times = sorted(i["quarantine_time"] for i in cls.items if i["quarantine_time"] < NOW - 86400)
        gap = max(range(len(times) // 4, 3 * len(times) // 4), key=lambda k: times[k + 1] - times[k])
        assert times[gap + 1] - times[gap] >= 100, "no gap to part the synthetic items at"
        cls.parting_age = "%ds" % (NOW - (times[gap] + times[gap + 1]) // 2)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()

    def recorded(self, args):
        """The client's result and the requests the daemon received meanwhile
        (only the new lines of its long record are read)."""
        def record_lines():
            with open(self.daemon.record_path, "rb") as f:
                return f.read().splitlines()
        before = len(record_lines())
        result = run_client(args)
        return result, [json.loads(line) for line in record_lines()[before:]]

    def test_each_filter_alone_and_combined(self):
        cases = [
            ["--sender", "*@example.com"],
            ["--sender", "*@COMPROMISED.example"],  # any case
            ["--sender", ""],  # the sample's bounce without a sender
            ["--sender", "*"],  # every item, also one without a sender
            ["--sender", "[a-c]*@example.[nc]*"],
            ["--recipient", "ceo@*"],
            ["--recipient", "*"],  # not the item without recipients
            ["--subject", "*invoice*"],
            ["--subject", ""],
            ["--subject", "[[]ticket]*"],
            ["--alert", "Worm/*"],
            ["--alert", "worm/netsky.?"],
            ["--alert-type", "trojan"],
            ["--alert-type", "*"],  # not the item without alerts
            ["--older-than", "1h"],  # not the future item: age 0
            ["--newer-than", "1h"],
            ["--newer-than", "45m"],
            ["--older-than", "7d"],
            ["--newer-than", "1w"],
            ["--older-than", self.parting_age],
            ["--newer-than", self.parting_age],
            ["--older-than", "2h", "--newer-than", "1w"],  # nothing in between
            ["--older-than", "1d", "--newer-than", "%dd" % ((NOW - 1262304000) // 86400 + 2)],
            ["--alert", "Worm/*", "--alert", "TR/*"],  # the same option: either value
            ["--older-than", "2h", "--older-than", "1h"],
            ["--sender", "*example.org", "--alert-type", "worm", "--older-than", "1d"],  # all of them
            ["--recipient", "ceo@example.com", "--subject", "*invoice*", "--newer-than", "1d"],
            ["--sender=bob@*", "--recipient=*@example.net"],
            ["--sender", "nobody@nowhere.example"],
        ]
        for filters in cases:
            with self.subTest(filters=filters):
                expected = selected(self.items, [w for f in filters
                                                 for w in (f.split("=", 1) if f.startswith("--") else [f])])
                r = run_client(["-P", "4", "-j"] + filters + ["list"])
                self.assertExit(r, 0)
                self.assertEqual(r.err, "")
                self.assertEqual(json_ids(r.out), expected)
        # The table is not trivially satisfied: most filters select some items, none all.
        self.assertTrue(0 < len(selected(self.items, ["--alert", "Worm/*"])) < len(self.items))

    def test_every_command_and_layout_shows_the_items_as_the_listing_does(self):
        filters = ["--alert", "worm/*", "--sender", "*.org"]
        ids = selected(self.items, filters)
        searched = json_ids(run_client(["-j", "search", "alert_type=trojan"]).out)
        search_filters = ["--sender", "*example.com"]
        search_ids = [i for i in selected(self.items, search_filters) if i in searched]
        self.assertTrue(ids and search_ids)
        for parallel in ([], ["-P", "4"]):
            for layout in ([], ["-m"], ["-j"]):
                with self.subTest(parallel=parallel, layout=layout):
                    r = run_client(parallel + layout + filters + ["list"])
                    self.assertExit(r, 0)
                    self.assertEqual(r.out, self.expected_listing(layout, ids))
                    r = run_client(parallel + layout + search_filters + ["search", "alert_type=trojan"])
                    self.assertEqual(r.out, self.expected_listing(layout, search_ids))
                    r = run_client(parallel + layout + ["-n"] + filters + ["delete", "matching"])
                    self.assertEqual((r.out, r.err),
                                     (self.expected_listing(layout, ids),
                                      "Would delete %d quarantine objects\n" % len(ids)))
                    r = run_client(parallel + layout + filters + ["count"])
                    self.assertEqual(r.out, '{"count": %d}\n' % len(ids) if layout == ["-j"] else "%d\n" % len(ids))

    def expected_listing(self, layout, ids):
        """The items of ids as the whole listing in layout shows them."""
        table = layout != []  # a line per item, the header first with -m
        whole = items_of(self.whole[tuple(layout)], table)
        header = whole[:1] if layout == ["-m"] else []
        rows = whole[len(header):]
        position = {item["item_id"]: k for k, item in enumerate(self.items)}
        shown = [rows[position[i]] for i in ids]
        return "".join((header if ids else []) + shown)

    def test_calls_per_item(self):
        # Only the calls a selection needs, its filters' first: the record
        # (and its filters); the recipients for --recipient, the alerts for
        # an alert filter, each tested as soon as it is in; then, for an item
        # that is shown, what the layout still lacks. The daemon's record
        # per item.
        cases = [
            # (filters, the command, whether the items are shown)
            (["--sender", "*example.org"], ["count"], False),
            (["--older-than", "7d"], ["-P", "4", "count"], False),
            (["--recipient", "*.org"], ["count"], False),
            (["--sender", "*example.org", "--alert-type", "worm"], ["count"], False),
            (["--recipient", "*.org", "--alert-type", "worm"], ["-P", "4", "count"], False),
            (["--sender", "*example.org"], ["list"], True),
            (["--alert-type", "worm"], ["-j", "list"], True),
            (["--subject", "*invoice*", "--recipient", "*.net"], ["-P", "4", "-m", "list"], True),
            (["--sender", "*example.org"], ["-n", "delete", "matching"], True),
            ([], ["list"], True),
        ]
        for filters, command, shown in cases:
            with self.subTest(filters=filters, command=command):
                r, requests = self.recorded(filters + command)
                self.assertExit(r, 0)
                calls = defaultdict(list)
                for q in requests:
                    if q["operation"] in ITEM_CALLS:
                        calls[int(q["children"]["id"])].append(q["operation"])
                self.assertEqual(dict(calls), {item["item_id"]: self.needed_calls(item, filters, shown)
                                               for item in self.items})

    @staticmethod
    def needed_calls(item, filters, shown):
        """The calls that the cost rule allows for item."""
        def matches(options):
            wanted = [w for k in range(0, len(filters), 2) for w in filters[k:k + 2] if filters[k] in options]
            return bool(selected([item], wanted))
        calls = ["get-mgt-item"]
        if not matches(("--sender", "--subject", "--older-than", "--newer-than")):
            return calls
        for options, call in [(("--recipient",), "get-recipients-by-item-id"),
                              (("--alert", "--alert-type"), "get-alerts-by-item-id")]:
            if any(option in filters[::2] for option in options):
                calls.append(call)
                if not matches(options):
                    return calls
        if shown:
            calls += [call for call in ITEM_CALLS if call not in calls]
        return calls

    def test_refusals_before_the_daemon_is_contacted(self):
        filters_refused = ("The filter options select the items of list, search, count, summary and 'matching'; "
                           "'%s' does not select.\nTry '" + client_bin() + " --help' for the list of available options.\n")
        matching_refused = ("'%s matching' acts on the items that the filter options select, and none is given "
                            "(to delete everything, use 'delete all').\nTry '" + client_bin() +
                            " --help' for the list of available options.\n")
        bad_age = ("Invalid age '%s' for option '%s': a positive whole number and one unit (s, m, h, d or w) is "
                   "expected, such as 90m, 36h or 7d, reaching back no further than 1970.\nTry '" + client_bin() +
                   " --help' for the list of available options.\n")
        cases = [
            (["delete", "matching"], matching_refused % "delete"),
            (["-n", "-f", "deliver", "MATCHING"], matching_refused % "deliver"),
            (["-k", "export", "matching"], matching_refused % "export"),
            (["--alert", "X", "delete", "all"], filters_refused % "delete all"),
            (["-n", "--alert", "X", "delete", "ALL"], filters_refused % "delete ALL"),
            (["--older-than", "7d", "delete", "date:2010-05-01"], filters_refused % "delete date:2010-05-01"),
            (["--sender", "x", "view", "5"], filters_refused % "view 5"),
            (["--sender", "x", "view", "-"], filters_refused % "view -"),
            (["--sender", "x", "delete", "5", "6"], filters_refused % "delete 5"),
            (["--sender", "x", "-f", "deliver", "-"], filters_refused % "deliver -"),
            (["--subject", "", "export", "16358-mHMeQX"], filters_refused % "export 16358-mHMeQX"),
            (["--older-than", "7", "list"], bad_age % ("7", "--older-than")),
            (["--older-than", "0d", "count"], bad_age % ("0d", "--older-than")),
            (["--newer-than", "7x", "list"], bad_age % ("7x", "--newer-than")),
            (["--newer-than", "7d12h", "list"], bad_age % ("7d12h", "--newer-than")),
            (["--newer-than=-1h", "list"], bad_age % ("-1h", "--newer-than")),
            (["--older-than", "3000w", "list"], bad_age % ("3000w", "--older-than")),
            (["--older-than", "99999999999999999999s", "list"], bad_age % ("99999999999999999999s", "--older-than")),
            (["--alert", "X", "--older-than", "1 d", "delete", "matching"], bad_age % ("1 d", "--older-than")),
            (["--sender"], "Option '--sender' requires an argument.\nTry '" + client_bin() +
             " --help' for the list of available arguments for this option.\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                r, requests = self.recorded(args)
                self.assertEqual((r.returncode, r.out, r.err), (64, "", err))
                self.assertEqual(requests, [])
        r = run_client_german(["--older-than", "7", "list"])
        self.assertEqual((r.returncode, r.err.splitlines()[0]),
                         (64, "Ungültiges Alter '7' für die Option '--older-than': erwartet wird eine positive ganze "
                              "Zahl mit einer Einheit (s, m, h, d oder w), etwa 90m, 36h oder 7d, die nicht vor 1970 "
                              "zurückreicht."))


class Acting(E2ETestCase):
    """matching through the ID loop, each run against a fresh daemon."""

    FILTERS = ["--alert-type", "worm", "--sender", "*example.com"]

    def selection(self, daemon_args=("--items", "60")):
        with Daemon(args=list(daemon_args)):
            listed = run_client(["-j", "list"])
        items = [json.loads(line) for line in listed.out.splitlines()]
        return items, selected(items, self.FILTERS)

    def test_each_command_acts_on_the_selected_items_in_order(self):
        items, ids = self.selection()
        self.assertGreater(len(ids), 2)
        cases = [
            # (arguments, stdout, the changing calls)
            (["delete", "matching"], "".join("Deleted quarantine object %d\n" % i for i in ids),
             [("delete-item-by-cond", i) for i in ids]),
            (["-P", "8", "reprocess", "matching"], "", [("restore-file", i) for i in ids]),
            (["-f", "-P", "3", "deliver", "matching"],
             "".join("Initiated delivery of email with ID %d\n" % i for i in ids), [("deliver-mail", i) for i in ids]),
            (["-n", "delete", "matching"], None, []),
            (["deliver", "matching"], "", []),  # needs -f
        ]
        for args, out, changes in cases:
            with self.subTest(args=args):
                with Daemon(args=["--items", "60", "--latency", "1"]) as d:
                    r = run_client(self.FILTERS + args)
                    left = json_ids(run_client(["-j", "list"]).out)
                if args[-2] == "deliver" and "-f" not in args:
                    self.assertEqual((r.returncode, r.err), (64, "'deliver matching' acts on every matching item "
                                     "without a question and needs the option -f to confirm the delivery.\n"))
                else:
                    self.assertExit(r, 0)
                if out is not None:
                    self.assertEqual(r.out, out)
                # With -P the calls start in order but may reach the daemon in any.
                self.assertEqual(sorted((q["operation"], int(q["children"]["value"])) for q in d.requests()
                                        if q["operation"] in CHANGING), sorted(changes))
                self.assertEqual(left, [i["item_id"] for i in items
                                        if not (i["item_id"] in ids and changes and args[0] == "delete")])

    def test_keep_going_past_a_failed_delete(self):
        items, ids = self.selection()
        failure = "Failed to delete the email with queue ID %d (Database error)\n" % ids[0]
        script = {"delete-item-by-cond": [{"kind": "fault", "code": 11}]}
        # Without -k the failure stops the starting of deletes; those
        # already in flight beside it (-P 4) end and are reported.
        for keep_going, err in [
                ([], failure),
                (["-k"], failure + "Deleted %d of %d quarantine objects; 1 failed\n" % (len(ids) - 1, len(ids)))]:
            with self.subTest(keep_going=keep_going):
                with Daemon(script=script, args=["--items", "60"]) as d:
                    r = run_client(keep_going + self.FILTERS + ["-P", "4", "delete", "matching"])
                deletes = sorted(int(q["children"]["value"]) for q in d.requests()
                                 if q["operation"] == "delete-item-by-cond")
                self.assertEqual(deletes, ids[:len(deletes)])
                if keep_going:
                    self.assertEqual(deletes, ids)
                self.assertEqual((r.returncode, r.err), (70, err))
                self.assertEqual(r.out, "".join("Deleted quarantine object %d\n" % i for i in deletes[1:]))

    def test_json_lines_of_the_acting_commands(self):
        items, ids = self.selection()
        by_id = {i["item_id"]: i for i in items}

        def line(action, item_id, result="done", error=None, queue_id=None, sender=None, known=True,
                 argument=None):
            if known:
                queue_id, sender = by_id[item_id]["queue_id"], by_id[item_id]["envelope_sender"]
            entry = {"action": action, "item_id": item_id, "queue_id": queue_id, "envelope_sender": sender,
                     "result": result}
            if error:
                entry["error"] = error
            if argument is not None:
                entry["argument"] = argument
            return entry

        invalid = ("Invalid ID 'abc' specified.\nPlease specify either an ID (e.g. 123) or a Queue-ID "
                   "(e.g. 16358-mHMeQX).\nYou can use the command 'list' to get a list of quarantined emails.\n")
        cases = [
            # (arguments, standard input, scripted replies, the lines, stderr, status)
            (self.FILTERS + ["-j", "-k", "delete", "matching"], None,
             {"delete-item-by-cond": [{"kind": "fault", "code": 8}]},
             [line("delete", ids[0], "failed", "No such quarantine item")] + [line("delete", i) for i in ids[1:]],
             "Failed to delete the email with queue ID %d (No such quarantine item)\n"
             "Deleted %d of %d quarantine objects; 1 failed\n" % (ids[0], len(ids) - 1, len(ids)), 70),
            (self.FILTERS + ["-j", "-f", "deliver", "matching"], None, None,
             [line("deliver", i) for i in ids], "", 0),
            (["-j", "-k", "reprocess", "7", "abc", "16402-aZq8Rt", "999"], None, None,
             [line("reprocess", 7, known=False),
              line("reprocess", None, "failed", "Bad parameter", known=False, argument="abc"),
              line("reprocess", None, queue_id="16402-aZq8Rt", known=False),
              line("reprocess", 999, "failed", "No such quarantine item", known=False)],
             invalid + "Failed to reprocess the email with ID 999 (No such quarantine item)\n"
             "Reprocessed 2 of 4 quarantine objects; 2 failed\n", 70),
            (["--json", "delete", "-"], "1\n", None, [line("delete", 1, known=False)], "", 0),
            # A line that cannot be an ID is named as its message shows it.
            (["-j", "-k", "-P", "4", "delete", "-"], "x" * 1100 + "\n1\n", None,
             [line("delete", None, "failed", "Bad parameter", known=False, argument="x" * 64 + "..."),
              line("delete", 1, known=False)],
             "Invalid ID '%s...' specified.\n" % ("x" * 64) + invalid[invalid.index("Please"):]
             + "Deleted 1 of 2 quarantine objects; 1 failed\n", 70),
        ]
        for args, stdin, script, lines, err, status in cases:
            with self.subTest(args=args):
                with Daemon(script=script, args=["--items", "60"]):
                    r = run_client(args, stdin=stdin)
                self.assertEqual((r.returncode, r.err), (status, err))
                self.assertEqual([json.loads(l) for l in r.out.splitlines()], lines)

    def test_export_matching_writes_the_mailbox_of_the_selected_items(self):
        # The sample's worms are items 2 and 5, the only ones with stored e-mails.
        with Daemon():
            selected_box = subprocess.run([client_bin(), "--alert-type", "WORM", "export", "matching"],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=client_env(),
                                          timeout=harness.CLIENT_TIMEOUT)
            by_ids = run_client(["export", "2", "5"])
        self.assertEqual((selected_box.returncode, selected_box.stderr), (0, b""))
        self.assertEqual(selected_box.stdout, by_ids.stdout)
        self.assertEqual(len(re.findall(rb"^From ", selected_box.stdout, re.M)), 2)

    def test_an_item_without_a_quarantine_time_matches_no_age(self):
        keys = ["queue_id", "sender", "subject"]
        script = {"get-item-ids": {"kind": "response", "children": [["array", ["1"]]]},
                  "get-mgt-item": {"kind": "response",
                                   "children": [["array", keys + ["1-notime", "a@example.com", "s"]]]}}
        with Daemon(script=script):
            for filters, shown in [(["--older-than", "1s"], 0), (["--newer-than", "3000d"], 0),
                                   (["--sender", "A@example.COM"], 1)]:
                with self.subTest(filters=filters):
                    r = run_client(["-j"] + filters + ["list"])
                    self.assertExit(r, 0)
                    self.assertEqual(len(r.out.splitlines()), shown)

    def test_progress_line_counts_the_items_looked_at(self):
        # The listing's line (items looked at of all), also while matching
        # acts; the summary follows the erased line on a terminal.
        for args, summary in [(["-P", "4", "--alert-type", "worm", "count"], b""),
                              (["--alert-type", "worm", "delete", "matching"],
                               rb"Deleted (\d+) of \1 quarantine objects; 0 failed\r\n")]:
            with self.subTest(args=args):
                with Daemon(sample=False, args=["--items", "40", "--latency", "5"]):
                    with open(os.devnull, "wb") as null:
                        status, terminal = run_with_terminal_stderr(args, null, rows=10)
                self.assertEqual(status, 0)
                tail = re.search(summary + rb"\Z", terminal)
                self.assertIsNotNone(tail, terminal[-120:])
                line = terminal[:tail.start()]
                self.assertIn(b" of 40 items", line)
                self.assertTrue(line.endswith(ERASE), line[-80:])
                self.assertNotIn(b"IDs done", line)


if __name__ == "__main__":
    unittest.main()
