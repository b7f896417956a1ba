"""`delete date:` end to end: the instants the daemon receives as time-a and
time-b for each form of date argument, read in a zone with daylight
saving, and the messages and exit statuses of failures. The daemon takes
seconds since 1970 as unsigned 32-bit numbers: nothing before 1970 or after
2106-02-07 06:28:15 UTC, no period that ends before it starts and no time
the clocks skip is sent."""

import datetime
import unittest
import zoneinfo

from harness import Daemon, E2ETestCase, SharedDaemonTestCase, run_client

ZONE = "Europe/Berlin"
BERLIN = zoneinfo.ZoneInfo(ZONE)
DAY = 86400


def local(*fields):
    """Seconds since 1970 UTC of a Berlin wall-clock time."""
    return int(datetime.datetime(*fields, tzinfo=BERLIN).timestamp())


def wire(seconds):
    """An instant as the number sent to the daemon."""
    assert 0 <= seconds <= UINT32_MAX
    return seconds


UINT32_MAX = (1 << 32) - 1
PARSE_FAILS = None

# (command arguments after "delete", expected (time-a, time-b) or PARSE_FAILS)
CASES = [
    (["date:2010-05-01"], (local(2010, 5, 1), local(2010, 5, 2))),
    (["date:2010-5-1"], (local(2010, 5, 1), local(2010, 5, 2))),
    (["date:2010-05-01T14:30:00"], (local(2010, 5, 1, 14, 30), local(2010, 5, 1, 14, 30))),
    (["date:2010-05-01/2010-05-03"], (local(2010, 5, 1), local(2010, 5, 3))),
    (["date:2010-05-01T08:00:00/2010-05-01T17:00:00"],
     (local(2010, 5, 1, 8), local(2010, 5, 1, 17))),
    (["DATE:2010-05-01"], (local(2010, 5, 1), local(2010, 5, 2))),
    (["DaTe:2010-05-01"], (local(2010, 5, 1), local(2010, 5, 2))),
    # The argument is read whole: nothing may come around or after the date
    # and time, and only a capital T introduces the time.
    (["date:2010-05-01 14:30:00"], PARSE_FAILS),
    (["date:2010-05-01t14:30:00"], PARSE_FAILS),
    (["date:2010-05-01xyz"], PARSE_FAILS),
    (["date:2010-05-01;T23:59:59"], PARSE_FAILS),
    (["date:2010-05-01T14:30:00Z"], PARSE_FAILS),
    (["date: 2010-05-01"], PARSE_FAILS),
    (["date:2010-05-01Tnoon"], PARSE_FAILS),
    (["date:"], PARSE_FAILS),
    # A day runs from midnight to the next midnight: 23 hours on the day the
    # clocks go forward (82800 s), 25 hours on the day they go back (90000 s).
    (["date:2010-03-28"], (local(2010, 3, 28), local(2010, 3, 28) + 82800)),
    (["date:2010-10-31"], (local(2010, 10, 31), local(2010, 10, 31) + 90000)),
    (["date:2010-12-31"], (local(2010, 12, 31), local(2011, 1, 1))),
    (["date:2010-02-29"], PARSE_FAILS),
    (["date:2012-02-29"], (local(2012, 2, 29), local(2012, 3, 1))),
    (["date:2000-02-29"], (local(2000, 2, 29), local(2000, 3, 1))),
    (["date:1900-02-29"], PARSE_FAILS),
    (["date:2010-04-31"], PARSE_FAILS),
    (["date:2010-13-01"], PARSE_FAILS),
    (["date:2010-00-10"], PARSE_FAILS),
    (["date:2010-05-01T24:00:00"], PARSE_FAILS),
    (["date:2010-05-01T10:60:00"], PARSE_FAILS),
    (["date:2010-05-01T23:59:60"], (local(2010, 5, 2), local(2010, 5, 2))),
    # The end must not lie before the start.
    (["date:2010-05-01/2010-04-01"], PARSE_FAILS),
    (["date:2010-05-01T10:00:00/2010-05-01T09:59:59"], PARSE_FAILS),
    (["date:2010-05-01T10:00:00/2010-05-01T10:00:00"], (local(2010, 5, 1, 10),) * 2),
    (["date:2010-05-01/garbage"], PARSE_FAILS),
    (["date:2010-05-01/2010-05-02/x"], PARSE_FAILS),
    (["date:2010-05-01/2010-05-02xyz"], PARSE_FAILS),
    # The range: from the first second of 1970 UTC (01:00 in Berlin) to the
    # last an unsigned 32-bit count holds.
    (["date:1969-07-20T22:17:40"], PARSE_FAILS),
    (["date:1960-01-01/2010-05-02"], PARSE_FAILS),
    (["date:1970-01-01T00:59:59"], PARSE_FAILS),
    (["date:1970-01-01"], PARSE_FAILS),
    (["date:1970-01-01T01:00:00/2106-02-07T07:28:15"], (0, UINT32_MAX)),
    (["date:2038-01-19"], (local(2038, 1, 19), local(2038, 1, 19) + DAY)),
    (["date:2106-02-06"], (local(2106, 2, 6), local(2106, 2, 7))),
    (["date:2106-02-07T07:28:16"], PARSE_FAILS),
    (["date:2106-02-07"], PARSE_FAILS),
    # A time the clocks skip does not exist; one they pass twice is its
    # first pass.
    (["date:2010-03-28T02:30:00"], PARSE_FAILS),
    (["date:2010-03-28T01:59:59/2010-03-28T03:00:00"], (local(2010, 3, 28, 1, 59, 59), local(2010, 3, 28, 3))),
    (["date:2010-10-31T02:30:00"], (local(2010, 10, 31, 2, 30),) * 2),
    (["date:2010-10-31T03:30:00/2010-10-31T02:30:00"], PARSE_FAILS),
]

