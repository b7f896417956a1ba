"""summary end to end against the development daemon: for every --by and
every layout, the groups the client prints are those this test works out on
its own from a `-j list` of the same quarantine (synthetic items and
scripted ones whose keys are awkward and whose ages fall into every
bucket); -P gives the same bytes; an empty quarantine; failures, with
nothing printed but the messages; the usage errors of --by and
--prometheus before the daemon is contacted."""

import csv
import fnmatch
import io
import json
import re
import time
import unittest

from harness import Daemon, E2ETestCase, client_bin, run_client, without_run_timing
from test_prometheus import parse_exposition
from test_terminal import run_on_terminal

KEYS = ["alert", "alert-type", "sender", "sender-domain", "recipient-domain", "day"]
AGES = ["1h", "1d", "7d", "30d", "older"]
AGE_LIMITS = [3600, 86400, 7 * 86400, 30 * 86400]
HOUR = 3600
DAY = 86400
SYNTHETIC = 150
ITEM_CALLS = ["get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"]


def awkward_items(now):
    """Scripted items: mixed-case domains, a sender without '@', an empty
    sender, no alert, no recipient, an alert twice, recipients sharing a
    domain, and one item in each age bucket, far from its edges."""
    def item(ago, sender, recipients, alerts):
        return {"timestamp": str(now - ago), "queue_id": "s-%d" % ago, "sender": sender,
                "recipients": recipients, "alerts": alerts}
    return [
        item(10 * 60, "Alice@Example.COM", ["a@Example.org", "b@EXAMPLE.ORG"], [["Worm/Netsky.P", "worm", 1]]),
        item(5 * HOUR, "MAILER-DAEMON", ["c@example.net"], [["Worm/Netsky.P", "worm", 1], ["Worm/Netsky.P", "worm", 2]]),
        item(3 * DAY, "", [], [["Eicar-Test-Signature", "virus", 1], ["HEUR/Macro", "heuristic", 1]]),
        item(12 * DAY, "bob@example.com", ["no-domain", "d@Relay.Example.NET"], []),
        item(200 * DAY, "carol@sub.example.com", ["e@x.example"], [["Phish.Bank-12", "phishing", 3]]),
    ]


def domain(address):
    if not address or "@" not in address:
        return None
    part = address.rsplit("@", 1)[1]
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in part) or None


def keys_of(item, by, day_offset):
    """The groups of one item of a -j list."""
    if by == "alert":
        keys = [alert["name"] for alert in item["alerts"]] or [None]
    elif by == "alert-type":
        keys = [alert["type"] for alert in item["alerts"]] or [None]
    elif by == "sender":
        keys = [item["envelope_sender"]]
    elif by == "sender-domain":
        keys = [domain(item["envelope_sender"])]
    elif by == "recipient-domain":
        keys = [domain(address) for address in item["envelope_recipients"]] or [None]
    else:
        keys = [time.strftime("%Y-%m-%d", time.gmtime(item["quarantine_time"] + day_offset))]
    return {key or "-" for key in keys}


def bucket(age):
    for index, limit in enumerate(AGE_LIMITS):
        if age <= limit:
            return index
    return len(AGE_LIMITS)


class Group:
    def __init__(self):
        self.items = 0
        self.ages = [0] * len(AGES)
        self.oldest = None
        self.newest = None

    def add(self, when, now):
        self.items += 1
        self.ages[bucket(now - when)] += 1
        self.oldest = when if self.oldest is None else min(self.oldest, when)
        self.newest = when if self.newest is None else max(self.newest, when)


def expected_summary(listing, by, now, day_offset=0):
    """[(key, Group)] in the order summary prints them (days in their order,
    "-" last; else most items first), and the total."""
    ordered, total, _ = expected_top(listing, by, now, None, day_offset)
    return ordered, total


