"""The item display of list and search end to end: the human-readable block
and the machine-readable table byte for byte, the three requests per item
in their order, reversed list order, doubled quotes in the table only, the
header once, versions cut or left out, and the failures that print a
message in one layout and nothing in the other."""

import unittest

from harness import Daemon, E2ETestCase, run_client

HEADER = ('"item_id","queue_id","quarantine_date","envelope_sender","envelope_recipients","subject",'
          '"message_id","date","to","from","qze","vdf","alerts"\n')
PER_ITEM = ["get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"]


def item(number, **fields):
    """A scripted quarantine item; fields override the defaults."""
    base = {
        "id": number,
        "timestamp": 1272701700,  # Sat May  1 08:15:00 UTC 2010
        "queue_id": "1000%d-AbCdEf" % number,
        "sender": "s%d@example.com" % number,
        "header_to": "To %d <to@example.org>" % number,
        "subject": "Subject %d" % number,
        "header_date": "Sat, 01 May 2010 10:14:58 +0200",
        "header_from": "From %d <from@example.com>" % number,
        "message_id": "<m%d@example.com>" % number,
        "quarantine_file_name": "/q/%d.qua" % number,
        "qze_version": "8.3.64.2",
        "vdf_version": "8.18.10.116",
        "recipients": ["r%d@example.org" % number],
        "alerts": [["Eicar-Test-Signature", "virus", 1]],
    }
    base.update(fields)
    return base


def block(number, recipients=None, alerts=None, subject=None, sender=None,
          qze="8.3.64.2", vdf="8.18.10.116"):
    """The expected block of item(number) with the lines that a case changes."""
    text = ("ID: %d\n Queue-ID: 1000%d-AbCdEf\n Quarantine date: Sat May  1 08:15:00 UTC 2010 (2010-05-01)\n"
            " Envelope sender: %s\n" % (number, number, sender if sender is not None else "s%d@example.com" % number))
    text += recipients if recipients is not None else " Envelope recipient: r%d@example.org\n" % number
    text += (" Subject: %s\n Message-ID: <m%d@example.com>\n Date: Sat, 01 May 2010 10:14:58 +0200\n"
             " To: To %d <to@example.org>\n From: From %d <from@example.com>\n"
             % (subject if subject is not None else "Subject %d" % number, number, number, number))
    text += alerts if alerts is not None else " Alert: Eicar-Test-Signature (virus) (1)\n"
    text += " QZE version: %s\n" % qze if qze else ""
    text += " VDF version: %s\n" % vdf if vdf else ""
    return text


def row(number, recipients=None, alerts="Eicar-Test-Signature;virus;1", subject=None,
        qze="8.3.64.2", vdf="8.18.10.116"):
    values = [str(number), "1000%d-AbCdEf" % number, "Sat May  1 08:15:00 UTC 2010 (2010-05-01)",
              "s%d@example.com" % number,
              recipients if recipients is not None else "r%d@example.org" % number,
              subject if subject is not None else "Subject %d" % number,
              "<m%d@example.com>" % number, "Sat, 01 May 2010 10:14:58 +0200",
              "To %d <to@example.org>" % number, "From %d <from@example.com>" % number, qze, vdf, alerts]
    return ",".join('"%s"' % v for v in values) + "\n"


