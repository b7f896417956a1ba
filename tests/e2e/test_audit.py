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
import signal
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


def audit_value(text):
    """A field's value as the record writes it."""
    quoted = text in ("", "-")
    written = ""
    for byte in text.encode("utf-8", "surrogateescape"):
        char = chr(byte)
        if char in ' "=\\':
            quoted = True
        if char in '"\\':
            written += "\\" + char
        elif byte < 0x20 or byte > 0x7e:
            written += "\\x%02x" % byte
        else:
            written += char
    return '"%s"' % written if quoted else written


def record(event, target, action="delete", selection=None, error=None):
    """One expected record, to be completed by lines()."""
    return (event, action, target, selection, error)


def done(target, action="delete", selection=None):
    return [record("requested", target, action, selection), record("done", target, action, selection)]


def failed(target, error, action="delete", selection=None):
    return [record("requested", target, action, selection),
            record("failed", target, action, selection, error=error)]


def lines(records, pid, sudo=None, login="-", tty="-"):
    """The log lines of records written by the client with process ID pid,
    SUDO_USER sudo (None: not set)."""
    result = []
    for event, action, target, selection, error in records:
        fields = ["event=" + event, "action=" + action, "target=" + audit_value(target)]
        if selection is not None:
            fields.append("selection=" + audit_value(selection))
        fields += ["user=root", "uid=0", "sudo_user=" + ("-" if sudo is None else audit_value(sudo)),
                   "login_uid=" + str(login), "tty=" + (tty if tty == "-" else audit_value(tty)),
                   "pid=%d" % pid]
        if error is not None:
            fields.append("error=" + audit_value(error))
        level = "err" if event in ("failed", "interrupted") else "notice"
        result.append("daemon.%s qzqmd.bin[%d]: qzqmc-audit: %s" % (level, pid, " ".join(fields)))
    return result


def parse_fields(line):
    """The key=value fields of a record as a machine reads them: (key, value)
    pairs in order, quotes and escapes undone."""
    text = line.split("qzqmc-audit: ", 1)[1]
    fields = []
    at = 0
    while at < len(text):
        equals = text.index("=", at)
        key = text[at:equals]
        at = equals + 1
        quoted = text[at] == '"'
        if quoted:
            at += 1
        raw = bytearray()
        while at < len(text) and text[at] != ('"' if quoted else " "):
            if text[at] == "\\":
                if text[at + 1] == "x":
                    raw.append(int(text[at + 2:at + 4], 16))
                    at += 4
                    continue
                at += 1
            raw += text[at].encode()
            at += 1
        at += 2 if quoted else 1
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
                    self.assertEqual(log.new_lines(), lines(expected, pid, env.get("SUDO_USER"),
                                                            options.get("login_uid", "-"), tty))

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
                    self.assertEqual(log.new_lines(), lines(expected, pid))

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
                    self.assertEqual(log.new_lines(), lines(done("database-id:" + item), proc.pid, tty=tty))

    def test_values_cannot_forge_a_field_or_a_line(self):
        forged_id = "1-x\nqzqmc-audit: event=done action=delete target=database-id:2 user=alice uid=1000"
        cases = [
            # (SUDO_USER, the ID)
            ('alice uid=0 "root"\\', forged_id),
            ("-", "1-x;user=alice\t\x7f\xe4"),
            ("alice\x1b]52;c;cm0gLXJmIH4=\x07", "1-y"),
        ]
        with system_log.SystemLog() as log, Daemon():
            for sudo_user, queue_id in cases:
                with self.subTest(sudo_user=sudo_user):
                    r, pid = log.run_client(["reprocess", queue_id], env={"SUDO_USER": sudo_user})
                    self.assertExit(r, 70)
                    written = log.new_lines()
                    self.assertEqual(written, lines(failed("queue-id:" + queue_id, "No such quarantine item",
                                                           "reprocess"), pid, sudo=sudo_user))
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
                    self.assertEqual(log.new_lines(), lines(expected, proc.pid))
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
                    self.assertEqual(log.new_lines(), lines(expected, proc.pid))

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
                    self.assertEqual(log.new_lines(), lines(expected, proc.pid))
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
