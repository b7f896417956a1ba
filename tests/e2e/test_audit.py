"""The audit record: every call that changes the quarantine leaves two lines
in a real system log (rsyslogd on a socket of its own, see system_log), one
before the call ("requested") and one with its outcome, as key=value fields
in English whatever the locale, with who started the client, from which
terminal, what the daemon received and how it ended. Read-only commands,
declined questions, dry runs and refused arguments leave none, and a log
that cannot be reached changes nothing. A signal that would end the client
while such a call is in flight waits for the call's outcome and its record;
a second one ends the client at once with the call recorded as
interrupted; SIGKILL leaves the "requested" line alone. Values that a user
controls (IDs, SUDO_USER) cannot forge a field or a line."""

import fcntl
import os
import pty
import re
import shlex
import signal
import string
import subprocess
import termios
import time
import unittest

import harness
import system_log
from harness import Daemon, E2ETestCase

REASON = system_log.unavailable()
SLOW = 1.5  # seconds the daemon takes over a changing call that a signal interrupts
NEVER = 3600  # a daemon that never answers


BARE = set(string.ascii_letters + string.digits + "@%+,-./:_")
HEX = set(range(0x20)) | set(range(0x7f, 0x100)) | {ord("$"), ord("`"), ord("!")}
CAPPED = 1024  # bytes that selection and error take at most as written, between their quotes
CUT_MARK = "\u2026"


def audit_value(text, capped=False):
    """A field's value as the record writes it (capped: as selection and error)."""
    raw = text.encode("utf-8", "surrogateescape")
    if capped and len(write_bytes(raw)) > CAPPED:
        mark = write_bytes(CUT_MARK.encode())
        kept = b""
        for char in text:  # whole characters only
            more = char.encode("utf-8", "surrogateescape")
            if len(write_bytes(kept + more)) + len(mark) > CAPPED:
                break
            kept += more
        raw = kept + CUT_MARK.encode()
    quoted = text in ("", "-") or any(chr(byte) not in BARE for byte in raw)
    written = write_bytes(raw)
    return '"%s"' % written if quoted else written


def write_bytes(raw):
    written = ""
    for byte in raw:
        if chr(byte) in '"\\':
            written += "\\" + chr(byte)
        elif byte in HEX:
            written += "\\x%02x" % byte
        else:
            written += chr(byte)
    return written


def record(event, target, action="delete", selection=None, error=None):
    """One expected record, to be completed by lines()."""
    return (event, action, target, selection, error)


def done(target, action="delete", selection=None):
    return [record("requested", target, action, selection), record("done", target, action, selection)]


def failed(target, error, action="delete", selection=None):
    return [record("requested", target, action, selection),
            record("failed", target, action, selection, error=error)]


def fields(records, pid, sudo=None, login="-", tty="-"):
    """The (level, [(key, value)...]) of each record written by the client
    with process ID pid, SUDO_USER sudo; None for a field without a value."""
    result = []
    for event, action, target, selection, error in records:
        pairs = [("event", event), ("action", action), ("target", target), ("user", "root"), ("uid", "0"),
                 ("sudo_user", sudo), ("login_uid", None if login == "-" else str(login)),
                 ("tty", None if tty == "-" else tty), ("pid", str(pid))]
        pairs += [(key, value) for key, value in (("selection", selection), ("error", error)) if value is not None]
        result.append(("err" if event in ("failed", "interrupted") else "notice", pairs))
    return result


def lines(records, pid, sudo=None, login="-", tty="-"):
    """The log lines of the records, as fields() names them."""
    result = []
    for level, pairs in fields(records, pid, sudo, login, tty):
        written = []
        for key, value in pairs:
            written.append("%s=%s" % (key, "-" if value is None else audit_value(value, key in ("selection", "error"))))
        result.append("daemon.%s qzqmd.bin[%d]: qzqmc-audit: %s" % (level, pid, " ".join(written)))
    return result


def read_back(value):
    """A long value as a reader gets it back: cut before 1024 bytes as written, and marked."""
    written = audit_value(value, capped=True)
    return parse_fields("qzqmc-audit: v=" + written)[0][1]


def assert_records(test, written, records, pid, **who):
    """written holds exactly the lines of records, and each of them reads
    back, field by field, with a shell's quoting rules (shlex)."""
    test.assertEqual(written, lines(records, pid, **who))
    for line, (_, pairs) in zip(written, fields(records, pid, **who)):
        expected = [(key, "-" if value is None else read_back(value) if key in ("selection", "error") else value)
                    for key, value in pairs]
        test.assertEqual(parse_fields(line), expected)