class Layouts(E2ETestCase):
    def run_case(self, items, args, extra_script=None):
        script = {"items": items}
        script.update(extra_script or {})
        with Daemon(sample=False, script=script) as d:
            r = run_client(args)
            operations = d.operations()
        self.assertEqual(operations[:2], ["contact-server", "get-item-ids"])
        return r, operations[2:]

    def test_both_layouts(self):
        three = ["a@example.org", "b@example.org", "c@example.org"]
        quoted = 'Say "hello" to ""me""'
        cases = [
            # (name, items, human-readable output, table output)
            ("one recipient, one alert", [item(1)], block(1), HEADER + row(1)),
            ("several recipients and alerts, last received first",
             [item(2, recipients=three, alerts=[["W32/A", "worm", 2], ["HEUR/B", "heuristic", 0]])],
             block(2, recipients=" Envelope recipients:\n  Envelope recipient: c@example.org\n"
                                 "  Envelope recipient: b@example.org\n  Envelope recipient: a@example.org\n",
                   alerts=" Alerts:\n  Alert: HEUR/B (heuristic) (1)\n  Alert: W32/A (worm) (2)\n"),
             HEADER + row(2, recipients="c@example.org:b@example.org:a@example.org",
                          alerts="HEUR/B;heuristic;1:W32/A;worm;2")),
            ("quotes doubled in the table only", [item(3, subject=quoted)],
             block(3, subject=quoted),
             HEADER + row(3, subject='Say ""hello"" to """"me""""')),
            ("no recipients, no alerts", [item(4, recipients=[], alerts=[])],
             block(4, recipients="", alerts=""), HEADER + row(4, recipients="", alerts="")),
            ("versions too long for 15 characters",
             [item(5, qze_version="4294967295.4294967295.1.1", vdf_version="10.10.10.100")],
             block(5, qze=None, vdf="10.10.10.100"),
             HEADER + row(5, qze="4294967295.4294", vdf="10.10.10.100")),
            ("two items: header once", [item(6), item(7)], block(6) + block(7), HEADER + row(6) + row(7)),
        ]
        for name, items, human, table in cases:
            with self.subTest(name):
                r, ops = self.run_case(items, ["list"])
                self.assertEqual((r.out, r.err, r.returncode), (human, "", 0))
                self.assertEqual(ops, PER_ITEM * len(items))
                r, ops = self.run_case(items, ["-m", "list"])
                self.assertEqual((r.out, r.err, r.returncode), (table, "", 0))
                self.assertEqual(ops, PER_ITEM * len(items))

    def test_failing_middle_item_leaves_no_trace(self):
        items = [item(1), item(2), item(3)]
        script = {"get-mgt-item": [{"kind": "normal"}, {"kind": "fault", "code": 8}]}
        for args, out in ((["list"], block(1) + block(3)), (["-m"], HEADER + row(1) + row(3))):
            with self.subTest(args=args):
                r, ops = self.run_case(items, args, script)
                self.assertEqual((r.out, r.err, r.returncode), (out, "", 0))
                self.assertEqual(ops, PER_ITEM + ["get-mgt-item"] + PER_ITEM)

    def test_all_items_failing_prints_no_header(self):
        r, ops = self.run_case([item(1), item(2)], ["-m"], {"get-mgt-item": {"kind": "fault", "code": 8}})
        self.assertEqual((r.out, r.err, r.returncode), ("", "", 0))
        self.assertEqual(ops, ["get-mgt-item", "get-mgt-item"])

    def test_failing_recipients_and_alerts(self):
        cases = [
            ("get-recipients-by-item-id", block(1, recipients=""), "Failed to receive recipient addresses\n",
             row(1, recipients="")),
            ("get-alerts-by-item-id", block(1, alerts=""), "Failed to receive alerts\n", row(1, alerts="")),
        ]
        for operation, human, message, table_row in cases:
            with self.subTest(operation):
                script = {operation: {"kind": "fault", "code": 11}}
                r, ops = self.run_case([item(1)], ["list"], script)
                self.assertEqual((r.out, r.err, r.returncode), (human, message, 0))
                self.assertEqual(ops, PER_ITEM)
                r, ops = self.run_case([item(1)], ["-m"], script)
                self.assertEqual((r.out, r.err, r.returncode), (HEADER + table_row, "", 0))

    def test_alert_with_bad_count_fails_the_alert_call(self):
        # The block shows no alert once the call failed; the table still
        # shows the alerts decoded before the bad count.
        cases = [
            # (name, members of the reply, alerts column of the table)
            ("bad count in the only alert", ["A", "virus", "x1"], ""),
            ("bad count after a good alert", ["A", "virus", "2", "B", "worm", "x1"], "A;virus;2"),
        ]
        for name, members, column in cases:
            with self.subTest(name):
                script = {"get-alerts-by-item-id": {"kind": "response", "children": [["array", members]]}}
                r, _ = self.run_case([item(1)], ["list"], script)
                self.assertEqual((r.out, r.err), (block(1, alerts=""), "Failed to receive alerts\n"))
                r, _ = self.run_case([item(1)], ["-m"], script)
                self.assertEqual((r.out, r.err), (HEADER + row(1, alerts=column), ""))

    def test_absent_texts_print_empty(self):
        absent = item(1, sender=None, subject=None)
        r, _ = self.run_case([absent], ["list"])
        self.assertEqual((r.out, r.err), (block(1, subject="", sender=""), ""))
        r, _ = self.run_case([absent], ["-m"])
        self.assertEqual(r.out, HEADER + row(1, subject="").replace('"s1@example.com"', '""'))

    def test_daemon_texts_pass_unchanged_into_a_pipe(self):
        subject = "bell\x07 esc\x1b[31m red\r c1\u009b tab\t"
        r, _ = self.run_case([item(1, subject=subject)], ["list"])
        self.assertEqual(r.stdout, block(1, subject=subject).encode("utf-8"))
        r, _ = self.run_case([item(1, subject=subject)], ["-m"])
        self.assertEqual(r.stdout, (HEADER + row(1, subject=subject)).encode("utf-8"))


class SampleQuarantine(E2ETestCase):
    """The development daemon's sample quarantine as a newcomer sees it."""

    def test_list(self):
        with Daemon() as d:
            r = run_client([])
            ops = d.operations()
        self.assertExit(r, 0)
        self.assertEqual(r.err, "")
        self.assertEqual(ops, ["contact-server", "get-item-ids"] + 5 * PER_ITEM)
        self.assertEqual(r.out.count("\nID: ") + r.out.startswith("ID: "), 5)
        self.assertIn(" Envelope recipients:\n  Envelope recipient: carol@example.org\n"
                      "  Envelope recipient: bob@example.org\n", r.out)
        self.assertIn(" Subject: Grüße aus München: Änderungen für Öl & Gas\n", r.out)
        self.assertIn(" Quarantine date: Tue Jun 15 23:59:59 UTC 2010 (2010-06-15)\n", r.out)
        self.assertIn(" Alerts:\n  Alert: Eicar-Test-Signature (virus) (1)\n  Alert: TR/Dropper.Gen (trojan) (1)\n",
                      r.out)


if __name__ == "__main__":
    unittest.main()
