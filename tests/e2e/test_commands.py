"""The commands end to end against the development daemon: which requests
each one sends and in what order, where it stops, what it prints on which
stream, and its exit status. One class per command, each with a table."""

import unittest

import harness
from harness import Daemon, E2ETestCase, run_client, run_client_german

PROMPT = ("You are trying to deliver emails that might contain malware!\n"
          "Do you really wish to continue? [y/N] ")


DATE_FORMS = ("Accepted forms: date:YYYY-MM-DD, date:YYYY-MM-DDThh:mm:ss, date:START/END "
              "(local time from 1970 to 2106, START not after END)\n")


def invalid_id(text):
    return ("Invalid ID '%s' specified.\nPlease specify either an ID (e.g. 123) or a Queue-ID "
            "(e.g. 16358-mHMeQX).\nYou can use the command 'list' to get a list of quarantined "
            "emails.\n" % text)


def missing_argument():
    return ("Missing argument.\nTry %s --help for the list of known arguments.\n"
            % harness.client_bin())


def cond(operation, kind, value):
    return (operation, {"cond-type": str(kind), "value": value})


class CommandTestCase(E2ETestCase):
    """Runs the client against a daemon and returns what it sent after the handshake."""

    def run_with(self, args, daemon, stdin=None, **kwargs):
        before = len(daemon.requests())
        r = run_client(args, stdin=stdin, **kwargs)
        sent = daemon.requests()[before:]
        self.assertTrue(sent and sent[0]["operation"] == "contact-server", (r, sent))
        return r, sent[1:]

    def check_table(self, cases, script=None, sample=True):
        """cases: (arguments, stdin, stdout, stderr, status, requests) where
        requests lists (operation, children subset) after the handshake."""
        for args, stdin, out, err, status, requests in cases:
            with self.subTest(args=args, stdin=stdin):
                with Daemon(sample=sample, script=script) as d:
                    r, sent = self.run_with(args, d, stdin=stdin)
                self.assertEqual(r.out, out)
                self.assertEqual(r.err, err)
                self.assertExit(r, status)
                self.assertEqual(len(sent), len(requests), [q["operation"] for q in sent])
                for got, (operation, children) in zip(sent, requests):
                    self.assertEqual(got["operation"], operation)
                    for name, value in children.items():
                        self.assertEqual(got["children"].get(name), value, (operation, name))


class Count(CommandTestCase):
    def test_count(self):
        self.check_table([
            (["count"], None, "5\n", "", 0, [("get-item-count", {})]),
            (["count", "5"], None, "", "Too many arguments\n", 70, []),
        ])

    def test_count_failing(self):
        self.check_table([(["count"], None, "", "", 70, [("get-item-count", {})])],
                         script={"get-item-count": {"kind": "fault", "code": 11}})

    def test_count_empty(self):
        self.check_table([(["count"], None, "0\n", "", 0, [("get-item-count", {})])], sample=False)


class TooManyArguments(CommandTestCase):
    def test_each_command_refuses_what_it_would_ignore(self):
        # Only the handshake reaches the daemon: nothing is listed, searched,
        # counted or deleted.
        refused = "Too many arguments\n"
        self.check_table([
            (["list", "extra"], None, "", refused, 70, []),
            # Options end at the command word; the hint gives them before it.
            (["list", "-m"], None, "", refused + options_first("-m list"), 70, []),
            (["count", "5"], None, "", refused, 70, []),
            (["search", "alert_type=worm", "alert_name=Worm/Netsky*"], None, "", refused, 70, []),
            (["delete", "all", "5"], None, "", refused, 70, []),
            (["delete", "All", "all"], None, "", refused, 70, []),
            (["delete", "date:2010-05-01", "5"], None, "", refused, 70, []),
            (["delete", "date:2010-05-01/2010-05-02", "17"], None, "", refused, 70, []),
            (["-f", "deliver", "1", "2", "3"], None,
             "".join("Initiated delivery of email with ID %d\n" % n for n in (1, 2, 3)), "", 0,
             [cond("deliver-mail", 1, str(n)) for n in (1, 2, 3)]),
        ])


def options_first(line):
    return "Options go before the command: %s %s\n" % (harness.client_bin(), line)


