"""inspect shows what a quarantined e-mail is without its source, and
export --part writes one part decoded. The sample e-mails of qzqmd-dev
--mail-samples (built with Python's email package) are checked against
independent readers: Python's email for the parts and headers, hashlib for
the hashes, `file --mime-type` for the detected types; a pseudo-terminal
for the escaping."""

import email
import email.header
import email.policy
import hashlib
import json
import os
import pty
import shutil
import subprocess
import tempfile
import tty
import unittest

import harness
from harness import Daemon, E2ETestCase, run_client, run_client_german
from test_terminal import read_to_the_end

# The sample e-mails' database IDs with --mail-samples alone.
MIXED, FORWARDED, PHISHING, UNCLOSED, NESTED, CONTROLS = range(1, 7)
SAMPLES = [MIXED, FORWARDED, PHISHING, UNCLOSED, NESTED, CONTROLS]
CSV_HEADER = ('"item_id","part","content_type","detected_type","filename","disposition","encoding",'
              '"size","sha256","mismatch"')
JSON_FIELDS = ["item_id", "queue_id", "envelope_sender", "envelope_recipients", "alerts", "size", "sha256",
               "headers", "parts", "text", "urls"]
HEADER_FIELDS = ["from", "sender", "reply_to", "to", "cc", "subject", "date", "message_id", "return_path"]
PART_FIELDS = ["part", "content_type", "charset", "encoding", "disposition", "filename", "size", "sha256",
               "detected_type", "mismatch"]


def stored_mail(item_id):
    """The bytes qzqmd-dev stores for a sample e-mail, built by its own recipe."""
    return harness.daemon_module().MAIL_SAMPLES[item_id - 1][2]()


def numbered(part, number):
    """(IMAP number, part) of part and the parts inside it, as Python's email reads them."""
    yield number, part
    if part.get_content_type() == "message/rfc822":
        inner = part.get_payload(0)
        children = inner.get_payload() if inner.is_multipart() else [inner]
    elif part.is_multipart():
        children = part.get_payload()
    else:
        return
    for index, child in enumerate(children, start=1):
        yield from numbered(child, "%s.%d" % (number, index))


def python_leaves(mail):
    """{IMAP number: decoded content} of every leaf of the message."""
    message = email.message_from_bytes(mail, policy=email.policy.compat32)
    children = message.get_payload() if message.is_multipart() else [message]
    leaves = {}
    for index, child in enumerate(children, start=1):
        for number, part in numbered(child, str(index)):
            if not part.is_multipart() and part.get_content_type() != "message/rfc822":
                leaves[number] = part.get_payload(decode=True)
    return leaves


def file_type(content):
    """What `file --mime-type` says of the bytes."""
    with tempfile.NamedTemporaryFile() as f:
        f.write(content)
        f.flush()
        out = subprocess.run(["file", "--brief", "--mime-type", f.name], capture_output=True, check=True)
    return out.stdout.decode().strip()


def decoded_header(mail, name):
    message = email.message_from_bytes(mail, policy=email.policy.compat32)
    return str(email.header.make_header(email.header.decode_header(message[name])))


