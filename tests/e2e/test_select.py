"""Selecting items by what they are: the filter options of list, search and
count and the argument form matching of delete, reprocess, deliver and
export, against the development daemon's synthetic items (reproducible) and
a few items of its own near the present. What each filter selects is
counted independently from the whole -j listing; the selected items are
shown exactly as the whole listing shows them; the daemon's record shows
which calls each item cost and what was changed; the refusals come before
the daemon is contacted."""

import calendar
import fnmatch
import json
import os
import re
import subprocess
import time
import unittest
from collections import defaultdict
from datetime import datetime
from zoneinfo import ZoneInfo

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


def instant(when, zone="UTC"):
    """A time of --after or --before (a day or an instant) in zone, in seconds
    since 1970: for a time shown twice its first occurrence."""
    form = "%Y-%m-%dT%H:%M:%S" if "T" in when else "%Y-%m-%d"
    local = datetime.strptime(when, form).replace(tzinfo=ZoneInfo(zone), fold=0)
    return calendar.timegm(local.utctimetuple())


def one_filter_matches(item, option, value, zone="UTC"):
    """Whether item (a -j line) matches one filter option, as the program
    must decide it: wildcards over the whole value without regard to case."""
    def like(text):
        return fnmatch.fnmatchcase((text or "").lower(), value.lower())
    when = item["quarantine_time"]
    fields = {"--from": "from", "--to": "to", "--message-id": "message_id", "--queue-id": "queue_id"}
    if option in fields:
        return like(item[fields[option]])
    if option == "--after":
        return when is not None and when >= instant(value, zone)
    if option == "--before":
        return when is not None and when < instant(value, zone)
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