class OptionsAfterTheCommand(CommandTestCase):
    def test_the_hint_gives_the_options_before_the_command(self):
        # An option after the command: "Too many arguments", status 70, and
        # the command line rebuilt with the options (each with its value)
        # before the command word; nothing reaches the daemon but the handshake.
        refused = "Too many arguments\n"
        self.check_table([
            (["summary", "--by", "day"], None, "", refused + options_first("--by day summary"), 70, []),
            (["-j", "summary", "--by", "day", "-q"], None, "",
             refused + options_first("-j --by day -q summary"), 70, []),
            (["search", "alert_type=worm", "-P", "8", "--by=day", "-kP4"], None, "",
             refused + options_first("-P 8 --by=day -kP4 search alert_type=worm"), 70, []),
            (["count", "--sender", "a b*"], None, "", refused + options_first("--sender 'a b*' count"), 70, []),
            (["delete", "all", "-f"], None, "", refused + options_first("-f delete all"), 70, []),
            (["-q", "--", "count", "-m"], None, "", refused + options_first("-q -m -- count"), 70, []),
            # A value as typed, quoted for the shell (escaped only on a terminal, as in every message).
            (["count", "--subject", "x\x1b]52;c;eA==\x07"], None, "",
             refused + options_first("--subject 'x\x1b]52;c;eA==\x07' count"), 70, []),
            # "-" alone and an argument that is no option give no hint.
            (["count", "-"], None, "", refused, 70, []),
            (["summary", "day"], None, "", refused, 70, []),
        ])

    def test_the_hint_in_german(self):
        with Daemon():
            r = run_client_german(["summary", "--by", "day"])
        self.assertEqual(r.err, "Zu viele Argumente\nOptionen stehen vor dem Befehl: %s --by day summary\n"
                         % harness.client_bin())
        self.assertExit(r, 70)


class Delete(CommandTestCase):
    def test_ids(self):
        no_such = "No such quarantine item"
        self.check_table([
            (["delete"], None, "", missing_argument(), 70, []),
            (["delete", "5", "abc", "7"], None, "Deleted quarantine object 5\n", invalid_id("abc"), 70,
             [cond("delete-item-by-cond", 1, "5")]),
            (["delete", "16358-mHMeQX", "2"], None,
             "Deleted quarantine object 16358-mHMeQX\nDeleted quarantine object 2\n", "", 0,
             [cond("delete-item-by-cond", 2, "16358-mHMeQX"), cond("delete-item-by-cond", 1, "2")]),
            (["delete", "+12"], None, "",
             "Failed to delete the email with queue ID +12 (%s)\n" % no_such, 70,
             [cond("delete-item-by-cond", 1, "+12")]),
            (["delete", "1", "99", "2"], None, "Deleted quarantine object 1\n",
             "Failed to delete the email with queue ID 99 (%s)\n" % no_such, 70,
             [cond("delete-item-by-cond", 1, "1"), cond("delete-item-by-cond", 1, "99")]),
            (["delete", "12abc"], None, "", invalid_id("12abc"), 70, []),
            (["delete", "4.5"], None, "", invalid_id("4.5"), 70, []),
            (["delete", "1234567890123456789012345"], None, "", invalid_id("1234567890123456789012345"), 70, []),
            (["delete", ""], None, "", invalid_id(""), 70, []),
            (["delete", "3", "all"], None, "Deleted quarantine object 3\n", invalid_id("all"), 70,
             [cond("delete-item-by-cond", 1, "3")]),
        ])

    def test_all(self):
        done = "Deleted all quarantine objects\n"
        self.check_table([
            (["delete", "all"], None, done, "", 0, [("delete-all", {})]),
            (["delete", "ALL"], None, done, "", 0, [("delete-all", {})]),
        ])

    def test_all_failing_ends_with_70(self):
        self.check_table([
            (["delete", "all"], None, "", "Failed to delete all quarantine objects (Database error)\n", 70,
             [("delete-all", {})]),
        ], script={"delete-all": {"kind": "fault", "code": 11}})

    def test_date(self):
        may_first = 1272672000  # 2010-05-01 00:00:00 UTC; the harness runs with TZ=UTC
        self.check_table([
            (["delete", "date:2010-05-01"], None, "", "", 0,
             [("delete-item-time-span", {"time-a": str(may_first), "time-b": str(may_first + 86400)})]),
            (["delete", "DATE:2010-05-01T14:30:00"], None, "", "", 0,
             [("delete-item-time-span", {"time-a": str(may_first + 52200), "time-b": str(may_first + 52200)})]),
            (["delete", "date:2010-05-01Tnoon"], None, "",
             "Failed to parse date or time specification '2010-05-01Tnoon'\n" + DATE_FORMS, 70, []),
            (["delete", "date:"], None, "", "Failed to parse date or time specification ''\n" + DATE_FORMS, 70, []),
            # Only the first argument can be a date: later it is a queue ID.
            (["delete", "1", "date:2010-05-01"], None, "Deleted quarantine object 1\n",
             "Failed to delete the email with queue ID date:2010-05-01 (No such quarantine item)\n", 70,
             [cond("delete-item-by-cond", 1, "1"), cond("delete-item-by-cond", 2, "date:2010-05-01")]),
        ])

    def test_date_failing(self):
        self.check_table([
            (["delete", "date:2010-05-01"], None, "",
             "Failed to delete emails by date or time specification '2010-05-01' (11)\n", 70,
             [("delete-item-time-span", {})]),
        ], script={"delete-item-time-span": {"kind": "fault", "code": 11}})


