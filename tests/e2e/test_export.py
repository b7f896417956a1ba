"""`export` end to end: the e-mail byte for byte on standard output, several
e-mails as an mboxrd mailbox that Python's mailbox module splits again, no
terminal, and the failures: a missing item (70), a reply without the e-mail,
a full disk (74), a closed pipe (ended by SIGPIPE) and a transfer that
breaks off, each without a further call to the daemon. An e-mail that
cannot be fetched leaves no message in the mailbox, also with -k."""

import mailbox
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env

TERMINAL_REFUSED = ("Refusing to write emails to a terminal: they may hold escape sequences.\n"
                    "Use 'view' to read an email, or redirect the output of 'export' to a file or a pipe.\n")
FULL_DISK = "Failed to write the output (No space left on device)\n"


def failure(item, reason):
    return "Failed to export quarantine object %s (%s)\n" % (item, reason)


def run_export(args, stdin=b"", stdout=subprocess.PIPE, options=()):
    """The client with args and stdout (a pipe unless given): (status, stdout bytes, stderr text)."""
    proc = subprocess.run([client_bin()] + list(options) + ["export"] + list(args), input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, env=client_env(), timeout=CLIENT_TIMEOUT)
    return proc.returncode, proc.stdout or b"", proc.stderr.decode("utf-8", "replace")


def get_files(daemon):
    return [r["children"]["value"] for r in daemon.requests() if r["operation"] == "get-file"]


class ExportTestCase(E2ETestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qz-export-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)


