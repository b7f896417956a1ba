"""check as a monitoring plugin against the development daemon: every range
form of the Monitoring Plugins development guidelines against counts on
both sides of its ends, critical over warning, the age of the oldest item,
the filter options named in the line; the performance data read by a strict
reader of the guidelines' grammar written here; UNKNOWN (status 3) with the
client's message as the reason for a daemon that is down, a failed call, an
unreadable item and every usage error of check."""

import re
import time
import unittest

from harness import Daemon, E2ETestCase, run_client
from test_display import item

OK, WARNING, CRITICAL, UNKNOWN = 0, 1, 2, 3
STATE_WORDS = {OK: "OK", WARNING: "WARNING", CRITICAL: "CRITICAL", UNKNOWN: "UNKNOWN"}

# The guidelines' performance data: 'label'=value[UOM];[warn];[crit];[min];[max],
# blank-separated; a label in single quotes when it holds blanks, '=' or a quote
# ('' for a quote); warn and crit in the range format; the trailing fields may
# be left out, each with its semicolon.
NUMBER = r"-?[0-9]+(?:\.[0-9]+)?"
RANGE = r"@?(?:(?:~|%s)?:)?(?:%s)?" % (NUMBER, NUMBER)
UOM = r"(?:s|ms|us|%|B|KB|MB|TB|c)?"
LABEL = r"(?:'(?:[^'=]|'')+'|[^'= ]+)"
PERF_ITEM = re.compile(r"(?P<label>%s)=(?P<value>%s)(?P<uom>%s)"
                       r"(?:;(?P<warn>%s)(?:;(?P<crit>%s)(?:;(?P<min>(?:%s)?)(?:;(?P<max>(?:%s)?))?)?)?)?"
                       % (LABEL, NUMBER, UOM, RANGE, RANGE, NUMBER, NUMBER))
LINE = re.compile(r"QZQMC (OK|WARNING|CRITICAL|UNKNOWN) - ([^|\n]*?)(?: \| ([^|\n]*))?\n")


def performance_data(text):
    """The items of performance data text, {label: fields}, refusing anything
    the grammar does not allow."""
    items = {}
    for part in text.split(" "):
        match = PERF_ITEM.fullmatch(part)
        if not match:
            raise AssertionError("not performance data of the guidelines: %r" % part)
        items[match.group("label")] = match.groupdict()
    return items


def plugin_output(result):
    """(state word, text, performance data or None) of a plugin's one line."""
    match = LINE.fullmatch(result.out)
    if not match:
        raise AssertionError("not one plugin line: %r" % result)
    state, text, perf = match.groups()
    return state, text, performance_data(perf) if perf is not None else None


