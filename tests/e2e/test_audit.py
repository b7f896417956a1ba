"""The audit record: every call that changes the quarantine leaves one line
in a real system log (rsyslogd on a socket of its own, see system_log), with
who started the client, where, what the daemon received and the outcome;
read-only commands, declined questions, dry runs and refused arguments
leave none, and a log that cannot be reached changes nothing. An interrupt
while a delete is in flight still lets its success line and its record out
before the client ends by that signal."""

import os
import pty
import pwd
import signal
import subprocess
import time
import unittest

import harness
import system_log
from harness import Daemon, E2ETestCase

WHO = "user root (UID 0), sudo user {sudo}, login UID {login}, terminal {tty}, PID {pid}"
WHO_DE = "Benutzer root (UID 0), sudo-Benutzer {sudo}, Login-UID {login}, Terminal {tty}, PID {pid}"
NOBODY = pwd.getpwnam("nobody")


def done(action, who=WHO, word="done"):
    return "daemon.notice qzqmd.bin[{pid}]: Audit: %s: %s; %s" % (action, word, who)


def failed(action, failure):
    return "daemon.err qzqmd.bin[{pid}]: Audit: %s: failed: %s; %s" % (action, failure, WHO)


REASON = system_log.unavailable()


@unittest.skipIf(REASON, REASON)
class AuditRecord(E2ETestCase):
    def test_one_record_per_changing_call(self):
        # One daemon for the whole table: the rows act on the sample items 1
        # to 5 in turn; the first delete-all fails with code 11.
        cases = [
            # (arguments, run options, status, the expected lines); in the
            # lines {pid} is the client's process ID, {sudo}, {login} and
            # {tty} are "-", "-" and "no terminal" unless the options set them.
            (["delete", "1"], {}, 0, [done("delete database ID 1")]),
            (["delete", "16402-aZq8Rt"], {"env": {"SUDO_USER": "alice"}, "login_uid": 1000}, 0,
             [done("delete queue ID 16402-aZq8Rt")]),
            (["-k", "reprocess", "99", "3"], {}, 70,
             [failed("reprocess database ID 99",
                     "Failed to reprocess the email with ID 99 (No such quarantine item)"),
              done("reprocess database ID 3")]),
            (["-f", "deliver", "-"], {"stdin": "3\n"}, 0, [done("deliver database ID 3")]),
            (["reprocess", "3"], {"pty": True}, 0, [done("reprocess database ID 3")]),
            (["delete", "date:2010-05-02"], {"env": {"TZ": "Europe/Berlin"}}, 0,
             [done("delete date:2010-05-02 from 2010-05-02 00:00:00 CEST to 2010-05-03 00:00:00 CEST "
                   "(time-a 1272751200, time-b 1272837600)")]),
            (["delete", "4"], {"lang": "de_DE.UTF-8"}, 0,
             [done("delete Datenbank-ID 4", WHO_DE, "erledigt")]),
            # A record written after the switch to the service account.
            (["-u", "nobody", "-f", "deliver", "5"], {}, 0, [done("deliver database ID 5")]),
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
            (["delete", "all"], {}, 70,
             [failed("delete all", "Failed to delete all quarantine objects (Database error)")]),
            (["delete", "all"], {}, 0, [done("delete all")]),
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
                    fields = {"pid": pid, "sudo": env.get("SUDO_USER", "-"),
                              "login": options.get("login_uid", "-"), "tty": tty}
                    if options.get("lang", "C").startswith("de"):
                        fields["tty"] = tty if tty != "no terminal" else "kein Terminal"
                    self.assertEqual(log.new_lines(), [line.format(**fields) for line in expected])

    def run_logged(self, log, args, options):
        """Runs the client in the logger's namespace: (result, PID, the
        terminal as the record names it)."""
        if not options.pop("pty", False):
            r, pid = log.run_client(args, **options)
            return r, pid, "no terminal"
        master, slave = pty.openpty()
        try:
            r, pid = log.run_client(args, stdin=slave, **options)
            return r, pid, os.ttyname(slave)
        finally:
            os.close(slave)
            os.close(master)

    def test_a_selection_is_named_after_the_id(self):
        # The records of delete matching name the filter options as given,
        # shell-quoted; a failed delete among them too (-k goes on).
        selected = " selected by --alert 'Worm/*' --older-than 7d"
        cases = [
            # (arguments, status, the expected lines); item 5 has an empty
            # sender and subject, item 4 the only trojan.
            (["--sender=", "--subject", "", "-f", "deliver", "matching"], 0,
             [done("deliver database ID 5 selected by --sender '' --subject ''")]),
            (["--recipient", "*@example.org", "--alert-type", "trojan", "reprocess", "matching"], 0,
             [done("reprocess database ID 4 selected by --recipient '*@example.org' --alert-type trojan")]),
            (["--alert", "Worm/*", "--older-than", "7d", "-k", "delete", "matching"], 70,
             [failed("delete database ID 2" + selected,
                     "Failed to delete the email with queue ID 2 (Database error)"),
              done("delete database ID 5" + selected)]),
            # Nothing changes: no record.
            (["-n", "--alert", "Worm/*", "delete", "matching"], 0, []),
            (["--alert", "Worm/*", "list"], 0, []),
        ]
        script = {"delete-item-by-cond": [{"kind": "fault", "code": 11}]}
        with system_log.SystemLog() as log, Daemon(script=script):
            for args, status, expected in cases:
                with self.subTest(args=args):
                    r, pid = log.run_client(args)
                    self.assertExit(r, status)
                    fields = {"pid": pid, "sudo": "-", "login": "-", "tty": "no terminal"}
                    self.assertEqual(log.new_lines(), [line.format(**fields) for line in expected])

    def test_interrupt_during_a_delete(self):
        # The daemon takes its time over the first delete; the signal comes
        # while the call is in flight. The client reports and records that
        # delete, starts no other, and ends by the signal.
        for signal_number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal_number.name):
                script = {"delete-item-by-cond": [{"kind": "normal", "delay": 1.5}]}
                with system_log.SystemLog() as log, Daemon(script=script) as d:
                    proc = log.start_client(["delete", "1", "2"])
                    self.wait_for_operation(d, "delete-item-by-cond")
                    proc.send_signal(signal_number)
                    out, err = proc.communicate(timeout=harness.CLIENT_TIMEOUT)
                    self.assertEqual((proc.returncode, out, err),
                                     (-signal_number, b"Deleted quarantine object 1\n", b""))
                    self.assertEqual(log.new_lines(), [done("delete database ID 1").format(
                        pid=proc.pid, sudo="-", login="-", tty="no terminal")])
                    deletes = [r["children"]["value"] for r in d.requests()
                               if r["operation"] == "delete-item-by-cond"]
                    self.assertEqual(deletes, ["1"])

    def wait_for_operation(self, daemon, operation):
        deadline = time.monotonic() + harness.CLIENT_TIMEOUT
        while operation not in daemon.operations():
            self.assertLess(time.monotonic(), deadline, "the client never sent " + operation)
            time.sleep(0.02)


if __name__ == "__main__":
    unittest.main()