def selected(items, filters, zone="UTC"):
    """The IDs of the items that match: of each option any value given
    without --not and none given after it, every option."""
    by_option = defaultdict(lambda: ([], []))
    words = iter(filters)
    for word in words:
        negated = word == "--not"
        option = next(words) if negated else word
        by_option[option][negated].append(next(words))

    def holds(item, option, values):
        plain, negated = values
        def match(v):
            return one_filter_matches(item, option, v, zone)
        return (not plain or any(match(v) for v in plain)) and not any(match(v) for v in negated)
    return [item["item_id"] for item in items if all(holds(item, o, v) for o, v in by_option.items())]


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
            # The header fields and the queue ID, the times.
            ["--from", "*<alice@*"],
            ["--from", "mailer-daemon"],
            ["--to", "*team*"],
            ["--to", "*"],
            ["--message-id", "<*@EXAMPLE.de>"],
            ["--queue-id", "1*"],
            ["--queue-id", "3000?-*"],
            ["--after", "2010-05-01"],
            ["--before", "2010-05-01T14:30:00"],  # not the sample's item of that instant
            ["--after", "2010-05-01T14:30:00"],
            ["--after", "2010-01-01T00:30:00", "--before", "2010-01-01T01:00:00"],
            ["--before", "2010-01-01T00:20:00", "--before", "2010-01-01T00:10:00"],  # either value
            ["--after", "2026-12-01", "--from", "x"],
            # --not on each kind, repeated and mixed.
            ["--not", "--alert", "Worm/*"],
            ["--not", "--recipient", "ceo@*"],  # also the item without recipients
            ["--not", "--alert-type", "*"],  # only the item without alerts
            ["--not", "--sender", ""],
            ["--not", "--older-than", "1h"],
            ["--not", "--before", "2010-05-01"],
            ["--not", "--queue-id", "1*", "--not", "--from", "*example.org>"],
            ["--alert", "Worm/*", "--alert", "TR/*", "--not", "--alert", "Worm/Netsky*"],
            ["--alert", "Worm/*", "--not", "--recipient", "ceo@example.com"],
            ["--sender", "*example.org", "--not", "--message-id", "<*@example.org>", "--after", "2010-01-01T01:00:00"],
        ]
        for filters in cases:
            with self.subTest(filters=filters):
                expected = selected(self.items, [w for f in filters
                                                 for w in (f.split("=", 1) if f.startswith("--") else [f])])
                r = run_client(["-P", "4", "-j"] + filters + ["list"])
                self.assertExit(r, 0)
                self.assertEqual(r.err, "")
                self.assertEqual(json_ids(r.out), expected)
        # Times are local: in Berlin the same texts are an hour earlier.
        for filters in (["--before", "2010-01-01T01:30:00"], ["--after", "2010-05-01T10:15:00"]):
            with self.subTest(filters=filters, zone="Europe/Berlin"):
                expected = selected(self.items, filters, "Europe/Berlin")
                self.assertNotEqual(expected, selected(self.items, filters))
                r = run_client(["-j"] + filters + ["list"], env={"TZ": "Europe/Berlin"})
                self.assertExit(r, 0)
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
            (["--queue-id", "1*", "--before", "2010-05-02"], ["count"], False),
            (["--not", "--from", "*example.org>", "--not", "--recipient", "*.org"], ["-P", "4", "count"], False),
            (["--message-id", "<*>", "--not", "--alert-type", "worm"], ["list"], True),
            # IDs alone need the filters' calls, no more.
            (["--after", "2010-01-01T01:00:00", "--alert-type", "worm"], ["-i", "list"], False),
            (["--not", "--recipient", "*.org"], ["-P", "4", "-i", "-n", "delete", "matching"], False),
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
        groups, words = [], iter(filters)
        for word in words:
            groups.append([word, next(words), next(words)] if word == "--not" else [word, next(words)])

        def matches(options):
            return bool(selected([item], [w for g in groups if g[-2] in options for w in g]))
        calls = ["get-mgt-item"]
        if not matches(("--sender", "--subject", "--older-than", "--newer-than", "--after", "--before", "--from",
                        "--to", "--message-id", "--queue-id")):
            return calls
        for options, call in [(("--recipient",), "get-recipients-by-item-id"),
                              (("--alert", "--alert-type"), "get-alerts-by-item-id")]:
            if any(g[-2] in options for g in groups):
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
        bad_time = ("Failed to parse date or time specification '%s' of option '%s'\nAccepted forms: YYYY-MM-DD, "
                    "YYYY-MM-DDThh:mm:ss (local time from 1970 to 2106).\nTry '" + client_bin() +
                    " --help' for the list of available options.\n")
        not_refused = ("Option '--not' must be followed by a filter option, whose match it negates.\nTry '" +
                       client_bin() + " --help' for the list of available options.\n")
        conflict = "Options '%s' and '%s' cannot be used together.\nTry '" + client_bin() + \
            " --help' for the list of available options.\n"
        not_for = "Option '%s' cannot be used with the command '%s'.\nTry '" + client_bin() + \
            " --help' for the list of available options.\n"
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
            (["--before", "2010-02-29", "list"], bad_time % ("2010-02-29", "--before")),
            (["--after", "date:2010-05-01", "count"], bad_time % ("date:2010-05-01", "--after")),
            (["--alert", "X", "--after", "2010-05-01/2010-05-02", "delete", "matching"],
             bad_time % ("2010-05-01/2010-05-02", "--after")),
            (["--not", "--before", "2010-05-01 08:00:00", "list"], bad_time % ("2010-05-01 08:00:00", "--before")),
            (["--before=1969-12-31", "list"], bad_time % ("1969-12-31", "--before")),
            (["--not", "list"], not_refused),
            (["--sender", "x", "--not"], not_refused),
            (["--not", "-j", "--sender", "x", "list"], not_refused),
            (["--not", "--not", "--sender", "x", "list"], not_refused),
            (["--alert", "X", "--not", "-n", "delete", "matching"], not_refused),
            (["-i", "-j", "list"], conflict % ("-i", "-j")),
            (["--ids", "-m", "search", "alert_type=worm"], conflict % ("-i", "-m")),
            (["-i", "--prometheus", "count"], conflict % ("-i", "--prometheus")),
            (["-i", "count"], not_for % ("-i", "count")),
            (["-i", "summary"], not_for % ("-i", "summary")),
            (["-i", "delete", "5"], not_for % ("-i", "delete")),
            (["-i", "--alert", "X", "delete", "matching"], not_for % ("-i", "delete")),
            (["-i", "-n", "export", "5"], not_for % ("-i", "export")),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                r, requests = self.recorded(args)
                self.assertEqual((r.returncode, r.out, r.err), (64, "", err))
                self.assertEqual(requests, [])
        # A time the clocks skip: refused in Berlin, an instant in UTC.
        r = run_client(["--after", "2010-03-28T02:30:00", "count"], env={"TZ": "Europe/Berlin"})
        self.assertEqual((r.returncode, r.err), (64, bad_time % ("2010-03-28T02:30:00", "--after")))
        self.assertExit(run_client(["--after", "2010-03-28T02:30:00", "count"]), 0)
        r = run_client_german(["--before", "2010-02-29", "list"])
        self.assertEqual((r.returncode, r.err.splitlines()[:2]),
                         (64, ["Datums- oder Zeitangabe '2010-02-29' der Option '--before' konnte nicht geparst werden",
                               "Zulässige Formen: JJJJ-MM-TT, JJJJ-MM-TTThh:mm:ss (Ortszeit von 1970 bis 2106)."]))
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
        failure = "Failed to delete the email with queue ID %d (Database error)\n"
        script = {"delete-item-by-cond": [{"kind": "fault", "code": 11}]}
        # Without -k the failure stops the starting of deletes; those
        # already in flight beside it (-P 4) end and are reported. The
        # daemon fails the first delete it receives, which with calls in
        # flight side by side need not be the first ID's.
        for keep_going, summary in [
                ([], ""),
                (["-k"], "Deleted %d of %d quarantine objects; 1 failed\n" % (len(ids) - 1, len(ids)))]:
            with self.subTest(keep_going=keep_going):
                with Daemon(script=script, args=["--items", "60"]) as d:
                    r = run_client(keep_going + self.FILTERS + ["-P", "4", "delete", "matching"])
                received = [int(q["children"]["value"]) for q in d.requests()
                            if q["operation"] == "delete-item-by-cond"]
                deletes = sorted(received)
                self.assertEqual(deletes, ids[:len(deletes)])
                if keep_going:
                    self.assertEqual(deletes, ids)
                self.assertEqual((r.returncode, r.err), (70, failure % received[0] + summary))
                self.assertEqual(r.out, "".join("Deleted quarantine object %d\n" % i
                                                for i in deletes if i != received[0]))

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

    def test_a_preview_with_before_is_what_the_delete_after_it_deletes(self):
        # Ages count from each run's start, a time does not: the delete a
        # while after the preview deletes exactly the items it listed.
        with Daemon(sample=False, args=["--items", "40", "--items-start", str(NOW - 40 * 60)]) as d:
            items = [json.loads(line) for line in run_client(["-j", "list"]).out.splitlines()]
            cut = sorted(i["quarantine_time"] for i in items)[len(items) // 2]  # an item's time: not before it
            filters = ["--before", time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(cut)), "--alert-type", "*"]
            preview = run_client(["-i", "-n"] + filters + ["delete", "matching"])
            time.sleep(1.1)
            r = run_client(filters + ["delete", "matching"])
            deleted = [int(q["children"]["value"]) for q in d.requests() if q["operation"] == "delete-item-by-cond"]
        expected = [i["item_id"] for i in items if i["quarantine_time"] < cut]
        self.assertEqual((preview.returncode, preview.out, preview.err),
                         (0, "".join("%d\n" % i for i in expected), "Would delete %d quarantine objects\n" % len(expected)))
        self.assertExit(r, 0)
        self.assertEqual(deleted, expected)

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