# In UTC the range begins exactly with 1970.
UTC_CASES = [
    (["date:1969-12-31T23:59:59"], PARSE_FAILS),
    (["date:1970-01-01T00:00:00"], (0, 0)),
    (["date:1970-01-01"], (0, DAY)),
    (["date:2106-02-07T06:28:15"], (UINT32_MAX, UINT32_MAX)),
    (["date:2106-02-07T06:28:16"], PARSE_FAILS),
]


def parse_failure_text(date_text):
    return ("Failed to parse date or time specification '%s'\n"
            "Accepted forms: date:YYYY-MM-DD, date:YYYY-MM-DDThh:mm:ss, date:START/END "
            "(local time from 1970 to 2106, START not after END)\n" % date_text)


class DeleteByDate(SharedDaemonTestCase):
    def run_delete(self, args, zone):
        result, sent = self.run_recorded(["delete"] + args, env={"TZ": zone})
        spans = [r for r in sent if r["operation"] == "delete-item-time-span"]
        return result, spans

    def test_each_date_argument(self):
        cases = [(ZONE, args, expected) for args, expected in CASES]
        cases += [("UTC", args, expected) for args, expected in UTC_CASES]
        for zone, args, expected in cases:
            with self.subTest(args=args, zone=zone):
                result, spans = self.run_delete(args, zone)
                date_text = args[0][len("date:"):]
                if expected is PARSE_FAILS:
                    self.assertExit(result, 70)
                    self.assertEqual(result.err, parse_failure_text(date_text))
                    self.assertEqual(spans, [], "nothing may be sent for a bad date argument")
                    continue
                self.assertExit(result, 0)
                self.assertEqual(result.stdout + result.stderr, b"")
                self.assertEqual(len(spans), 1)
                children = spans[0]["children"]
                self.assertEqual((children["time-a"], children["time-b"]),
                                 (str(wire(expected[0])), str(wire(expected[1]))))
                self.assertEqual(spans[0]["child_order"], ["time-a", "time-b"])


class DeleteByDateFaults(E2ETestCase):
    # (fault code the daemon answers with, message expected on standard error)
    FAULTS = [
        (11, "Failed to delete emails by date or time specification '2010-05-01' (11)\n"),
        (31, "Failed to delete emails by date or time specification '2010-05-01' (31)\n"),
        # The dispatcher tells a parse failure only by its code.
        (15, parse_failure_text("2010-05-01")),
    ]

    def test_daemon_fault_is_reported_with_its_code(self):
        for code, message in self.FAULTS:
            with self.subTest(code=code):
                script = {"delete-item-time-span": [{"kind": "fault", "code": code}]}
                with Daemon(script=script) as daemon:
                    result = run_client(["delete", "date:2010-05-01"], env={"TZ": ZONE})
                self.assertExit(result, 70)
                self.assertEqual(result.err, message)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(daemon.operations(), ["contact-server", "delete-item-time-span"])
                daemon.cleanup()

    def test_whole_day_deletes_the_items_of_that_day(self):
        # The sample holds two items on 2010-05-01 (UTC 08:15 and 14:30).
        with Daemon() as daemon:
            before = run_client(["count"])
            result = run_client(["delete", "date:2010-05-01"], env={"TZ": "UTC"})
            after = run_client(["count"])
        daemon.cleanup()
        self.assertExit(result, 0)
        self.assertEqual(int(before.out) - int(after.out), 2, (before, after))


if __name__ == "__main__":
    unittest.main()