def expected_top(listing, by, now, top, day_offset=0):
    """The groups that --top shows in their order, the total and the Group
    of the others: every item with a group not shown, once (None without top)."""
    groups = {}
    total = Group()
    for item in listing:
        total.add(item["quarantine_time"], now)
        for key in keys_of(item, by, day_offset):
            groups.setdefault(key, Group()).add(item["quarantine_time"], now)
    ordered = sorted(((k, g) for k, g in groups.items() if top is None or k != "(others)"),
                     key=lambda pair: (-pair[1].items, pair[0].encode()))[:top]
    if by == "day":
        ordered.sort(key=lambda pair: (pair[0] == "-", pair[0]))
    if top is None:
        return ordered, total, None
    shown = {k for k, _ in ordered}
    others = Group()
    for item in listing:
        if keys_of(item, by, day_offset) - shown:
            others.add(item["quarantine_time"], now)
    return ordered, total, others


def utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def json_object(key, group):
    ends = {}
    for name, when in (("oldest", group.oldest), ("newest", group.newest)):
        ends[name] = when
        ends[name + "_date"] = None if when is None else utc(when)
    return dict({"group": key, "items": group.items, "ages": dict(zip(AGES, group.ages))}, **ends)


def csv_row(key, group):
    return [key, str(group.items)] + [str(n) for n in group.ages] + [
        "" if group.oldest is None else utc(group.oldest), "" if group.newest is None else utc(group.newest)]


def table_row(key, group, day_offset=0):
    def local(when):
        return "-" if when is None else time.strftime("%Y-%m-%d %H:%M", time.gmtime(when + day_offset))
    return [key, str(group.items)] + [str(n) for n in group.ages] + [local(group.oldest), local(group.newest)]


def cells(line):
    """The cells of a table line with where each starts and ends: cells are
    parted by two blanks or more (no key here holds two blanks in a row)."""
    return [(m.group(0), m.start(), m.end()) for m in re.finditer(r"\S+(?: \S+)*", line)]


def table_rows(text):
    """The table's rows as lists of their cells."""
    return [[cell for cell, _, _ in cells(line)] for line in text.splitlines()]


def assert_aligned(test, text):
    """Keys and times start where their titles start, numbers end where
    theirs end (one character is one column in these tables)."""
    lines = text.splitlines()
    titles = cells(lines[0])
    test.assertEqual(len(titles), 9, lines[0])
    for line in lines[1:]:
        row = cells(line)
        test.assertEqual(len(row), 9, line)
        test.assertEqual([start for _, start, _ in row[:1] + row[7:]],
                         [start for _, start, _ in titles[:1] + titles[7:]], line)
        test.assertEqual([end for _, _, end in row[1:7]], [end for _, _, end in titles[1:7]], line)