class Reprocess(CommandTestCase):
    def test_reprocess(self):
        self.check_table([
            (["reprocess"], None, "", missing_argument(), 70, []),
            (["reprocess", "1", "16402-aZq8Rt"], None, "", "", 0,
             [cond("restore-file", 1, "1"), cond("restore-file", 2, "16402-aZq8Rt")]),
            (["reprocess", "99", "1"], None, "",
             "Failed to reprocess the email with ID 99 (No such quarantine item)\n", 70,
             [cond("restore-file", 1, "99")]),
            (["reprocess", "x1"], None, "", invalid_id("x1"), 70, []),
        ])

    def test_error_texts(self):
        # The text of each result code; codes without a text of their own read "Unknown Error".
        cases = [(8, "No such quarantine item"), (24, "Failed to restore quarantine item"),
                 (29, "Delivery of the email with ID  failed ()"), (36, "Unknown Error"),
                 (37, "Unexpected database result"), (99, "Unknown Error"), ("SOAP-ENV:Server", "Unknown Error")]
        for code, text in cases:
            with self.subTest(code=code):
                self.check_table([
                    (["reprocess", "2"], None, "", "Failed to reprocess the email with ID 2 (%s)\n" % text, 70,
                     [cond("restore-file", 1, "2")]),
                ], script={"restore-file": {"kind": "fault", "code": code}})


class Deliver(CommandTestCase):
    def test_answers(self):
        done = "Initiated delivery of email with ID 1\n"
        deliver = [cond("deliver-mail", 1, "1")]
        self.check_table([
            (["deliver", "1"], "y\n", PROMPT + done, "", 0, deliver),
            (["deliver", "1"], "Y\n", PROMPT + done, "", 0, deliver),
            (["deliver", "1"], "yes, sure\n", PROMPT + done, "", 0, deliver),
            (["deliver", "1"], "n\n", PROMPT, "", 0, []),
            (["deliver", "1"], "N\n", PROMPT, "", 0, []),
            (["deliver", "1"], "\n", PROMPT, "", 0, []),
            (["deliver", "1"], "", PROMPT, "", 0, []),
            (["deliver", "1"], "x\ny\n", PROMPT + "\n" + PROMPT + done, "", 0, deliver),
            (["deliver", "1"], "maybe\n\n", PROMPT + "\n" + PROMPT, "", 0, []),
            (["deliver", "1"], "x", PROMPT + "\n" + PROMPT, "", 0, []),
        ])

    def test_ids(self):
        self.check_table([
            (["deliver"], "y\n", "", missing_argument(), 70, []),
            (["deliver", "abc"], "y\n", PROMPT, invalid_id("abc"), 70, []),
            (["-f", "deliver", "1", "16402-aZq8Rt"], "",
             "Initiated delivery of email with ID 1\nInitiated delivery of email with ID 16402-aZq8Rt\n", "", 0,
             [cond("deliver-mail", 1, "1"), cond("deliver-mail", 2, "16402-aZq8Rt")]),
            (["-f", "deliver", "2", "99", "3"], "", "Initiated delivery of email with ID 2\n",
             "Delivery of the email with ID 99 failed (No such quarantine item)\n", 70,
             [cond("deliver-mail", 1, "2"), cond("deliver-mail", 1, "99")]),
        ])


