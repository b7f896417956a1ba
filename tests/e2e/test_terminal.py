"""Texts of quarantined e-mails are written by whoever sent the e-mail. On a
terminal, both layouts show their control characters escaped (\\xNN) so that
a subject cannot move the cursor or send commands to the terminal; umlauts
and other characters stay whole. Into a pipe both stay byte-exact."""

import os
import pty
import subprocess
import tty
import unittest

import harness
from harness import Daemon, E2ETestCase
from test_display import HEADER, block, item

HOSTILE = "esc\x1b[2J\x1b]0;t\x07 cr\r del\x7f c1\u009b tab\t Grüße \u20ac"


def read_to_the_end(master):
    """Everything the client wrote to the pseudo-terminal of master, which is closed then."""
    got = b""
    while True:
        try:
            piece = os.read(master, 4096)
        except OSError:  # EIO once the client has closed the terminal
            break
        if not piece:
            break
        got += piece
    os.close(master)
    return got


def run_on_terminal(args, lang):
    """Runs the client with standard output on a raw pseudo-terminal (no
    newline translation); returns (exit status, output bytes, stderr bytes)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([harness.client_bin()] + args, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.PIPE, env=harness.client_env(lang))
    os.close(slave)
    output = read_to_the_end(master)
    err = proc.stderr.read()
    proc.stderr.close()
    return proc.wait(timeout=harness.CLIENT_TIMEOUT), output, err


class TerminalEscaping(E2ETestCase):
    def run_case(self, args, lang, **fields):
        with Daemon(sample=False, script={"items": [item(1, **fields)]}):
            return run_on_terminal(args, lang)

    def test_human_layout_on_terminal(self):
        cases = [
            # (locale, subject as shown): in UTF-8, C1 is the two-byte form C2 9B.
            ("C.UTF-8", "esc\\x1b[2J\\x1b]0;t\\x07 cr\\x0d del\\x7f c1\\xc2\\x9b tab\t Grüße \u20ac"),
        ]
        for lang, shown in cases:
            with self.subTest(lang=lang):
                status, out, err = self.run_case(["list"], lang, subject=HOSTILE)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out.decode("utf-8"), block(1, subject=shown))

    def test_single_byte_locale_escapes_c1_bytes(self):
        # In an 8-bit locale every byte 0x80..0x9f is a C1 control for the terminal.
        status, out, err = self.run_case(["list"], "C", subject="c1\u009b \u00fc")
        self.assertEqual((status, err), (0, b""))
        expected = block(1, subject="@@").encode("utf-8").replace(b"@@", b"c1\xc2\\x9b \xc3\xbc")
        self.assertEqual(out, expected)

    def test_every_daemon_text_is_escaped(self):
        status, out, err = self.run_case(
            ["list"], "C.UTF-8", sender="a\x1bb", recipients=["r\x1b@x"], header_to="t\x1b",
            header_from="f\x1b", message_id="<m\x1b>", header_date="d\x1b", queue_id="q\x1b-1",
            alerts=[["n\x1b", "v\x1b", 1]])
        self.assertEqual((status, err), (0, b""))
        text = out.decode("utf-8")
        self.assertNotIn("\x1b", text)
        for shown in ("Queue-ID: q\\x1b-1\n", "sender: a\\x1bb\n", "recipient: r\\x1b@x\n", " To: t\\x1b\n",
                      " From: f\\x1b\n", "Message-ID: <m\\x1b>\n", " Date: d\\x1b\n", "Alert: n\\x1b (v\\x1b) (1)\n"):
            self.assertIn(shown, text)

    def test_table_on_terminal_and_through_a_pipe(self):
        # Every text column carries ESC (title and clear-screen sequences),
        # BEL, DEL, C1 and a double quote.
        mark = '"q" \x1b]0;t\x07\x1b[2J\x7f\u009b'
        on_terminal = {
            "C.UTF-8": '""q"" \\x1b]0;t\\x07\\x1b[2J\\x7f\\xc2\\x9b'.encode("utf-8"),
            "C": b'""q"" \\x1b]0;t\\x07\\x1b[2J\\x7f\xc2\\x9b',
        }
        through_pipe = '""q"" \x1b]0;t\x07\x1b[2J\x7f\u009b'.encode("utf-8")
        texts = ("queue_id", "sender", "header_to", "subject", "header_date", "header_from", "message_id")
        hostile = item(1, recipients=["r1 " + mark, "r2 " + mark], alerts=[["n " + mark, "t " + mark, 2]],
                       **{name: name + " " + mark for name in texts})

        def table(shown):
            def text(prefix):
                return prefix.encode() + shown
            columns = [b"1", text("queue_id "), b"Sat May  1 08:15:00 UTC 2010 (2010-05-01)", text("sender "),
                       text("r2 ") + b":" + text("r1 "), text("subject "), text("message_id "),
                       text("header_date "), text("header_to "), text("header_from "), b"8.3.64.2",
                       b"8.18.10.116", text("n ") + b";" + text("t ") + b";2"]
            return HEADER.encode() + b",".join(b'"' + c + b'"' for c in columns) + b"\n"

        cases = [
            # (locale, on a terminal, the table's bytes)
            ("C.UTF-8", True, table(on_terminal["C.UTF-8"])),
            ("C", True, table(on_terminal["C"])),
            ("C.UTF-8", False, table(through_pipe)),
            ("C", False, table(through_pipe)),
        ]
        with Daemon(sample=False, script={"items": [hostile]}):
            for lang, terminal, expected in cases:
                with self.subTest(lang=lang, terminal=terminal):
                    if terminal:
                        status, out, err = run_on_terminal(["-m", "list"], lang)
                    else:
                        r = harness.run_client(["-m", "list"], lang=lang)
                        status, out, err = r.returncode, r.stdout, r.stderr
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(out, expected)


def run_with_stderr_on_terminal(args, stdin=b"", lang="C.UTF-8"):
    """Runs the client with standard error on a raw pseudo-terminal and
    stdin from bytes; returns (exit status, stdout bytes, terminal bytes)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([harness.client_bin()] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=slave, env=harness.client_env(lang))
    os.close(slave)
    out, _ = proc.communicate(stdin, timeout=harness.CLIENT_TIMEOUT)
    shown = read_to_the_end(master)
    return proc.returncode, out, shown


