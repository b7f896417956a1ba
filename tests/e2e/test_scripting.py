"""Scripting end to end: the JSON Lines of -j list, -j search and -j count
parsed and compared field by field with the daemon's items, -j refused with
-m, and the IDs of delete, view, reprocess and deliver read from standard
input line by line (streaming, skipped lines, an invalid line stopping the
loop, a read of any length), up to the pipeline search | filter | delete."""

import json
import os
import subprocess
import sys
import time
import unittest
from datetime import datetime, timezone

from harness import Daemon, E2ETestCase, client_bin, client_env, daemon_module, run_client, run_client_german

VERSIONS = ("8.3.64.2", "8.18.10.116")


def sample_items():
    """The sample quarantine as the daemon holds it: id -> recipe."""
    return {number: dict(recipe) for number, recipe in enumerate(daemon_module().SAMPLE_ITEMS, start=1)}


def expected_line(number, recipe, recipients_ok=True, alerts_ok=True, versions=VERSIONS):
    """The object that -j prints for a daemon item, key by key in order."""
    stamp = recipe.get("timestamp")
    return {
        "item_id": number,
        "queue_id": recipe.get("queue_id"),
        "quarantine_time": stamp,
        "quarantine_date": (datetime.fromtimestamp(stamp, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
                            if stamp is not None else None),
        "envelope_sender": recipe.get("sender"),
        "envelope_recipients": list(recipe.get("recipients", [])) if recipients_ok else None,
        "subject": recipe.get("subject"),
        "message_id": recipe.get("message_id"),
        "date": recipe.get("header_date"),
        "to": recipe.get("header_to"),
        "from": recipe.get("header_from"),
        "qze": versions[0],
        "vdf": versions[1],
        # A count of 0 is read as 1, as the other layouts show it.
        "alerts": ([{"name": a[0], "type": a[1], "count": a[2] or 1} for a in recipe.get("alerts", [])]
                   if alerts_ok else None),
    }


def parsed_lines(result):
    """Every line of standard output as JSON (each must parse on its own)."""
    lines = result.stdout.split(b"\n")
    assert lines[-1] == b"", result
    return [json.loads(line.decode("utf-8"), object_pairs_hook=list) for line in lines[:-1]]


def as_pairs(value):
    """An expected object as the (key, value) pairs that object_pairs_hook gives."""
    if isinstance(value, dict):
        return [(k, as_pairs(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [as_pairs(v) for v in value]
    return value


def scripted(number, **fields):
    base = {"id": number, "timestamp": 1272701700, "queue_id": "1000%d-AbCdEf" % number,
            "sender": "s@example.com", "header_to": "to", "subject": "s", "header_date": "d",
            "header_from": "f", "message_id": "<m>", "quarantine_file_name": "/q/%d.qua" % number,
            "qze_version": VERSIONS[0], "vdf_version": VERSIONS[1],
            "recipients": ["r@example.org"], "alerts": [["Eicar-Test-Signature", "virus", 1]]}
    base.update(fields)
    return base


HOSTILE = 'quote " backslash \\ tab \t newline \n cr \r bell \x07 esc \x1b del \x7f c1 \x85 \x9b end'


class JsonLines(E2ETestCase):
    def test_sample_quarantine(self):
        items = sample_items()
        cases = [
            # (name, arguments, IDs in the output)
            ("list", ["-j", "list"], [1, 2, 3, 4, 5]),
            ("default command", ["--json"], [1, 2, 3, 4, 5]),
            ("search by type", ["-j", "search", "alert_type=phishing"], [3]),
            ("search by name", ["-j", "search", "alert_name=Eicar*"], [1, 4]),
            ("search without match", ["-j", "search", "alert_type=nothing"], []),
        ]
        with Daemon():
            for name, args, ids in cases:
                with self.subTest(name):
                    r = run_client(args)
                    self.assertExit(r, 0)
                    self.assertEqual(r.stderr, b"")
                    self.assertEqual(parsed_lines(r), [as_pairs(expected_line(n, items[n])) for n in ids])
            with self.subTest("German ISO-8859-1 locale: UTF-8, English keys"):
                r = run_client_german(["-j", "list"], codeset="ISO-8859-1")
                self.assertExit(r, 0)
                self.assertEqual(parsed_lines(r), [as_pairs(expected_line(n, items[n])) for n in range(1, 6)])
                self.assertIn("Grüße aus München".encode("utf-8"), r.stdout)

    def test_count(self):
        cases = [("sample", True, 5), ("empty quarantine", False, 0)]
        for name, sample, count in cases:
            with self.subTest(name), Daemon(sample=sample):
                r = run_client(["-j", "count"])
                self.assertExit(r, 0)
                self.assertEqual(r.stdout, b'{"count": %d}\n' % count)
                self.assertEqual(parsed_lines(r), [[("count", count)]])

    def test_scripted_items_and_failures(self):
        hostile = scripted(1, subject=HOSTILE, sender="ümlaut \u00e4\u00f6\u00fc \u20ac",
                           recipients=['"q"@x', "back\\slash@x"], alerts=[["N\"ame", "t\\ype", 7]])
        absent = scripted(2)
        for field in ("subject", "header_to", "message_id", "qze_version"):
            del absent[field]
        cases = [
            # (name, items, script, expected objects)
            ("hostile texts", [hostile], {}, [expected_line(1, hostile)]),
            ("absent fields", [absent], {},
             [dict(expected_line(2, absent), qze=None)]),
            ("empty lists", [scripted(3, recipients=[], alerts=[])], {},
             [expected_line(3, scripted(3, recipients=[], alerts=[]))]),
            ("failed recipients call", [scripted(1), scripted(2)],
             {"get-recipients-by-item-id": [{"kind": "fault", "code": 8}]},
             [expected_line(1, scripted(1), recipients_ok=False), expected_line(2, scripted(2))]),
            ("failed alerts call", [scripted(1)],
             {"get-alerts-by-item-id": [{"kind": "fault", "code": 1}]},
             [expected_line(1, scripted(1), alerts_ok=False)]),
            ("failed get-mgt-item", [scripted(1), scripted(2)],
             {"get-mgt-item": [{"kind": "fault", "code": 8}]},
             [{"item_id": 1, "error": {"code": 8, "text": "No such quarantine item"}},
              expected_line(2, scripted(2))]),
        ]
        for name, items, script, expected in cases:
            for lang in ("C", "de_DE.ISO-8859-1"):
                with self.subTest(name, lang=lang):
                    with Daemon(sample=False, script=dict(script, items=items)) as d:
                        r = run_client(["-j", "list"], lang=lang)
                    self.assertExit(r, 0)
                    self.assertEqual(parsed_lines(r), as_pairs(expected))

    def test_empty_quarantine_and_refused_combination(self):
        with Daemon(sample=False) as d:
            r = run_client(["-j", "list"])
            self.assertExit(r, 0)
            self.assertEqual(r.stdout, b"")
            self.assertEqual(r.err, "Quarantine is empty\n")
        cases = [["-j", "-m", "list"], ["-mj", "count"], ["-m", "--json", "search", "alert_type=virus"]]
        with Daemon() as d:
            for args in cases:
                with self.subTest(args=args):
                    r = run_client(args)
                    self.assertExit(r, 64)
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(r.err, "Options '-j' and '-m' cannot be used together.\n"
                                            "Try '%s --help' for the list of available options.\n" % client_bin())
            self.assertEqual(d.requests(), [])


def per_id_operation(command):
    return {"delete": "delete-item-by-cond", "reprocess": "restore-file",
            "deliver": "deliver-mail", "view": "get-file"}[command]


class IdsFromStandardInput(E2ETestCase):
    def test_lines(self):
        big = b"1" * (10 * 1024 * 1024) + b"\n"
        cases = [
            # (name, input, IDs acted on (values sent), status, stderr starts with)
            ("blank, comment and padded lines", b"\n  \n# 4\n  1 \n\t16402-aZq8Rt\r\n   # 5\n3", ["1", "16402-aZq8Rt", "3"], 0, ""),
            ("empty input", b"", [], 0, ""),
            ("only skipped lines", b"\n# x\n \n", [], 0, ""),
            ("invalid line stops the loop", b"1\nabc\n3\n", ["1"], 70, "Invalid ID 'abc' specified."),
            ("unknown ID stops the loop", b"1\n99\n3\n", ["1", "99"], 70, ""),
            ("a 10 MB line is an invalid ID", b"1\n" + big + b"3\n", ["1"], 70, "Invalid ID '1111"),
        ]
        for command in ("delete", "reprocess", "deliver", "view"):
            args = ["-f", command, "-"] if command == "deliver" else [command, "-"]
            for name, data, ids, status, err in cases:
                with self.subTest(name, command=command), Daemon() as d:
                    r = run_client(args, stdin=data, env={"PAGER": "cat"})
                    self.assertExit(r, status)
                    self.assertTrue(r.err.startswith(err), r)
                    self.assertLess(len(r.stderr), 4096)
                    sent = [q["children"].get("value") or q["children"].get("id")
                            for q in d.requests() if q["operation"] == per_id_operation(command)]
                    self.assertEqual(sent, ids)

    def test_deliver_without_force_is_refused(self):
        with Daemon() as d:
            r = run_client(["deliver", "-"], stdin=b"1\n2\n")
        self.assertExit(r, 64)
        self.assertEqual(r.err, "'deliver -' reads the IDs from standard input and needs the option -f "
                                "to confirm the delivery.\n")
        self.assertNotIn("deliver-mail", d.operations())
        self.assertEqual(r.stdout, b"")

    def test_dash_among_other_arguments_keeps_its_meaning(self):
        with Daemon() as d:
            with_more = run_client(["delete", "1", "-"], stdin=b"2\n")
            self.assertNotIn(b"2", [q["children"].get("value", "").encode() for q in d.requests()])
            self.assertEqual(with_more.returncode, 70)

    def test_first_id_acted_on_before_input_ends(self):
        with Daemon() as d:
            proc = subprocess.Popen([client_bin(), "delete", "-"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=client_env())
            proc.stdin.write(b"1\n")
            proc.stdin.flush()
            deadline = time.monotonic() + 20
            while "delete-item-by-cond" not in d.operations() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("delete-item-by-cond", d.operations(), "the first ID waited for the end of input")
            out, err = proc.communicate(input=b"3\n", timeout=60)
            self.assertEqual(proc.returncode, 0, err)
            self.assertEqual(out, b"Deleted quarantine object 1\nDeleted quarantine object 3\n")

    def test_non_blocking_input_is_waited_for(self):
        # Standard input is a pipe opened non-blocking whose writer is slow:
        # every read first finds nothing (EAGAIN), and the client waits.
        # (arguments, pieces written one after another, IDs acted on, output)
        prompt = ("You are trying to deliver emails that might contain malware!\n"
                  "Do you really wish to continue? [y/N] ")
        cases = [
            (["delete", "-"], [b"1\n", b"3", b"\n"], ["1", "3"],
             "Deleted quarantine object 1\nDeleted quarantine object 3\n"),
            # The client reads no further than the answer's first character.
            (["deliver", "2"], [b"y\n"], ["2"], prompt + "Initiated delivery of email with ID 2\n"),
        ]
        for args, pieces, ids, out in cases:
            with self.subTest(args=args), Daemon() as d:
                reader, writer = os.pipe()
                os.set_blocking(reader, False)
                proc = subprocess.Popen([client_bin()] + args, stdin=reader, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=client_env())
                os.close(reader)
                for piece in pieces:
                    time.sleep(0.3)
                    try:
                        os.write(writer, piece)
                    except BrokenPipeError:  # the client gave up early; its output says why
                        break
                os.close(writer)
                stdout, stderr = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, stderr), (0, b""))
                self.assertEqual(stdout.decode(), out)
                operation = per_id_operation(args[0])
                self.assertEqual([q["children"].get("value") for q in d.requests() if q["operation"] == operation],
                                 ids)

    def test_pipeline_search_filter_delete(self):
        # The producer writes one ID, waits until the daemon has recorded its
        # delete, then writes the rest: the delete must come before its end.
        filter_program = (
            "import json,sys,time,os\n"
            "ids=[json.loads(l)['item_id'] for l in sys.stdin]\n"
            "print(ids[0], flush=True)\n"
            "rec=sys.argv[1]\n"
            "end=time.monotonic()+20\n"
            "while time.monotonic()<end and 'delete-item-by-cond' not in open(rec).read(): time.sleep(0.05)\n"
            "for i in ids[1:]: print(i, flush=True)\n")
        with Daemon() as d:
            pipeline = ("'{c}' -j search 'alert_name=*' | python3 -c \"$FILTER\" '{r}' | '{c}' delete -"
                        .format(c=client_bin(), r=d.record_path))
            env = client_env(env={"FILTER": filter_program})
            proc = subprocess.run(["/bin/sh", "-c", "set -e; " + pipeline], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout.decode().splitlines(),
                             ["Deleted quarantine object %d" % n for n in range(1, 6)])
            count = run_client(["-j", "count"])
            self.assertEqual(count.stdout, b'{"count": 0}\n')


if __name__ == "__main__":
    unittest.main()