class Search(CommandTestCase):
    def test_splitting_and_results(self):
        self.check_table([
            (["search"], None, "", missing_argument(), 70, []),
            (["search", "alert_name=a=b"], None, "", "", 0,
             [("get-item-ids-by", {"key": "alert_name", "value": "a=b"})]),
            (["search", "foo"], None, "", "Search failed (unknown search key)\n", 70,
             [("get-item-ids-by", {"key": "foo", "value": None})]),
            (["search", "alert_type"], None, "", "Search failed (unknown search error)\n", 70,
             [("get-item-ids-by", {"key": "alert_type", "value": None})]),
        ])

    def test_found_items_are_shown(self):
        with Daemon() as d:
            r, sent = self.run_with(["-m", "search", "alert_type=virus"], d)
        self.assertExit(r, 0)
        self.assertEqual(r.err, "")
        self.assertEqual(sent[0]["children"], {"key": "alert_type", "value": "virus"})
        self.assertEqual([line.split(",")[0] for line in r.out.splitlines()], ['"item_id"', '"1"', '"4"'])
        self.assertEqual([q["operation"] for q in sent[1:]], 2 * [
            "get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"])

    def test_other_failure_codes(self):
        for code in (11, 34, 1):
            with self.subTest(code=code):
                self.check_table([(["search", "alert_type=worm"], None, "",
                                   "Search failed (unknown search error)\n", 70, [("get-item-ids-by", {})])],
                                 script={"get-item-ids-by": {"kind": "fault", "code": code}})


class List(CommandTestCase):
    def test_empty_quarantine(self):
        # The daemon answers an empty quarantine with code 30.
        self.check_table([(["list"], None, "", "Quarantine is empty\n", 0, [("get-item-ids", {})]),
                          ([], None, "", "Quarantine is empty\n", 0, [("get-item-ids", {})])],
                         sample=False)

    def test_empty_array(self):
        self.check_table([(["list"], None, "", "", 0, [("get-item-ids", {})])],
                         script={"get-item-ids": {"kind": "response", "children": [["array", []]]}})

    def test_failing(self):
        for code, text in ((11, "Database error"), ("SOAP-ENV:Server", "Unknown Error")):
            with self.subTest(code=code):
                self.check_table([(["list"], None, "", "Failed to get item IDs (%s)\n" % text, 70,
                                   [("get-item-ids", {})])],
                                 script={"get-item-ids": {"kind": "fault", "code": code}})


class View(CommandTestCase):
    def test_view_errors(self):
        self.check_table([
            (["view"], None, "", missing_argument(), 70, []),
            (["view", "1.0"], None, "", invalid_id("1.0"), 70, []),
        ])

    def test_view_failing_item(self):
        with Daemon() as d:
            r, sent = self.run_with(["view", "99"], d, env={"PAGER": "cat"})
        self.assertEqual(r.err, "Failed to display quarantine object 99 (No such quarantine item)\n")
        self.assertExit(r, 70)
        self.assertEqual([q["operation"] for q in sent], ["get-file"])


class German(CommandTestCase):
    def test_messages_in_german(self):
        cases = [
            (["count", "5"], "", "Zu viele Argumente\n", 70),
            (["-f", "deliver", "1"], "Auslieferung der Mail mit der ID 1 wurde veranlasst\n", "", 0),
            (["delete", "2", "x"], "Quarantäne-Objekt 2 gelöscht\n", "Ungültige ID 'x' angegeben.\n"
             "Bitte geben Sie entweder eine ID (z. B. 123) oder eine Queue-ID (z. B. 16358-mHMeQX) an.\n"
             "Sie können den Befehl 'list' verwenden, um sich eine Liste der in Quarantäne befindlichen "
             "ausgeben zu lassen.\n", 70),
            (["Count"], "", "Unbekanntes Kommando 'Count'\n", 70),
            (["delete", "date:2010-02-30"], "",
             "Datums- oder Zeitangabe '2010-02-30' konnte nicht geparst werden\n"
             "Zulässige Formen: date:JJJJ-MM-TT, date:JJJJ-MM-TTThh:mm:ss, date:BEGINN/ENDE "
             "(Ortszeit von 1970 bis 2106, BEGINN nicht nach ENDE)\n", 70),
        ]
        # The same texts in every codeset, also in one that needs more
        # bytes for an umlaut than UTF-8 (four in GB18030).
        for codeset in ("UTF-8", "ISO-8859-1", "GB18030"):
            with Daemon():
                for args, out, err, status in cases:
                    with self.subTest(args=args, codeset=codeset):
                        r = run_client_german(args, codeset=codeset)
                        self.assertEqual((r.stdout, r.stderr), (out.encode(codeset), err.encode(codeset)))
                        self.assertExit(r, status)


if __name__ == "__main__":
    unittest.main()