class IdsOnly(E2ETestCase):
    """-i: the database IDs alone, with the calls the filters need and no more."""

    def test_ids_and_the_calls_they_make(self):
        with Daemon(args=["--items", "30"]) as d:
            items = [json.loads(line) for line in run_client(["-j", "list"]).out.splitlines()]
            worms = json_ids(run_client(["-j", "search", "alert_type=worm"]).out)
            every = [i["item_id"] for i in items]
            filters = ["--sender", "*example.org", "--not", "--recipient", "*.net"]
            chosen = selected(items, filters)
            self.assertTrue(0 < len(chosen) < len(every))
            per_item = ["get-mgt-item"] * len(every) + ["get-recipients-by-item-id"] * len(selected(items, filters[:2]))
            cases = [
                # (arguments, the IDs, the calls after contact-server; None: not looked at)
                (["-i", "list"], every, ["get-item-ids"]),
                (["--ids"], every, ["get-item-ids"]),
                (["-i", "search", "alert_type=worm"], worms, ["get-item-ids-by"]),
                (["-i", "-n", "delete", "all"], every, ["get-item-ids"]),
                (["-i", "-n", "-f", "deliver", "7", "16402-aZq8Rt"], [7, 2], None),
                (["-i"] + filters + ["list"], chosen, ["get-item-ids"] + per_item),
                (["-P", "4", "-i"] + filters + ["-n", "reprocess", "matching"], chosen, None),
                (["-i", "--queue-id", "1*", "search", "alert_type=worm"],
                 [i for i in worms if i in selected(items, ["--queue-id", "1*"])], None),
            ]
            for args, ids, calls in cases:
                with self.subTest(args=args):
                    before = len(d.requests())
                    r = run_client(args)
                    operations = [q["operation"] for q in d.requests()[before:]]
                    self.assertExit(r, 0)
                    self.assertEqual(r.out, "".join("%d\n" % i for i in ids))
                    if "-n" in args:
                        self.assertRegex(r.err, r"\AWould (delete|reprocess|deliver) %d quarantine objects\n\Z" % len(ids))
                    else:
                        self.assertEqual(r.err, "")
                    if calls is not None:
                        self.assertEqual(sorted(operations), sorted(["contact-server"] + calls))
                    self.assertFalse(set(operations) & set(CHANGING))

    def test_an_item_whose_record_fails_is_reported_after_the_others(self):
        # The second record asked for fails: with -P 4 whichever item's that is.
        script = {"get-mgt-item": [{"kind": "normal"}, {"kind": "fault", "code": 11}]}
        for parallel in ([], ["-P", "4"]):
            with self.subTest(parallel=parallel):
                with Daemon(script=script):
                    r = run_client(parallel + ["-i", "--queue-id", "*", "list"])
                failed = re.fullmatch(r"Failed to receive quarantine object (\d) \(Database error\)\n", r.err)
                self.assertIsNotNone(failed, r)
                self.assertEqual(r.returncode, 70)
                self.assertEqual(r.out, "".join("%d\n" % i for i in range(1, 6) if i != int(failed.group(1))))
                if not parallel:
                    self.assertEqual(failed.group(1), "2")


if __name__ == "__main__":
    unittest.main()