def run_on_terminal(args, lang="C.UTF-8"):
    """The client with standard output on a raw pseudo-terminal: (status, output, stderr)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([harness.client_bin()] + args, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.PIPE, env=harness.client_env(lang))
    os.close(slave)
    output = read_to_the_end(master)
    err = proc.stderr.read()
    proc.stderr.close()
    return proc.wait(timeout=harness.CLIENT_TIMEOUT), output, err


class Inspect(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon(sample=False, args=["--mail-samples"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()

    def inspect_json(self, *args):
        result = run_client(["-j"] + list(args))
        self.assertExit(result, 0)
        return [json.loads(line) for line in result.out.splitlines()]

    def test_parts_hashes_and_types_match_independent_readers(self):
        for item_id in [MIXED, FORWARDED, PHISHING, UNCLOSED, CONTROLS]:
            with self.subTest(item=item_id):
                mail = stored_mail(item_id)
                [shown] = self.inspect_json("inspect", str(item_id))
                self.assertEqual((shown["size"], shown["sha256"]), (len(mail), hashlib.sha256(mail).hexdigest()))
                leaves = {p["part"]: p for p in shown["parts"] if p["sha256"] is not None}
                expected = python_leaves(mail)
                self.assertEqual(sorted(leaves), sorted(expected))
                for number, content in expected.items():
                    part = leaves[number]
                    self.assertEqual((part["size"], part["sha256"]),
                                     (len(content), hashlib.sha256(content).hexdigest()), number)
                    self.assertEqual(part["detected_type"], file_type(content), number)

    def test_json_object(self):
        mail = stored_mail(MIXED)
        [shown] = self.inspect_json("inspect", str(MIXED))
        self.assertEqual(list(shown), JSON_FIELDS)
        self.assertEqual(list(shown["headers"]), HEADER_FIELDS)
        self.assertEqual((shown["item_id"], shown["queue_id"], shown["envelope_sender"]),
                         (MIXED, "21001-Mixed01", "buchhaltung@example.de"))
        self.assertEqual(shown["alerts"], [{"name": "TR/Dropper.Gen", "type": "trojan", "count": 1}])
        self.assertEqual(shown["headers"]["subject"], decoded_header(mail, "Subject"))
        self.assertEqual(shown["headers"]["from"], decoded_header(mail, "From"))
        self.assertIsNone(shown["headers"]["cc"])
        # A queue ID names the same item.
        self.assertEqual(self.inspect_json("inspect", "21001-Mixed01"), [shown])
        parts = {p["part"]: p for p in shown["parts"]}
        for part in shown["parts"]:
            self.assertEqual(list(part), PART_FIELDS)
        # The text: QP ISO-8859-1 decoded; the links raw, in the order found.
        self.assertEqual(shown["text"], python_leaves(mail)["1"].decode("iso-8859-1"))
        self.assertEqual(shown["urls"], ["https://pay.example.de/rechnung?nr=4711", "https://evil.example/login",
                                         "http://tracker.example.net/pixel.gif", "https://collect.example.com/post"])
        cases = [
            # part, content_type, charset, encoding, disposition, filename, mismatch
            ("1", "text/plain", "iso-8859-1", "quoted-printable", None, None, False),
            ("3", "application/zip", None, "base64", "attachment", "belege.zip", False),
            ("4", "application/pdf", None, "base64", "attachment", "invoice.pdf", True),
            ("5", "application/pdf", None, "base64", "attachment", "Übersicht März.pdf", False),
        ]
        for number, content_type, charset, encoding, disposition, filename, mismatch in cases:
            with self.subTest(part=number):
                part = parts[number]
                self.assertEqual((part["content_type"], part["charset"], part["encoding"], part["disposition"],
                                  part["filename"], part["mismatch"]),
                                 (content_type, charset, encoding, disposition, filename, mismatch))

    def test_text_is_cut_at_lines(self):
        plain = python_leaves(stored_mail(MIXED))["1"].decode("iso-8859-1")
        lines = plain.splitlines(keepends=True)
        cases = [([], plain), (["--lines", "0"], plain), (["--lines", "1"], lines[0]),
                 (["--lines", "2"], "".join(lines[:2]))]
        for options, text in cases:
            with self.subTest(options=options):
                [shown] = self.inspect_json(*options, "inspect", str(MIXED))
                self.assertEqual(shown["text"].rstrip("\n"), text.rstrip("\n"))
                block = run_client(options + ["inspect", str(MIXED)])
                self.assertExit(block, 0)
                self.assertEqual("  [...]\n" in block.out, text != plain, block.out)

    def test_block_layout(self):
        cases = [
            (MIXED, ["  Subject: Rechnung für März – bitte prüfen\n", "  From: Jürgen Größ <buchhaltung@example.de>\n",
                     '    4 application/pdf; base64; attachment; name "invoice.pdf"; ',
                     "      Detected: application/x-dosexec  (!) not what it claims to be\n",
                     " Text (part 1, plain):\n  Grüße aus Köln,\n",
                     " Links:\n  hxxps://pay[.]example[.]de/rechnung?nr=4711\n  hxxps://evil[.]example/login\n"]),
            (FORWARDED, ["    2 message/rfc822\n", '        2.2 application/octet-stream; base64; attachment; '
                         'name "data.csv"; 14 bytes\n']),
            (PHISHING, [" Text (part 1, HTML):\n  Your account is locked.\n",
                        "  hxxps://evil[.]example/login?user=grace\n  hxxp://203[.]0[.]113[.]7/steal.php\n"]),
            (UNCLOSED, [' name "rest.bin"; 10 bytes\n', " Problems:\n"]),
            (NESTED, [" Problems:\n", "nested too deep: the rest is not shown\n"]),
        ]
        for item_id, shown in cases:
            with self.subTest(item=item_id):
                result = run_client(["inspect", str(item_id)], lang="C.UTF-8")
                self.assertExit(result, 0)
                self.assertTrue(result.out.startswith("ID: %d\n Queue-ID: " % item_id), result.out)
                for text in shown:
                    self.assertIn(text, result.out)
                self.assertNotIn("://evil.example", result.out)

    def test_headers_in_the_locales_codeset(self):
        result = run_client_german(["inspect", str(MIXED)], codeset="ISO-8859-1")
        self.assertExit(result, 0)
        self.assertIn("  Subject: Rechnung f\xfcr M\xe4rz ? bitte pr\xfcfen\n".encode("iso-8859-1"), result.stdout)

    def test_csv_rows(self):
        [shown_mixed, shown_forwarded] = self.inspect_json("inspect", str(MIXED), str(FORWARDED))
        result = run_client(["-m", "inspect", str(MIXED), str(FORWARDED)])
        self.assertExit(result, 0)
        lines = result.out.splitlines()
        self.assertEqual(lines[0], CSV_HEADER)
        rows = [next(iter(__import__("csv").reader([line]))) for line in lines[1:]]
        expected = []
        for shown in (shown_mixed, shown_forwarded):
            for p in shown["parts"]:
                expected.append([str(shown["item_id"]), p["part"], p["content_type"], p["detected_type"] or "",
                                 p["filename"] or "", p["disposition"] or "", p["encoding"] or "",
                                 "" if p["size"] is None else str(p["size"]), p["sha256"] or "",
                                 "true" if p["mismatch"] else "false"])
        self.assertEqual(rows, expected)

    def test_export_part_byte_for_byte(self):
        for item_id in (MIXED, FORWARDED, UNCLOSED):
            for number, content in python_leaves(stored_mail(item_id)).items():
                with self.subTest(item=item_id, part=number):
                    result = run_client(["--part", number, "export", str(item_id)])
                    self.assertExit(result, 0)
                    self.assertEqual(result.stdout, content)

    def test_export_part_refusals(self):
        parts = "1, 2, 3, 4, 5"
        cases = [
            (["--part", "9", "export", str(MIXED)], 70,
             "Failed to export quarantine object %d (it has no part 9; its parts are: %s)\n" % (MIXED, parts)),
            (["--part", "1.x", "export", str(MIXED)], 64, "Invalid value '1.x' for option '--part'"),
            (["--part", "1", "export", str(MIXED), str(FORWARDED)], 64,
             "Option '--part' cannot be used with the command 'export'"),
            (["--part", "1", "inspect", str(MIXED)], 64, "Option '--part' cannot be used with the command 'inspect'"),
            (["--lines", "5", "list"], 64, "Option '--lines' cannot be used with the command 'list'"),
            (["--lines", "-1", "inspect", str(MIXED)], 64, "Invalid value '-1' for option '--lines'"),
            # The options of list's IDs, summary's table and check's thresholds are not inspect's.
            (["-i", "inspect", str(MIXED)], 64, "Option '-i' cannot be used with the command 'inspect'"),
            (["--top", "3", "inspect", str(MIXED)], 64, "Option '--top' cannot be used with the command 'inspect'"),
            (["--warning", "5", "inspect", str(MIXED)], 64,
             "Option '--warning' cannot be used with the command 'inspect'"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run_client(args)
                self.assertExit(result, status)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message, result.err)
        status, out, err = run_on_terminal(["--part", "1", "export", str(MIXED)])
        self.assertEqual((status, out), (64, b""))

    def test_failures_and_keep_going(self):
        cases = [
            # options, IDs, exit status, items shown
            ([], [MIXED, 99, PHISHING], 70, [MIXED]),
            (["-k"], [MIXED, 99, PHISHING], 70, [MIXED, PHISHING]),
            (["-k", "-P", "4"], [99, MIXED, 98, PHISHING], 70, [MIXED, PHISHING]),
            (["-P", "4"], [PHISHING, MIXED], 0, [PHISHING, MIXED]),
        ]
        for options, ids, status, shown in cases:
            with self.subTest(options=options, ids=ids):
                result = run_client(options + ["-j", "inspect"] + [str(i) for i in ids])
                self.assertExit(result, status)
                lines = [json.loads(line) for line in result.out.splitlines()]
                self.assertEqual([line["item_id"] for line in lines if "error" not in line], shown)
                failed = [i for i in ids if i > 90][:len(ids) if "-k" in options else 1]
                self.assertEqual([line["item_id"] for line in lines if "error" in line], failed)
                self.assertEqual(result.err, "".join(
                    "Failed to inspect quarantine object %d (No such quarantine item)\n" % i for i in failed))

    def test_parallel_keeps_the_order(self):
        ids = [str(i) for i in SAMPLES * 3]
        one = run_client(["-P", "1", "inspect"] + ids)
        self.assertExit(one, 0)
        for args in (["-P", "8", "inspect"] + ids, ["-P", "8", "inspect", "-"], ["-P", "8", "--sender", "*", "inspect",
                                                                                  "matching"]):
            with self.subTest(args=args):
                stdin = "\n".join(ids) + "\n" if "-" in args else None
                result = run_client(args, stdin=stdin)
                self.assertExit(result, 0)
                if "matching" in args:
                    self.assertEqual(result.out, run_client(["inspect"] + [str(i) for i in SAMPLES]).out)
                else:
                    self.assertEqual(result.out, one.out)

    def test_terminal_receives_no_control_character(self):
        for args in (["inspect", str(CONTROLS)], ["-m", "inspect", str(CONTROLS)], ["inspect", str(NESTED)]):
            with self.subTest(args=args):
                status, out, err = run_on_terminal(args)
                self.assertEqual((status, err), (0, b""))
                text = out.decode("utf-8")
                raw = [c for c in text if (ord(c) < 0x20 and c not in "\n\t") or 0x7f <= ord(c) <= 0x9f]
                self.assertEqual(raw, [])
                if "-m" not in args and str(CONTROLS) in args:
                    self.assertIn("  Subject: Look\\x1b]0;title\\x07 here\n", text)
                    self.assertIn("  Line one\\x1b[2J\\x1b]0;owned\\x07 and\\xc2\\x9b31m more\n", text)

    def test_temporary_file_leaves_nothing(self):
        folder = tempfile.mkdtemp(prefix="qzqmc-inspect-")
        try:
            cases = [
                (folder, 0, ""),
                (os.path.join(folder, "missing"), 70,
                 "Failed to inspect quarantine object %d (No such file or directory)\n" % MIXED),
            ]
            for tmpdir, status, err in cases:
                with self.subTest(tmpdir=tmpdir):
                    result = run_client(["inspect", str(MIXED)], env={"TMPDIR": tmpdir})
                    self.assertExit(result, status)
                    self.assertEqual(result.err, err)
                    self.assertEqual(os.listdir(folder), [])
        finally:
            shutil.rmtree(folder)


@unittest.skipUnless(os.geteuid() == 0, "the identity switch needs root")
class InspectAfterTheSwitch(E2ETestCase):
    def test_the_email_is_read_by_the_service_account(self):
        import pwd
        nobody = pwd.getpwnam("nobody")
        with Daemon(sample=False, args=["--mail-samples"]) as daemon:
            os.chown(harness.socket_path(), nobody.pw_uid, nobody.pw_gid)
            result = run_client(["-j", "inspect", str(MIXED)])
            self.assertExit(result, 0)
            self.assertEqual(json.loads(result.out)["sha256"], hashlib.sha256(stored_mail(MIXED)).hexdigest())
            peers = {q["operation"]: q["peer"]["uid"] for q in daemon.requests()}
        self.assertEqual(peers["get-file"], nobody.pw_uid)


if __name__ == "__main__":
    unittest.main()