class CheckTest(E2ETestCase):
    def assertPlugin(self, result, status):
        """The line's state word and the exit status agree with status: (text, performance data)."""
        state, text, perf = plugin_output(result)
        self.assertEqual((result.returncode, state), (status, STATE_WORDS[status]), result)
        return text, perf

    def test_ranges_counts_and_statuses(self):
        # (items, options, status, warn and crit as the performance data carry them)
        cases = [
            (5, [], OK, ("", "")),
            (5, ["--warning", "5"], OK, ("5", "")),
            (5, ["--warning", "4"], WARNING, ("4", "")),
            (0, ["--warning", "4"], OK, ("4", "")),
            (5, ["--warning", "5:"], OK, ("5:", "")),
            (5, ["--warning", "6:"], WARNING, ("6:", "")),
            (0, ["--critical", "1:"], CRITICAL, ("", "1:")),
            (5, ["--warning", "~:5"], OK, ("~:5", "")),
            (5, ["--warning", "~:4"], WARNING, ("~:4", "")),
            (5, ["--warning", "5:9"], OK, ("5:9", "")),
            (5, ["--warning", "6:9"], WARNING, ("6:9", "")),
            (5, ["--warning", "1:4"], WARNING, ("1:4", "")),
            (5, ["--warning", "@5:9"], WARNING, ("@5:9", "")),
            (5, ["--warning", "@1:5"], WARNING, ("@1:5", "")),
            (5, ["--warning", "@6:9"], OK, ("@6:9", "")),
            (5, ["--warning", "@5"], WARNING, ("@5", "")),
            (5, ["--warning", "@~:4"], OK, ("@~:4", "")),
            (5, ["--warning", "-9:-1"], WARNING, ("-9:-1", "")),
            (5, ["--warning", "~:"], OK, ("~:", "")),
            # Critical wins over warning; each alone where the other holds.
            (5, ["--warning", "2", "--critical", "4"], CRITICAL, ("2", "4")),
            (5, ["--warning", "2", "--critical", "9"], WARNING, ("2", "9")),
            (5, ["--warning", "9", "--critical", "2"], CRITICAL, ("9", "2")),
            (5, ["--warning", "500", "--critical", "2000"], OK, ("500", "2000")),
        ]
        for items, options, status, (warn, crit) in cases:
            with self.subTest(items=items, options=options):
                with Daemon(sample=False, script={"items": [item(n) for n in range(1, items + 1)]}) as d:
                    result = run_client(options + ["check"])
                text, perf = self.assertPlugin(result, status)
                self.assertEqual(result.err, "")
                self.assertEqual(text, "%d items in quarantine" % items)
                self.assertEqual(perf, {"items": {"label": "items", "value": str(items), "uom": "", "warn": warn,
                                                  "crit": crit, "min": "0", "max": ""}})
                # Without filters: the one count call.
                self.assertEqual(d.operations(), ["contact-server", "get-item-count"])

    def test_the_example_of_the_manual(self):
        with Daemon(sample=False, args=["--items", "123"]):
            result = run_client(["--warning", "500", "--critical", "2000", "check"])
        self.assertEqual((result.returncode, result.out), (0, "QZQMC OK - 123 items in quarantine | "
                                                              "items=123;500;2000;0;\n"))

    def test_the_oldest_item_and_the_filters(self):
        now = int(time.time())
        items = [item(1, timestamp=now - 7200, alerts=[["Worm/Netsky.P", "worm", 1]]),
                 item(2, timestamp=now - 600, alerts=[["Worm/Netsky.P", "worm", 1]]),
                 item(3, timestamp=now - 30 * 86400, alerts=[["Eicar-Test-Signature", "virus", 1]])]
        # (options, status, the line's text without the age, oldest's warn and crit, the oldest's age)
        cases = [
            (["--alert", "Worm/*", "--warning-oldest", "1h"], WARNING,
             "2 items in quarantine matching --alert 'Worm/*'", ("3600", ""), 7200),
            (["--alert", "Worm/*", "--warning-oldest", "1h", "--critical-oldest", "3h"], WARNING,
             "2 items in quarantine matching --alert 'Worm/*'", ("3600", "10800"), 7200),
            (["--warning-oldest", "7d", "--critical-oldest", "4w"], CRITICAL, "3 items in quarantine",
             ("604800", "2419200"), 30 * 86400),
            (["--newer-than", "1h", "--critical", "@1:", "--critical-oldest", "2h"], CRITICAL,
             "1 items in quarantine matching --newer-than 1h", ("", "7200"), 600),
            (["--alert", "Nothing*", "--warning-oldest", "1s"], OK,
             "0 items in quarantine matching --alert 'Nothing*'", ("1", ""), 0),
        ]
        for options, status, text, (warn, crit), age in cases:
            with self.subTest(options=options):
                with Daemon(sample=False, script={"items": items}):
                    result = run_client(options + ["check"])
                shown, perf = self.assertPlugin(result, status)
                self.assertEqual(result.err, "")
                match = re.fullmatch(re.escape(text) + r", the oldest quarantined ([0-9]+) s ago", shown)
                self.assertTrue(match, shown)
                oldest = perf["oldest"]
                self.assertEqual((oldest["uom"], oldest["warn"], oldest["crit"], oldest["min"], oldest["max"]),
                                 ("s", warn, crit, "0", ""))
                # Measured once, within the seconds the run may have taken.
                self.assertEqual(match.group(1), oldest["value"])
                self.assertGreaterEqual(int(oldest["value"]), age)
                self.assertLess(int(oldest["value"]), age + 60)
                self.assertEqual(perf["items"]["value"], text.split()[0])

    def test_a_pipe_in_a_filter_never_starts_the_performance_data(self):
        with Daemon(sample=False, script={"items": [item(1, subject="a|b")]}):
            result = run_client(["--subject", "a|b", "check"])
        text, perf = self.assertPlugin(result, OK)
        self.assertTrue(text.startswith("1 items in quarantine matching --subject 'a/b', "), text)
        self.assertEqual(perf["items"]["value"], "1")

    def assertUnknown(self, result, reason_start):
        """UNKNOWN with the first line of the client's message on standard
        error as its reason, and no performance data."""
        text, perf = self.assertPlugin(result, UNKNOWN)
        self.assertIsNone(perf)
        self.assertTrue(result.err, result)
        self.assertEqual(text, result.err.splitlines()[0])
        self.assertTrue(text.startswith(reason_start), text)

    def test_unknown_when_the_count_cannot_be_had(self):
        # No daemon on the socket.
        self.assertUnknown(run_client(["--warning", "5", "check"]), "The quarantine manager 'qzqmd' is not running")
        with Daemon(script={"get-item-count": [{"kind": "fault", "code": 11}]}):
            result = run_client(["--warning", "5", "check"])
        self.assertUnknown(result, "Failed to count the quarantine items")
        with Daemon(script={"get-item-ids": [{"kind": "fault", "code": 11}]}):
            result = run_client(["--alert", "*", "check"])
        self.assertUnknown(result, "Failed to get item IDs (")
        script = {"items": [item(1), item(2), item(3)],
                  "get-mgt-item": [{"kind": "normal"}, {"kind": "fault", "code": 11}, {"kind": "normal"}]}
        with Daemon(sample=False, script=script):
            result = run_client(["--warning-oldest", "1d", "check"])
        self.assertUnknown(result, "Failed to receive quarantine object 2 (")

    def test_unknown_for_a_usage_error_of_check(self):
        cases = [
            (["--warning", ""], "Invalid range '' for option '--warning'"),
            (["--warning", "abc"], "Invalid range 'abc' for option '--warning'"),
            (["--critical", "5:1"], "Invalid range '5:1' for option '--critical'"),
            (["--warning", "1.5"], "Invalid range '1.5' for option '--warning'"),
            (["--warning", "@"], "Invalid range '@' for option '--warning'"),
            (["--warning", "~"], "Invalid range '~' for option '--warning'"),
            (["--warning", "1:2:3"], "Invalid range '1:2:3' for option '--warning'"),
            (["--warning", " 5"], "Invalid range ' 5' for option '--warning'"),
            (["--warning", "+5"], "Invalid range '+5' for option '--warning'"),
            (["--warning", "~5:"], "Invalid range '~5:' for option '--warning'"),
            (["--warning-oldest", "1x"], "Invalid age '1x' for option '--warning-oldest'"),
            (["--no-such-option"], "Unrecognized option '--no-such-option'"),
            (["-j"], "Option '-j' cannot be used with the command 'check'"),
            (["--by", "day"], "Option '--by' cannot be used with the command 'check'"),
            (["--prometheus"], "Option '--prometheus' cannot be used with the command 'check'"),
        ]
        for options, reason in cases:
            with self.subTest(options=options):
                self.assertUnknown(run_client(options + ["check"]), reason)
        with Daemon():
            self.assertUnknown(run_client(["check", "extra"]), "Too many arguments")
        # The thresholds are check's alone; other commands keep their usage status.
        for command in ("count", "list", "summary"):
            with self.subTest(command=command):
                result = run_client(["--warning", "5", command])
                self.assertEqual((result.returncode, result.out), (64, ""), result)
                self.assertIn("Option '--warning' cannot be used with the command '%s'" % command, result.err)


if __name__ == "__main__":
    unittest.main()