class Summary(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.now = int(time.time())
        cls.daemon = Daemon(script={"items": awkward_items(cls.now)}, args=["--items", str(SYNTHETIC)]).start()
        listing = run_client(["-j", "list"])
        assert listing.returncode == 0, listing
        cls.listing = [json.loads(line) for line in listing.out.splitlines()]
        assert len(cls.listing) == 5 + 5 + SYNTHETIC, len(cls.listing)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()

    def summary(self, args, env=None):
        result = run_client(["-P", "4"] + list(args), env=env)
        self.assertExit(result, 0)
        self.assertEqual(result.stderr, b"")
        return result

    def test_json_lines_of_every_key(self):
        for by in KEYS:
            with self.subTest(by=by):
                groups, total = expected_summary(self.listing, by, self.now)
                lines = self.summary(["-j", "--by", by, "summary"]).out.splitlines()
                self.assertEqual([json.loads(line) for line in lines],
                                 [json_object(k, g) for k, g in groups] + [json_object(None, total)])
                # A group per key at most, and every bucket filled somewhere.
                self.assertTrue(all(total.ages))

    def test_csv_of_every_key(self):
        for by in KEYS:
            with self.subTest(by=by):
                groups, total = expected_summary(self.listing, by, self.now)
                rows = list(csv.reader(io.StringIO(self.summary(["-m", "--by", by, "summary"]).out)))
                self.assertEqual(rows, [["group", "items"] + AGES + ["oldest", "newest"]] +
                                 [csv_row(k, g) for k, g in groups] + [csv_row("", total)])

    def test_table_of_every_key(self):
        for by in KEYS:
            with self.subTest(by=by):
                groups, total = expected_summary(self.listing, by, self.now)
                text = self.summary(["--by", by, "summary"]).out
                rows = table_rows(text)
                self.assertEqual(rows[0], [by, "items"] + AGES + ["oldest", "newest"])
                self.assertEqual(rows[1:], [table_row(k, g) for k, g in groups] + [table_row("TOTAL", total)])
                assert_aligned(self, text)

    def test_prometheus_of_every_key(self):
        for by in KEYS:
            with self.subTest(by=by):
                groups, total = expected_summary(self.listing, by, self.now)
                samples, _ = parse_exposition(
                    without_run_timing(self.summary(["--prometheus", "--by", by, "summary"]).out))
                label = by.replace("-", "_")
                expected = {("qzqmc_quarantine_items", frozenset()): total.items,
                            ("qzqmc_scrape_success", frozenset()): 1,
                            ("qzqmc_quarantine_oldest_timestamp_seconds", frozenset()): total.oldest,
                            ("qzqmc_quarantine_newest_timestamp_seconds", frozenset()): total.newest}
                expected.update({("qzqmc_quarantine_group_items", frozenset({(label, k)})): g.items
                                 for k, g in groups})
                expected.update({("qzqmc_quarantine_items_by_age", frozenset({("age", age)})): n
                                 for age, n in zip(AGES, total.ages)})
                self.assertEqual(samples, expected)

    def test_top_in_every_layout(self):
        for by, top in (("alert", 3), ("recipient-domain", 2), ("day", 2), ("sender", 10000)):
            with self.subTest(by=by, top=top):
                groups, total, others = expected_top(self.listing, by, self.now, top)
                args = ["--by", by, "--top", str(top), "summary"]
                self.assertEqual(len(groups), min(top, len(expected_summary(self.listing, by, self.now)[0])))
                lines = self.summary(["-j"] + args).out.splitlines()
                self.assertEqual([json.loads(line) for line in lines],
                                 [json_object(k, g) for k, g in groups] +
                                 [dict(json_object("(others)", others), others=True), json_object(None, total)])
                self.assertIn('"group": "(others)", "others": true, ', lines[-2])
                rows = list(csv.reader(io.StringIO(self.summary(["-m"] + args).out)))
                self.assertEqual(rows[1:], [csv_row(k, g) for k, g in groups] +
                                 [csv_row("(others)", others), csv_row("", total)])
                text = self.summary(args).out
                self.assertEqual(table_rows(text)[1:], [table_row(k, g) for k, g in groups] +
                                 [table_row("(others)", others), table_row("TOTAL", total)])
                assert_aligned(self, text)
                samples, _ = parse_exposition(self.summary(["--prometheus"] + args).out)
                label = by.replace("-", "_")
                self.assertEqual({k: v for k, v in samples.items() if k[0] == "qzqmc_quarantine_group_items"},
                                 {("qzqmc_quarantine_group_items", frozenset({(label, k)})): g.items
                                  for k, g in groups + [("(others)", others)]})
                # Each item once: the others and the groups shown hold every item.
                if by in ("day", "sender"):
                    self.assertEqual(others.items + sum(g.items for _, g in groups), total.items)

    def test_days_follow_the_local_zone(self):
        # Nine hours east of UTC, 2010-01-01 starts at 15:00 UTC of the day before.
        for zone, offset in (("UTC0", 0), ("XST-9", 9 * HOUR), ("YST5", -5 * HOUR)):
            with self.subTest(zone=zone):
                groups, total = expected_summary(self.listing, "day", self.now, offset)
                rows = table_rows(self.summary(["--by", "day", "summary"], env={"TZ": zone}).out)
                self.assertEqual(rows[1:], [table_row(k, g, offset) for k, g in groups] +
                                 [table_row("TOTAL", total, offset)])

    def test_calls_in_flight_give_the_same_bytes(self):
        for layout in ([], ["-m"], ["-j"], ["--prometheus"]):
            with self.subTest(layout=layout):
                args = layout + ["--by", "recipient-domain", "summary"]
                one = run_client(["-P", "1"] + args)
                many = run_client(["-P", "8"] + args)
                self.assertExit(one, 0)
                if layout == ["--prometheus"]:  # but for each run's own timing
                    one.stdout, many.stdout = without_run_timing(one.stdout), without_run_timing(many.stdout)
                self.assertEqual((many.returncode, many.stdout, many.stderr), (0, one.stdout, b""))

    def test_german_titles(self):
        for codeset in ("UTF-8", "ISO-8859-1"):
            with self.subTest(codeset=codeset):
                result = run_client(["--by", "sender-domain", "summary"], lang="de_DE." + codeset)
                self.assertExit(result, 0)
                text = result.stdout.decode("utf-8" if codeset == "UTF-8" else "latin-1")
                rows = table_rows(text)
                self.assertEqual(rows[0], ["sender-domain", "Anzahl", "1h", "1d", "7d", "30d", "\u00e4lter",
                                           "\u00e4lteste", "neueste"])
                self.assertEqual(rows[-1][0], "GESAMT")
                # Umlauts take one column in either codeset.
                assert_aligned(self, text)


    def operations_of(self, args):
        """The requests per item of one run, by operation."""
        before = len(self.daemon.requests())
        result = run_client(args)
        self.assertExit(result, 0)
        operations = [r["operation"] for r in self.daemon.requests()[before:]]
        return {op: operations.count(op) for op in ITEM_CALLS}

    def test_only_the_calls_the_groups_need(self):
        items = len(self.listing)
        for by in KEYS:
            with self.subTest(by=by):
                calls = self.operations_of(["-P", "4", "--by", by, "summary"])
                self.assertEqual(calls, {"get-mgt-item": items,
                                         "get-recipients-by-item-id": items if by == "recipient-domain" else 0,
                                         "get-alerts-by-item-id": items if by in ("alert", "alert-type") else 0})

    def test_filters_choose_the_items(self):
        cases = [
            # (filter options, whether an item of the -j list matches them)
            (["--alert", "worm/*"], lambda item: any(fnmatch.fnmatch(a["name"].lower(), "worm/*")
                                                     for a in item["alerts"])),
            (["--newer-than", "1d"], lambda item: self.now - item["quarantine_time"] <= DAY),
            (["--sender", "*@EXAMPLE.com", "--older-than", "30d"],
             lambda item: fnmatch.fnmatch((item["envelope_sender"] or "").lower(), "*@example.com")
             and self.now - item["quarantine_time"] > 30 * DAY),
            (["--alert-type", "nothing-is-this"], lambda item: False),
        ]
        for filters, matches in cases:
            selected = [item for item in self.listing if matches(item)]
            for by in ("sender-domain", "alert"):
                with self.subTest(filters=filters, by=by):
                    groups, total = expected_summary(selected, by, self.now)
                    lines = self.summary(filters + ["-j", "--by", by, "summary"]).out.splitlines()
                    self.assertEqual([json.loads(line) for line in lines],
                                     [json_object(k, g) for k, g in groups] + [json_object(None, total)])

    def test_filters_ask_for_what_they_need_first(self):
        items = len(self.listing)
        # An alert filter needs every item's alerts; the recipients only of the
        # items it selects, for their domains.
        selected = sum(1 for item in self.listing
                       if any(a["name"] == "Worm/Netsky.P" for a in item["alerts"]))
        self.assertGreater(selected, 1)
        calls = self.operations_of(["--alert", "Worm/Netsky.P", "--by", "recipient-domain", "summary"])
        self.assertEqual(calls, {"get-mgt-item": items, "get-alerts-by-item-id": items,
                                 "get-recipients-by-item-id": selected})
        # A filter on the record alone: the items it refuses cost one call.
        young = sum(1 for item in self.listing if self.now - item["quarantine_time"] <= DAY)
        calls = self.operations_of(["--newer-than", "1d", "--by", "alert", "summary"])
        self.assertEqual(calls, {"get-mgt-item": items, "get-alerts-by-item-id": young,
                                 "get-recipients-by-item-id": 0})


class KeysOnATerminal(E2ETestCase):
    def test_csv_escapes_a_keys_controls_on_a_terminal_only(self):
        # -m is for programs: through a pipe a key stays as the daemon gave
        # it (a CSV reader gets the bytes), on a terminal its control
        # characters are escaped, since no program reads it there.
        mark = '\x1b]0;t\x07\x1b[2J"q"\x7f\u009b'
        raw = mark.replace('"', '""').encode()
        escaped = b'\\x1b]0;t\\x07\\x1b[2J""q""\\x7f\\xc2\\x9b'
        item = {"timestamp": "1272701700", "queue_id": "q-1", "sender": "a" + mark + "@x.example",
                "recipients": ["r@x.example"], "alerts": [["Worm/" + mark, "worm", 1]]}
        figures = b'","1","0","0","0","0","1","2010-05-01T08:15:00Z","2010-05-01T08:15:00Z"\n'
        header = b'"group","items","1h","1d","7d","30d","older","oldest","newest"\n'
        total = b'"' + figures
        cases = [
            # (--by, on a terminal, the key as written)
            ("alert", False, b"Worm/" + raw),
            ("alert", True, b"Worm/" + escaped),
            ("sender", False, b"a" + raw + b"@x.example"),
            ("sender", True, b"a" + escaped + b"@x.example"),
        ]
        with Daemon(sample=False, script={"items": [item]}):
            for by, terminal, key in cases:
                with self.subTest(by=by, terminal=terminal):
                    args = ["-m", "--by", by, "summary"]
                    if terminal:
                        status, out, err = run_on_terminal(args, "C.UTF-8")
                    else:
                        r = run_client(args, lang="C.UTF-8")
                        status, out, err = r.returncode, r.stdout, r.stderr
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(out, header + b'"' + key + figures + total)


class EmptyQuarantine(E2ETestCase):
    def test_every_layout_shows_the_total_alone(self):
        zero_total = {"group": None, "items": 0, "ages": dict.fromkeys(AGES, 0), "oldest": None,
                      "oldest_date": None, "newest": None, "newest_date": None}
        with Daemon(sample=False) as d:
            table = run_client(["summary"])
            csv_text = run_client(["-m", "summary"])
            lines = run_client(["-j", "--by", "day", "summary"])
            metrics = run_client(["--prometheus", "summary"])
        for result in (table, csv_text, lines, metrics):
            self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        self.assertEqual(table_rows(table.out)[1:], [["TOTAL", "0", "0", "0", "0", "0", "0", "-", "-"]])
        self.assertEqual(list(csv.reader(io.StringIO(csv_text.out)))[1:], [["", "0", "0", "0", "0", "0", "0", "", ""]])
        self.assertEqual([json.loads(line) for line in lines.out.splitlines()], [zero_total])
        figures = without_run_timing(metrics.out)
        samples, _ = parse_exposition(figures)
        self.assertEqual(samples[("qzqmc_quarantine_items", frozenset())], 0)
        self.assertNotIn("group_items", figures)
        self.assertNotIn("timestamp", figures)
        # One call: the list of IDs, which the daemon answers with "no items".
        self.assertEqual(d.operations().count("get-item-ids"), 4)
        self.assertNotIn("get-mgt-item", d.operations())


class Failures(E2ETestCase):
    def test_a_failed_list_prints_its_message_alone(self):
        with Daemon(script={"get-item-ids": {"kind": "fault", "code": 11}}):
            for layout in ([], ["-m"], ["-j"]):
                with self.subTest(layout=layout):
                    result = run_client(layout + ["summary"])
                    self.assertExit(result, 70)
                    self.assertEqual(result.stdout, b"")
                    self.assertTrue(result.err.startswith("Failed to get item IDs"), result.err)
            result = run_client(["--prometheus", "summary"])
            self.assertExit(result, 70)
            samples, _ = parse_exposition(without_run_timing(result.out))
            self.assertEqual(samples, {("qzqmc_scrape_success", frozenset()): 0})

    def test_daemon_gone_midway_prints_no_summary(self):
        for args in (["summary"], ["-P", "8", "-j", "summary"], ["--prometheus", "summary"]):
            with self.subTest(args=args):
                with Daemon(args=["--items", "60", "--stop-after", "40"]):
                    result = run_client(args)
                self.assertExit(result, 5)
                self.assertIn("Failed to connect to qzqmd", result.err)
                if "--prometheus" in args:
                    samples, _ = parse_exposition(without_run_timing(result.out))
                    self.assertEqual(samples, {("qzqmc_scrape_success", frozenset()): 0})
                else:
                    self.assertEqual(result.stdout, b"")

    def test_an_item_that_cannot_be_read_is_passed_over(self):
        # The third item is gone by the time it is asked for; the fourth's
        # alerts cannot be read, which only groups by alerts need.
        script = {"get-mgt-item": [{"kind": "normal"}, {"kind": "normal"}, {"kind": "fault", "code": 8}],
                  "get-alerts-by-item-id": [{"kind": "normal"}, {"kind": "normal"}, {"kind": "fault", "code": 11}]}
        for by, total, err in (("sender", 4, ""), ("alert", 3, "Failed to receive alerts\n")):
            with self.subTest(by=by):
                with Daemon(script=script):
                    result = run_client(["-j", "--by", by, "summary"])
                self.assertExit(result, 0)
                self.assertEqual(result.err, err)
                self.assertEqual(json.loads(result.out.splitlines()[-1])["items"], total)


class UsageErrors(E2ETestCase):
    def test_refused_before_the_daemon_is_contacted(self):
        cases = [
            (["--by", "domain", "summary"],
             "Invalid value 'domain' for option '--by': alert, alert-type, sender, sender-domain, "
             "recipient-domain or day is expected.\nTry '%s --help' for the list of available options.\n"),
            (["--by=Alert", "summary"],
             "Invalid value 'Alert' for option '--by': alert, alert-type, sender, sender-domain, "
             "recipient-domain or day is expected.\nTry '%s --help' for the list of available options.\n"),
            (["--by", "sender", "list"],
             "Option '--by' cannot be used with the command 'list'.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--by", "day", "count"],
             "Option '--by' cannot be used with the command 'count'.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--prometheus"],
             "Option '--prometheus' cannot be used with the command 'list'.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--prometheus", "search", "alert_type=worm"],
             "Option '--prometheus' cannot be used with the command 'search'.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--prometheus", "-j", "count"],
             "Options '--prometheus' and '-j' cannot be used together.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["-m", "--prometheus", "summary"],
             "Options '--prometheus' and '-m' cannot be used together.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--by"], None),
            (["--top", "0", "summary"],
             "Invalid value '0' for option '--top': a number from 1 to 10000 is expected.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--top", "10001", "summary"],
             "Invalid value '10001' for option '--top': a number from 1 to 10000 is expected.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--top=-5", "summary"],
             "Invalid value '-5' for option '--top': a number from 1 to 10000 is expected.\n"
             "Try '%s --help' for the list of available options.\n"),
            (["--top", "5", "count"],
             "Option '--top' cannot be used with the command 'count'.\n"
             "Try '%s --help' for the list of available options.\n"),
        ]
        with Daemon() as d:
            for args, message in cases:
                with self.subTest(args=args):
                    result = run_client(args)
                    self.assertExit(result, 64)
                    self.assertEqual(result.stdout, b"")
                    if message:
                        self.assertEqual(result.err, message % client_bin())
                    else:
                        self.assertIn("'--by'", result.err)
            self.assertEqual(d.operations(), [])

    def test_summary_takes_no_argument(self):
        with Daemon() as d:
            result = run_client(["summary", "extra"])
        self.assertExit(result, 70)
        self.assertEqual(result.err, "Too many arguments\n")
        self.assertEqual(d.operations(), ["contact-server"])


if __name__ == "__main__":
    unittest.main()