class OneEmail(ExportTestCase):
    def test_written_byte_for_byte(self):
        # A NUL, CR LF line ends, a line that looks like a separator (one
        # e-mail is no mailbox: nothing is quoted) and no last line feed.
        small = b"Subject: x\r\n\r\nA NUL \0 here\r\nFrom me\r\n>From me\r\nlast line"
        pattern = b"line %07d with a NUL \0 and CR LF\r\nFrom me\r\n"
        big = b"".join(pattern % n for n in range(20 * 1024 * 1024 // len(pattern % 0) + 1))
        big = big[:20 * 1024 * 1024 - 9] + b"last line"
        for name, content, chunk_size in (("small", small, 7), ("20 MiB", big, 65521)):
            with self.subTest(name):
                path = os.path.join(self.tmp, "mail")
                with open(path, "wb") as f:
                    f.write(content)
                script = {"get-file": [{"kind": "file", "path": path, "chunk_size": chunk_size}]}
                with Daemon(script=script) as d:
                    status, out, err = run_export(["16358-mHMeQX"])
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out == content, "%d bytes written of %d" % (len(out), len(content)))
                self.assertEqual(d.operations(), ["contact-server", "get-file"])
                self.assertEqual(d.requests()[-1]["children"]["cond-type"], "2")


class Mailbox(ExportTestCase):
    MAILS = [
        ("alice@example.org", 1272701700, "Subject: one\n\nFrom me\n>From me\n>>From me too\nFrom\nFromage\n"),
        ("", 1294660800, "Subject: two\r\n\r\nA NUL \0 and CR LF\r\nFrom me\r\nno last line feed"),
        ("bob@example.org", 86400, "Subject: three\n\n"),
    ]

    def daemon(self):
        items = [{"sender": sender, "timestamp": timestamp, "mail": mail}
                 for sender, timestamp, mail in self.MAILS]
        # Chunks of 3 bytes: the quoting meets "From " cut at every place.
        return Daemon(sample=False, script={"items": items}, chunk_size=3)

    def split(self, output):
        """(separator line after "From ", message bytes with one '>' taken
        off each quoted line) per message, as mailbox.mbox splits them."""
        path = os.path.join(self.tmp, "out.mbox")
        with open(path, "wb") as f:
            f.write(output)
        box = mailbox.mbox(path, create=False)
        try:
            return [(box.get_message(key).get_from(),
                     re.sub(rb"(?m)^>(>*From )", rb"\1", box.get_bytes(key)))
                    for key in box.keys()]
        finally:
            box.close()

    def test_split_back_into_the_same_messages(self):
        expected = [("alice@example.org Sat May  1 08:15:00 2010", self.MAILS[0][2].encode()),
                    ("MAILER-DAEMON Mon Jan 10 12:00:00 2011", self.MAILS[1][2].encode() + b"\n"),
                    ("bob@example.org Fri Jan  2 00:00:00 1970", self.MAILS[2][2].encode())]
        # (arguments, standard input, the messages expected): a queue ID is
        # found among the items; IDs from standard input always make a mailbox.
        cases = [
            (["1", "2-scripted", "3"], b"", expected),
            (["-"], b"1\n2-scripted\n3\n", expected),
            (["-"], b"3\n", expected[2:]),
        ]
        for args, stdin, messages in cases:
            with self.subTest(args=args, stdin=stdin):
                with self.daemon() as d:
                    status, out, err = run_export(args, stdin=stdin)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.split(out), messages)
                self.assertEqual(get_files(d), [line for line in stdin.decode().split()] or args)
                if len(messages) == 3:
                    self.assertIn(b"\n\n>From me\n>>From me\n>>>From me too\nFrom\nFromage\n\nFrom ", out)
                    # A last line without its line feed gets one, and the blank line.
                    self.assertIn(b"\r\n>From me\r\nno last line feed\n\nFrom bob@example.org ", out)
                    self.assertTrue(out.endswith(b"Subject: three\n\n\n"), out[-40:])

    def test_matching_with_parallel_lookups_writes_the_same_mailbox(self):
        # -P applies to `export matching`: the items are looked up with calls
        # in flight, the e-mails fetched one at a time in the listing's order.
        outputs = {}
        for parallel in ("1", "8"):
            with self.daemon() as d:
                status, outputs[parallel], err = run_export(["matching"], options=["-P", parallel, "--sender", "*"])
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(get_files(d), ["1", "2", "3"])
        self.assertEqual(outputs["8"], outputs["1"])
        self.assertEqual(len(self.split(outputs["8"])), 3)

    def test_partial_separator_at_the_end_is_kept(self):
        # An e-mail that ends in what could begin a separator, without a
        # last line feed: its bytes stay, the line and the blank line follow.
        mails = [b"Subject: four\n\nFrom", b"Subject: five\n\n>>Fro", b"Subject: six\n\nFrom "]
        items = [{"sender": "a@example.org", "timestamp": 86400, "mail": mail.decode()} for mail in mails]
        with Daemon(sample=False, script={"items": items}, chunk_size=2):
            status, out, err = run_export(["1", "2", "3"])
            one_status, one, _ = run_export(["1"])
        self.assertEqual((status, err, one_status), (0, "", 0))
        separator = b"From a@example.org Fri Jan  2 00:00:00 1970\n"
        self.assertEqual(out, separator + mails[0] + b"\n\n" + separator + mails[1] + b"\n\n"
                         + separator + b"Subject: six\n\n>From \n\n")
        self.assertEqual(one, mails[0])


class Refusals(ExportTestCase):
    def test_terminal_is_refused_before_any_call(self):
        for args in (["1"], ["1", "2"], ["-"]):
            with self.subTest(args=args):
                controller, terminal = pty.openpty()
                try:
                    with Daemon() as d:
                        status, _, err = run_export(args, stdin=b"1\n", stdout=terminal)
                finally:
                    os.close(terminal)
                    os.close(controller)
                self.assertEqual((status, err), (64, TERMINAL_REFUSED))
                self.assertEqual(d.operations(), [])