class EchoedInputEscaping(E2ETestCase):
    """What the client repeats of its own input (IDs from the command line
    or standard input, date arguments, command words) is escaped on a
    terminal like the daemon's texts, and stays byte for byte elsewhere."""

    TITLE = "x\x1b]0;PWN\x07y"
    TITLE_SHOWN = "x\\x1b]0;PWN\\x07y"
    HINT = ("Accepted forms: date:YYYY-MM-DD, date:YYYY-MM-DDThh:mm:ss, date:START/END "
            "(local time from 1970 to 2106, START not after END)\n")

    def invalid_id(self, shown):
        return ("Invalid ID '%s' specified.\nPlease specify either an ID (e.g. 123) or a Queue-ID "
                "(e.g. 16358-mHMeQX).\nYou can use the command 'list' to get a list of quarantined "
                "emails.\n" % shown)

    def test_echo_on_terminal(self):
        cases = [
            # (arguments, standard input, status, what the terminal shows)
            (["reprocess", "-"], (self.TITLE + "\n").encode(), 70, self.invalid_id(self.TITLE_SHOWN)),
            (["view", self.TITLE], b"", 70, self.invalid_id(self.TITLE_SHOWN)),
            (["delete", "1\x7f-2"], b"", 70,
             "Failed to delete the email with queue ID 1\\x7f-2 (No such quarantine item)\n"),
            (["delete", "date:2010\x9b1m"], b"", 70,
             "Failed to parse date or time specification '2010\\xc2\\x9b1m'\n" + self.HINT),
            (["li\x1bst"], b"", 70, "Unknown command 'li\\x1bst'\n"),
            # Umlauts and tabs are no control characters.
            (["view", "Grüße\tä"], b"", 70, self.invalid_id("Grüße\tä")),
        ]
        with Daemon():
            for args, stdin, status, shown in cases:
                with self.subTest(args=args):
                    code, out, terminal = run_with_stderr_on_terminal(args, stdin)
                    self.assertEqual((code, out), (status, b""))
                    self.assertEqual(terminal.decode("utf-8"), shown)

    def test_echo_into_a_pipe_stays_as_typed(self):
        with Daemon():
            r = harness.run_client(["reprocess", "-"], stdin=self.TITLE + "\n", lang="C.UTF-8")
        self.assertExit(r, 70)
        self.assertEqual(r.err, self.invalid_id(self.TITLE))


if __name__ == "__main__":
    unittest.main()