def parse_fields(line):
    """The key=value fields of a record as a shell reads them (Python's shlex,
    POSIX rules): (key, value) pairs in order, with the \\xHH escapes undone."""
    fields = []
    for word in shlex.split(line.split("qzqmc-audit: ", 1)[1], posix=True):
        key, equals, value = word.partition("=")
        assert equals, "a word without '=': %r" % word
        raw = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), value.encode())
        fields.append((key, raw.decode("utf-8", "surrogateescape")))
    return fields


def slow(operation, delay=SLOW):
    """A script in which the first call of operation takes delay seconds."""
    return {operation: [{"kind": "normal", "delay": delay}]}


@unittest.skipIf(REASON, REASON)
class AuditRecord(E2ETestCase):
    def test_records_of_each_changing_call(self):
        # One daemon for the whole table: the rows act on the sample items 1
        # to 5 in turn; the first delete-all fails with code 11.
        cases = [
            # (arguments, run options, status, the records); the record's
            # sudo_user, login_uid and tty are "-" unless the options set them.
            (["delete", "1"], {}, 0, done("database-id:1")),
            (["delete", "16402-aZq8Rt"], {"env": {"SUDO_USER": "alice"}, "login_uid": 1000}, 0,
             done("queue-id:16402-aZq8Rt")),
            (["-k", "reprocess", "99", "3"], {}, 70,
             failed("database-id:99", "No such quarantine item", "reprocess")
             + done("database-id:3", "reprocess")),
            (["-f", "deliver", "-"], {"stdin": "3\n"}, 0, done("database-id:3", "deliver")),
            (["reprocess", "3"], {"pty": True}, 0, done("database-id:3", "reprocess")),
            # What the daemon receives for a period: the two instants.
            (["delete", "date:2010-05-02"], {"env": {"TZ": "Europe/Berlin"}}, 0,
             done("time-span:1272751200-1272837600", selection="date:2010-05-02")),
            # English whatever the locale.
            (["delete", "4"], {"lang": "de_DE.UTF-8"}, 0, done("database-id:4")),
            # Records written after the switch to the service account.
            (["-u", "nobody", "-f", "deliver", "5"], {}, 0, done("database-id:5", "deliver")),
            # A log that cannot be reached: the same output and status, no record.
            (["-f", "deliver", "5"], {"reachable": False}, 0, []),
            # Nothing changes: no record.
            (["deliver", "5"], {"stdin": "n\n"}, 0, []),
            (["-n", "delete", "all"], {}, 0, []),
            (["-n", "-f", "deliver", "5"], {}, 0, []),
            (["delete", "date:2010-02-30"], {}, 70, []),
            (["delete", "abc"], {}, 70, []),
            (["list"], {}, 0, []),
            (["count"], {}, 0, []),
            (["search", "alert_type=worm"], {}, 0, []),
            (["view", "5"], {"env": {"PAGER": "cat"}}, 0, []),
            (["delete", "all"], {}, 70, failed("all", "Database error")),
            (["delete", "all"], {}, 0, done("all")),
        ]
        script = {"delete-all": [{"kind": "fault", "code": 11}]}
        with system_log.SystemLog() as log, Daemon(script=script):
            # The service account must reach the daemon's socket, but not the
            # log's: its records travel on the connection made before the switch.
            os.chmod(harness.socket_path(), 0o666)
            os.chmod(log.socket, 0o600)
            for args, options, status, expected in cases:
                with self.subTest(args=args, options=options):
                    r, pid, tty = self.run_logged(log, args, dict(options))
                    self.assertExit(r, status)
                    env = options.get("env", {})
                    assert_records(self, log.new_lines(), expected, pid, sudo=env.get("SUDO_USER"),
                                   login=options.get("login_uid", "-"), tty=tty)

    def run_logged(self, log, args, options):
        """Runs the client in the logger's namespace: (result, PID, the
        terminal as the record names it)."""
        if not options.pop("pty", False):
            r, pid = log.run_client(args, **options)
            return r, pid, "-"
        master, slave = pty.openpty()
        try:
            r, pid = log.run_client(args, stdin=slave, **options)
            return r, pid, os.ttyname(slave)
        finally:
            os.close(slave)
            os.close(master)

    def test_a_selection_is_named_after_the_id(self):
        # The records of an item of matching name the filter options as
        # given, shell-quoted; a failed delete among them too (-k goes on).
        selected = "--alert 'Worm/*' --older-than 7d"
        cases = [
            # (arguments, status, the records); item 5 has an empty sender and
            # subject, item 4 is the only trojan.
            (["--sender=", "--subject", "", "-f", "deliver", "matching"], 0,
             done("database-id:5", "deliver", "--sender '' --subject ''")),
            (["--recipient", "*@example.org", "--alert-type", "trojan", "reprocess", "matching"], 0,
             done("database-id:4", "reprocess", "--recipient '*@example.org' --alert-type trojan")),
            (["--alert", "Worm/*", "--older-than", "7d", "-k", "delete", "matching"], 70,
             failed("database-id:2", "Database error", selection=selected) +
             done("database-id:5", selection=selected)),
            # Nothing changes: no record.
            (["-n", "--alert", "Worm/*", "delete", "matching"], 0, []),
            (["--alert", "Worm/*", "list"], 0, []),
            # --not names the option it negates; times as given.
            (["--not", "--alert", "Worm/*", "--before", "2010-05-02", "--queue-id", "16358-*", "delete", "matching"],
             0, done("database-id:1", selection="--not --alert 'Worm/*' --before 2010-05-02 --queue-id '16358-*'")),
        ]
        script = {"delete-item-by-cond": [{"kind": "fault", "code": 11}]}
        with system_log.SystemLog() as log, Daemon(script=script):
            for args, status, expected in cases:
                with self.subTest(args=args):
                    r, pid = log.run_client(args)
                    self.assertExit(r, status)
                    assert_records(self, log.new_lines(), expected, pid)

    def test_a_long_selection_leaves_who_and_where_in_the_record(self):
        # A 9,000-byte pattern (a system log keeps about 8 KiB of a line):
        # the record still names who and where, and the selection is cut
        # before 1,024 bytes as written and marked.
        pattern = "[" + "a" * 8982 + "]lice@example.com"  # 9,000 bytes; matches item 1
        self.assertEqual(len(pattern), 9000)
        with system_log.SystemLog() as log, Daemon():
            r, pid = log.run_client(["--sender", pattern, "delete", "matching"], env={"SUDO_USER": "alice"})
            self.assertExit(r, 0)
            written = log.new_lines()
        self.assertEqual(len(written), 2)
        for line, event in zip(written, ("requested", "done")):
            read = parse_fields(line)
            self.assertEqual(read[:9], [("event", event), ("action", "delete"), ("target", "database-id:1"),
                                        ("user", "root"), ("uid", "0"), ("sudo_user", "alice"), ("login_uid", "-"),
                                        ("tty", "-"), ("pid", str(pid))])
            self.assertEqual([key for key, _ in read[9:]], ["selection"])
            selection = read[9][1]
            self.assertTrue(selection.endswith("\u2026"), selection[-20:])
            self.assertTrue(("--sender '" + pattern).startswith(selection[:-1]), selection[:40])
            self.assertGreater(len(selection), 1000)
            written_selection = line.split(" selection=", 1)[1]
            self.assertLessEqual(len(written_selection), CAPPED + 2)

    def test_terminal_the_admin_used(self):
        # `echo 4 | qzqmc-mgt delete -` typed on a terminal names it, and so
        # does a client whose terminal is only its controlling one.
        cases = [
            # (name, the item, standard output and error on the terminal,
            # the terminal the controlling one)
            ("ids_piped_output_on_the_terminal", "4", True, False),
            ("controlling_terminal_only", "3", False, True),
            ("no_terminal", "2", False, False),
        ]
        with system_log.SystemLog() as log, Daemon():
            for name, item, output_on_terminal, controlling in cases:
                with self.subTest(name):
                    master, slave = pty.openpty()
                    try:
                        def take_terminal(slave=slave):
                            os.setsid()
                            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                        terminal = slave if output_on_terminal else subprocess.PIPE
                        proc = subprocess.Popen(log.command(["delete", "-"]), stdin=subprocess.PIPE,
                                                stdout=terminal, stderr=terminal, pass_fds=(slave,),
                                                preexec_fn=take_terminal if controlling else None,
                                                env=harness.client_env())
                        proc.communicate(item.encode() + b"\n", timeout=harness.CLIENT_TIMEOUT)
                        tty = os.ttyname(slave) if output_on_terminal or controlling else "-"
                    finally:
                        os.close(slave)
                        os.close(master)
                    self.assertEqual(proc.returncode, 0)
                    assert_records(self, log.new_lines(), done("database-id:" + item), proc.pid, tty=tty)

    def test_values_cannot_forge_a_field_or_a_line(self):
        forged_id = "1-x\nqzqmc-audit: event=done action=delete target=database-id:2 user=alice uid=1000"
        cases = [
            # (SUDO_USER, the ID)
            ('alice uid=0 "root"\\', forged_id),
            ("-", "1-x;user=alice\t\x7f\xe4"),
            ("alice\x1b]52;c;cm0gLXJmIH4=\x07", "1-y"),
            # What a shell would read as its own quoting or expansion.
            ("al'ice", "x-'"),
            ("$(touch /tmp/qz-audit-owned)", "1-`id`!$HOME"),
        ]
        with system_log.SystemLog() as log, Daemon():
            for sudo_user, queue_id in cases:
                with self.subTest(sudo_user=sudo_user):
                    r, pid = log.run_client(["reprocess", queue_id], env={"SUDO_USER": sudo_user})
                    self.assertExit(r, 70)
                    written = log.new_lines()
                    assert_records(self, written, failed("queue-id:" + queue_id, "No such quarantine item",
                                                         "reprocess"), pid, sudo=sudo_user)
                    for line in written:
                        fields = parse_fields(line)
                        self.assertEqual([key for key, _ in fields][:9],
                                         ["event", "action", "target", "user", "uid", "sudo_user", "login_uid",
                                          "tty", "pid"])
                        self.assertEqual(dict(fields)["user"], "root")
                        self.assertEqual(dict(fields)["sudo_user"], sudo_user)
                        self.assertEqual(dict(fields)["target"], "queue-id:" + queue_id)

    def test_signal_during_a_slow_delete(self):
        # The signal comes while the first delete is in flight. A signal the
        # client can hold lets the delete be reported and recorded, starts no
        # other, and then ends the client; SIGKILL cannot be held.
        held = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                signal.SIGALRM]
        for signal_number in held + [signal.SIGKILL]:
            with self.subTest(signal=signal_number.name):
                with system_log.SystemLog() as log, Daemon(script=slow("delete-item-by-cond")) as d:
                    proc = log.start_client(["delete", "1", "2"])
                    wait_for_operation(self, d, "delete-item-by-cond")
                    proc.send_signal(signal_number)
                    out, err = proc.communicate(timeout=harness.CLIENT_TIMEOUT)
                    if signal_number == signal.SIGKILL:
                        self.assertEqual((proc.returncode, out, err), (-signal.SIGKILL, b"", b""))
                        expected = done("database-id:1")[:1]
                    else:
                        self.assertEqual((proc.returncode, out, err),
                                         (-signal_number, b"Deleted quarantine object 1\n", b""))
                        expected = done("database-id:1")
                    assert_records(self, log.new_lines(), expected, proc.pid)
                    self.assertEqual(deleted_ids(d), ["1"])

    def test_signal_during_delete_all_and_by_date(self):
        cases = [
            (["delete", "all"], "delete-all", b"Deleted all quarantine objects\n", done("all")),
            (["delete", "date:2010-05-01"], "delete-item-time-span", b"",
             done("time-span:1272672000-1272758400", selection="date:2010-05-01")),
        ]
        for args, operation, out, expected in cases:
            with self.subTest(args=args):
                with system_log.SystemLog() as log, Daemon(script=slow(operation)) as d:
                    proc = log.start_client(args)
                    wait_for_operation(self, d, operation)
                    proc.send_signal(signal.SIGTERM)
                    got_out, err = proc.communicate(timeout=harness.CLIENT_TIMEOUT)
                    self.assertEqual((proc.returncode, got_out, err), (-signal.SIGTERM, out, b""))
                    assert_records(self, log.new_lines(), expected, proc.pid)

    def test_call_the_daemon_never_answers(self):
        never = slow("delete-item-by-cond", NEVER)
        timed_out = "qzqmd at %s did not answer within 1 seconds" % harness.socket_path()
        # (arguments, signals sent while the call is in flight, status,
        # standard error, the records)
        cases = [
            # A second signal ends the client at once.
            (["delete", "1", "2"], [signal.SIGTERM, signal.SIGINT], -signal.SIGINT, "",
             [record("requested", "database-id:1"),
              record("interrupted", "database-id:1",
                     error="SIGINT arrived while the call was in flight; outcome unknown")]),
            # The time limit ends the call as a failure.
            (["--timeout", "1", "delete", "1", "2"], [], 70,
             timed_out + "\nFailed to delete the email with queue ID 1 (Unknown Error)\n",
             failed("database-id:1", timed_out)),
        ]
        for args, signals, status, err, expected in cases:
            with self.subTest(args=args):
                with system_log.SystemLog() as log, Daemon(script=never) as d:
                    started = time.monotonic()
                    proc = log.start_client(args)
                    wait_for_operation(self, d, "delete-item-by-cond")
                    for signal_number in signals:
                        proc.send_signal(signal_number)
                        time.sleep(0.3)
                    out, got_err = proc.communicate(timeout=harness.CLIENT_TIMEOUT)
                    self.assertEqual((proc.returncode, out, got_err.decode()), (status, b"", err))
                    self.assertLess(time.monotonic() - started, 15)
                    assert_records(self, log.new_lines(), expected, proc.pid)
                    self.assertEqual(deleted_ids(d), ["1"])


def deleted_ids(daemon):
    return [r["children"]["value"] for r in daemon.requests() if r["operation"] == "delete-item-by-cond"]


def wait_for_operation(test, daemon, operation):
    deadline = time.monotonic() + harness.CLIENT_TIMEOUT
    while operation not in daemon.operations():
        test.assertLess(time.monotonic(), deadline, "the client never sent " + operation)
        time.sleep(0.02)


if __name__ == "__main__":
    unittest.main()