class Failures(ExportTestCase):
    def test_failure_ends_the_export_without_further_calls(self):
        broken = [{"kind": "close", "after": 3000,
                   "reply": {"kind": "file", "size": 200000, "chunk_size": 1000}}]
        # (name, arguments, standard output: "pipe", "full" or "closed",
        # script, status (-13: SIGPIPE), standard error, calls after the handshake)
        cases = [
            ("missing", ["99"], "pipe", None, 70, failure(99, "No such quarantine item"), ["get-file"]),
            ("missing_in_mailbox", ["1", "99", "3"], "pipe", None, 70,
             failure(99, "No such quarantine item"), ["get-mgt-item", "get-file", "get-mgt-item"]),
            # A queue ID is looked for among all five items, then given up.
            ("missing_queue_id_in_mailbox", ["1", "0-missing"], "pipe", None, 70,
             failure("0-missing", "No such quarantine item"),
             ["get-mgt-item", "get-file", "get-item-ids"] + ["get-mgt-item"] * 5),
            # The separator goes out with the e-mail's first bytes: the
            # output fails during the first e-mail's transfer.
            ("full_disk", ["4", "1"], "full", None, 74, FULL_DISK, ["get-mgt-item", "get-file"]),
            ("full_disk_one", ["4"], "full", None, 74, FULL_DISK, ["get-file"]),
            ("closed_pipe", ["4", "1"], "closed", None, -signal.SIGPIPE, "", ["get-mgt-item", "get-file"]),
            ("closed_pipe_one", ["4"], "closed", None, -signal.SIGPIPE, "", ["get-file"]),
            ("broken_transfer", ["1"], "pipe", {"get-file": broken}, 70, failure(1, "Unknown Error"),
             ["get-file"]),
            ("broken_transfer_in_mailbox", ["1", "2"], "pipe", {"get-file": broken}, 70,
             failure(1, "Unknown Error"), ["get-mgt-item", "get-file"]),
        ]
        for name, args, output, script, status, err, calls in cases:
            with self.subTest(name):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    with open("/dev/full", "wb") as full, Daemon(script=script) as d:
                        stdout = {"pipe": subprocess.PIPE, "full": full, "closed": write_end}[output]
                        got_status, out, got_err = run_export(args, stdout=stdout)
                finally:
                    os.close(write_end)
                self.assertEqual((got_status, got_err), (status, err))
                self.assertEqual(d.operations(), ["contact-server"] + calls)
                if name.startswith("broken"):
                    # What came before the break is there, the rest is not.
                    self.assertIn(b"qzqmd-dev generated line 00000000\n", out)
                    self.assertLess(len(out), 200000)

    def test_keep_going_exports_the_rest(self):
        """With -k an e-mail that cannot be fetched is reported and leaves no
        message behind; the mailbox holds every other one."""
        no_email = {"get-file": [{"kind": "file", "no_attachment": True}]}
        missing_file = {"get-file": [{"kind": "fault", "code": 14}]}
        invoice, offer = "Invoice 2010-0815", 'The "best" offer <today>'
        cases = [
            # (arguments, script, the IDs of the e-mails asked for, standard
            # error, the subjects of the messages in the mailbox)
            (["1", "99", "3"], None, ["1", "3"], failure(99, "No such quarantine item"), [invoice, offer]),
            (["1", "3"], no_email, ["1", "3"], failure(1, "Unknown Error"), [offer]),
            (["3", "1"], missing_file, ["3", "1"], failure(3, "Failed to open quarantine file"), [invoice]),
        ]
        for args, script, fetched, err, expected in cases:
            with self.subTest(args=args, script=script):
                with Daemon(script=script) as d:
                    status, out, got_err = run_export(args, options=["-k"])
                self.assertEqual((status, got_err), (70, err))
                self.assertEqual(get_files(d), fetched)
                path = os.path.join(self.tmp, "kept.mbox")
                with open(path, "wb") as f:
                    f.write(out)
                box = mailbox.mbox(path, create=False)
                try:
                    subjects = [box.get_message(key)["Subject"] for key in box.keys()]
                finally:
                    box.close()
                self.assertEqual(subjects, expected)
                self.assertEqual(out.count(b"From "), len(expected))

    def test_reply_without_the_email_is_a_failed_export(self):
        script = {"get-file": [{"kind": "file", "no_attachment": True}]}
        for args in (["1"], ["1", "2"]):
            with self.subTest(args=args):
                with Daemon(script=script) as d:
                    status, out, err = run_export(args)
                self.assertEqual((status, out, err), (70, b"", failure(1, "Unknown Error")))
                self.assertEqual(get_files(d), ["1"])


if __name__ == "__main__":
    unittest.main()
