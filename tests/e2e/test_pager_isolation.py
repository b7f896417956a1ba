"""`view` started by root, its pager under the daemon's account: the part of
the client that holds root's terminal stays root, so that no process of
that account can trace, stop, kill or read it, open the pager's terminal,
or send root's terminal what makes it answer or sets its clipboard; and it
restores root's terminal and ends the view within its grace whatever the
pager does. A second process of the account plays the attacker; the
client runs on a pseudo-terminal that is its controlling terminal, as
from a shell (test_pager_terminal.AdminTerminal)."""

import errno
import json
import os
import re
import signal
import subprocess
import sys
import termios
import threading
import time
import unittest

import harness
from test_pager_terminal import BOUND, LONG_MAIL, NOBODY, AdminTerminal, PagerTerminalCase

LESS = "/usr/bin/less"
# The account runs the system's Python, which it may read; the tests' own may be root's alone.
SYSTEM_PYTHON = "/usr/bin/python3"
# Longer than the client's grace (1.5 s): what has not ended by then was not ended by it.
PAST_THE_GRACE = 2.5

# Runs as the daemon's account: tries each step on the client's processes
# and prints what became of it as one JSON line; "trace" then keeps the
# pager stopped until it is killed.
ATTACKER = r'''
import ctypes, json, os, signal, stat, sys, termios, time
PTRACE_ATTACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 16, 0x4206, 0x4207
SYS_PIDFD_GETFD = 438
libc = ctypes.CDLL(None, use_errno=True)
def outcome(call):
    try:
        value = call()
        return "ok" if value is None else value
    except OSError as e:
        return e.strerror
def ptrace(request, pid):
    if libc.ptrace(request, pid, None, None) != 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))
def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")
def opened(path):
    os.close(os.open(path, os.O_RDWR | os.O_NOCTTY))
def state(pid):
    return read("/proc/%d/stat" % pid).rpartition(")")[2].split()[0]
step, pids = sys.argv[1], json.loads(sys.argv[2])
found = {}
if step == "trace":
    for name in ("keeper", "client", "leader"):
        found[name] = outcome(lambda: ptrace(PTRACE_ATTACH, pids[name]))
    found["pager"] = outcome(lambda: ptrace(PTRACE_SEIZE, pids["pager"]))
    outcome(lambda: ptrace(PTRACE_INTERRUPT, pids["pager"]))
    time.sleep(0.3)
    found["pager state"] = state(pids["pager"])
elif step == "isig":
    # Holds the pager and, with the access that tracing it gives, takes its
    # terminal and turns the signal keys off there.
    found["pager"] = outcome(lambda: ptrace(PTRACE_SEIZE, pids["pager"]))
    outcome(lambda: ptrace(PTRACE_INTERRUPT, pids["pager"]))
    pidfd = os.pidfd_open(pids["pager"])
    fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, 1, 0)
    if fd < 0:
        found["terminal"] = os.strerror(ctypes.get_errno())
    else:
        modes = termios.tcgetattr(fd)
        modes[3] &= ~termios.ISIG
        termios.tcsetattr(fd, termios.TCSANOW, modes)
        found["signal keys"] = bool(termios.tcgetattr(fd)[3] & termios.ISIG)
elif step == "kill":
    found["keeper"] = outcome(lambda: os.kill(pids["keeper"], signal.SIGKILL))
    found["client"] = outcome(lambda: os.kill(pids["client"], signal.SIGKILL))
elif step == "open":
    path = os.readlink("/proc/%d/fd/1" % pids["pager"])
    info = os.stat(path)
    found["owner and mode"] = [info.st_uid, stat.S_IMODE(info.st_mode)]
    found["by path"] = outcome(lambda: opened(path))
    found["through /proc"] = outcome(lambda: opened("/proc/%d/fd/1" % pids["pager"]))
elif step == "environ":
    for name in ("keeper", "client", "leader", "pager"):
        found[name] = outcome(lambda: read("/proc/%d/environ" % pids[name]).split("\0"))
    found["client's memory"] = outcome(lambda: read("/proc/%d/mem" % pids["client"]))
print(json.dumps(found), flush=True)
if step in ("trace", "isig"):
    time.sleep(3600)
'''

# A pager that reacts to nothing: it ignores the terminal's and the
# client's signals, reads its input and never its terminal, says so and waits.
STUBBORN_PAGER = r'''#!/usr/bin/env python3
import os, signal, sys
for name in ("SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP", "SIGTSTP"):
    signal.signal(getattr(signal, name), signal.SIG_IGN)
sys.stdin.buffer.read()
sys.stdout.write("STUBBORN\r\n")
sys.stdout.flush()
while True:
    signal.pause()
'''

# Writes what a hostile e-mail or a taken-over pager would, between two
# visible marks, then its last words, and ends with its status (the pager's
# clean environment has no room for settings: they are filled in here).
HOSTILE_PAGER = r'''#!/usr/bin/env python3
import os, sys
LAST_WORDS, STATUS = %r, %d
sys.stdin.buffer.read()
sys.stdout.buffer.write(
    b"BEFORE"
    b"\x1b]52;c;cm0gLXJmIH4K\x07"        # the clipboard
    b"\x1b]52;c;cm0gLXJmIH4K\x1b\\"
    b"\xc2\x9d52;c;eA==\xc2\x9c"         # in its C1 form
    b"\x1b[6n\x1b[c\x1b[>c\x1b[21t"      # cursor report, attributes, title report
    b"\x1bP$qm\x1b\\\x1b]10;?\x07\x05"   # DECRQSS, colour query, answerback
    b"AFTER\n" + LAST_WORDS)
sys.stdout.flush()
sys.exit(STATUS)
'''

# Leaves behind, in a session of its own and so out of reach of the kill of
# the pager's session, a child that trickles dots onto the pager's terminal
# until that terminal goes.
TRICKLING_PAGER = r'''#!/bin/sh
cat >/dev/null
setsid sh -c 'echo TRICKLER $$; while printf .; do sleep 0.05; done' &
sleep 3600
'''

# Once an interrupt reaches it, kills the part of the client that runs it,
# which then ends by another signal than the interrupt.
PART_KILLING_PAGER = r'''#!/usr/bin/env python3
import os, signal, sys
sys.stdin.buffer.read()
with open("/proc/%d/stat" % os.getppid()) as f:
    switched = int(f.read().rpartition(")")[2].split()[1])  # the leader's parent
def kill_the_part(number, frame):
    os.kill(switched, signal.SIGKILL)
    sys.exit(0)
signal.signal(signal.SIGINT, kill_the_part)
sys.stdout.write("WAITING\r\n")
sys.stdout.flush()
while True:
    signal.pause()
'''


def processes():
    """{pid: (parent, state, first word of the command line)} of every process."""
    found = {}
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rpartition(")")[2].split()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().split(b"\0")[0]
        except OSError:
            continue
        found[int(name)] = (int(fields[1]), fields[0], command)
    return found


def child_of(parent, table):
    children = [pid for pid, (ppid, _, _) in table.items() if ppid == parent]
    return children[0] if len(children) == 1 else None


def view_processes(keeper):
    """The client's processes once its pager runs: the part that stayed root
    (the client as started), the part under the account, the pager's
    leader and the pager."""
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        table = processes()
        client = child_of(keeper, table)
        leader = client and child_of(client, table)
        pager = leader and child_of(leader, table)
        if pager and table[pager][2] not in (b"", harness.client_bin().encode()):
            return {"keeper": keeper, "client": client, "leader": leader, "pager": pager}
        time.sleep(0.02)
    raise AssertionError("the pager did not start")


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def as_the_account():
    os.setgroups([])
    os.setgid(NOBODY.pw_gid)
    os.setuid(NOBODY.pw_uid)


def key(terminal, index):
    return bytes([terminal.modes_before[6][index][0]])


@unittest.skipUnless(os.geteuid() == 0, "the identity switch happens only when the client is started by root")
class TheAccountAgainstRootsTerminal(PagerTerminalCase):
    def attack(self, step, pids):
        """Runs the attacker's step as the account; what it found, and the
        attacker itself while it keeps the pager traced."""
        attacker = subprocess.Popen([SYSTEM_PYTHON, "-c", ATTACKER, step, json.dumps(pids)], stdout=subprocess.PIPE,
                                    preexec_fn=as_the_account, env={"PATH": "/usr/bin:/bin"})
        self.addCleanup(attacker.stdout.close)
        self.addCleanup(harness.end_process, attacker)
        line = attacker.stdout.readline()
        self.assertTrue(line, "the attacker said nothing")
        return json.loads(line), attacker

    @unittest.skipUnless(os.access(LESS, os.X_OK), "needs less")
    def test_attacks_from_the_account(self):
        denied = os.strerror(errno.EPERM)
        refused = os.strerror(errno.EACCES)

        def traced(found, pids):
            # The pager is the account's own; everything else is out of reach.
            self.assertEqual(found, {"keeper": denied, "client": denied, "leader": denied, "pager": "ok",
                                     "pager state": "t"})

        def signal_keys_off(found, pids):
            # The pager's terminal no longer raises signals; root's keys still do.
            self.assertEqual(found, {"pager": "ok", "signal keys": False})

        def killed(found, pids):
            self.assertEqual(found, {"keeper": denied, "client": "ok"})

        def opened(found, pids):
            self.assertEqual(found, {"owner and mode": [0, 0o600], "by path": refused, "through /proc": refused})

        def environment(found, pids):
            for name in ("keeper", "client", "leader", "client's memory"):
                self.assertEqual(found[name], refused, name)
            pager_environment = [entry for entry in found["pager"] if entry]
            self.assertNotIn("SECRET_TOKEN=s3cr3t", pager_environment)
            self.assertIn("HOME=" + NOBODY.pw_dir, pager_environment)
            self.assertEqual(sorted(entry.partition("=")[0] for entry in pager_environment),
                             ["HOME", "LANG", "LOGNAME", "PATH", "SHELL", "TERM", "USER"])

        cases = [
            # (the attacker's step, what it found, what root types then, the client's status)
            ("trace", traced, "interrupt", -signal.SIGINT),
            ("isig", signal_keys_off, "interrupt", -signal.SIGINT),
            ("kill", killed, None, -signal.SIGKILL),
            ("open", opened, "q", 0),
            ("environ", environment, "q", 0),
        ]
        for step, check, typed, status in cases:
            with self.subTest(step):
                with self.daemon(sample=False, script={"items": [{"id": 1, "mail": LONG_MAIL}]}):
                    terminal = AdminTerminal(["view", "1"], {"PAGER": LESS, "TERM": "xterm",
                                                             "SECRET_TOKEN": "s3cr3t"}, rows=10)
                    try:
                        terminal.wait_for(rb"line 001", "the first screen")
                        pids = view_processes(terminal.proc.pid)
                        found, attacker = self.attack(step, pids)
                        check(found, pids)
                        typed_at = time.monotonic()
                        if typed == "interrupt":
                            terminal.type(key(terminal, termios.VINTR))
                        elif typed:
                            terminal.type(typed.encode())
                    finally:
                        result, arrived, modes_after = terminal.finish()
                    took = time.monotonic() - typed_at
                    harness.end_process(attacker)
                # Within the grace, with room for a loaded machine.
                self.assertLess(took, PAST_THE_GRACE + 5)
                self.assertEqual(result, status, terminal.screen()[-2000:])
                self.assertEqual(modes_after, terminal.modes_before)
                self.assertEqual(arrived, b"")
                for name in ("client", "leader", "pager"):
                    self.assertFalse(running(pids[name]), "the %s outlived the client" % name)

    def test_the_pagers_output_reaches_root_filtered(self):
        pager = self.pager_script("hostile-pager", HOSTILE_PAGER % (b"", 0))
        cases = [
            # (locale, what the screen shows)
            ("C.UTF-8", b"BEFOREAFTER\r\n"),
            # In an 8-bit locale the lead byte of the UTF-8 form is a letter of its own.
            ("C", b"BEFORE\xc2AFTER\r\n"),
        ]
        for lang, shown in cases:
            with self.subTest(lang=lang):
                with self.daemon():
                    terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm", "LANG": lang})
                    status, arrived, modes_after = terminal.finish()
                screen = terminal.screen()
                self.assertEqual((status, screen), (0, shown))
                self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))

    def test_what_the_terminal_answers_late_is_discarded(self):
        # A terminal far away answers what it was sent after the pager has
        # ended, when the relay no longer reads: the shell must not read it.
        # Slow enough to be seen running.
        pager = self.pager_script("slow-pager", "#!/bin/sh\ncat >/dev/null\nsleep 0.5\necho BYE\n")
        with self.daemon():
            terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"})
            answered = []

            def answer_once_the_client_has_gone():
                deadline = time.monotonic() + BOUND
                client = None
                while client is None and time.monotonic() < deadline:
                    client = child_of(terminal.proc.pid, processes())
                while client and os.path.exists("/proc/%d" % client) and time.monotonic() < deadline:
                    time.sleep(0.005)
                if client:
                    terminal.type(b"\x1b[24;1R")
                    answered.append(client)

            answering = threading.Thread(target=answer_once_the_client_has_gone)
            answering.start()
            answering.join(timeout=BOUND)
            status, arrived, modes_after = terminal.finish()
        self.assertTrue(answered, "the terminal did not answer")
        self.assertEqual((status, terminal.screen()), (0, b"BYE\r\n"))
        self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))


@unittest.skipUnless(os.geteuid() == 0, "the identity switch happens only when the client is started by root")
class TheViewEndsWithinTheGrace(PagerTerminalCase):
    def test_a_pager_that_reacts_to_nothing(self):
        pager = self.pager_script("stubborn-pager", STUBBORN_PAGER)
        cases = [
            # (what root does, the client's status)
            ("interrupt key", -signal.SIGINT),
            ("quit key", -signal.SIGQUIT),
            ("SIGTERM to the client", -signal.SIGTERM),
            ("hang-up", -signal.SIGHUP),
        ]
        for act, status in cases:
            with self.subTest(act):
                with self.daemon():
                    terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"})
                    try:
                        terminal.wait_for(rb"STUBBORN", "the pager")
                        pids = view_processes(terminal.proc.pid)
                        if act == "interrupt key":
                            terminal.type(key(terminal, termios.VINTR))
                        elif act == "quit key":
                            terminal.type(key(terminal, termios.VQUIT))
                        elif act == "SIGTERM to the client":
                            os.kill(terminal.proc.pid, signal.SIGTERM)
                        else:
                            terminal.hang_up()
                        result = terminal.proc.wait(timeout=BOUND)
                    finally:
                        if terminal.proc.poll() is None:
                            os.killpg(terminal.proc.pid, signal.SIGKILL)
                            terminal.proc.wait()
                        hung_up = terminal.hung_up.is_set()
                        modes_after = None if hung_up else termios.tcgetattr(terminal.slave)
                        if not hung_up:
                            terminal.hang_up()
                        os.close(terminal.slave)
                self.assertEqual(result, status)
                if act != "hang-up":
                    self.assertEqual(modes_after, terminal.modes_before)
                for name in ("client", "leader", "pager"):
                    self.assertFalse(running(pids[name]), "the %s outlived the client" % name)

    @unittest.skipUnless(os.access(LESS, os.X_OK), "needs less")
    def test_signals_the_client_ignores_stay_ignored(self):
        def ignoring(number):
            return lambda: signal.signal(number, signal.SIG_IGN)

        cases = [
            # (the signal the client is started ignoring, how it comes)
            (signal.SIGINT, "key"),
            (signal.SIGQUIT, "key"),
            (signal.SIGHUP, "kill"),
            (signal.SIGTERM, "kill"),
        ]
        for number, how in cases:
            with self.subTest(signal=number.name, how=how):
                with self.daemon(sample=False, script={"items": [{"id": 1, "mail": LONG_MAIL}]}):
                    terminal = AdminTerminal(["view", "1"], {"PAGER": LESS, "TERM": "xterm"}, rows=10,
                                             preexec=ignoring(number))
                    try:
                        terminal.wait_for(rb"line 001", "the first screen")
                        pids = view_processes(terminal.proc.pid)
                        if how == "key":
                            terminal.type(key(terminal, termios.VINTR if number == signal.SIGINT else termios.VQUIT))
                        else:
                            os.kill(terminal.proc.pid, number)
                        time.sleep(PAST_THE_GRACE)
                        pager_lived = running(pids["pager"])
                        terminal.type(b"q")
                    finally:
                        result, arrived, modes_after = terminal.finish()
                self.assertTrue(pager_lived, "the pager was ended")
                self.assertEqual(result, 0, terminal.screen()[-2000:])
                self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))


@unittest.skipUnless(os.geteuid() == 0, "the identity switch happens only when the client is started by root")
class TheSwitchedPartHoldsNothing(PagerTerminalCase):
    """What the part under the account does, or has done to it, does not
    keep root's terminal beyond the grace."""

    def end_of(self, terminal):
        """The client's status, at most BOUND seconds on."""
        try:
            return terminal.proc.wait(timeout=BOUND)
        finally:
            if terminal.proc.poll() is None:
                os.killpg(terminal.proc.pid, signal.SIGKILL)
                terminal.proc.wait()

    def test_a_trickling_child_does_not_hold_the_last_drain(self):
        pager = self.pager_script("trickling-pager", TRICKLING_PAGER)
        cases = [
            # (root's signal after the switched part was killed, the client's status)
            (None, -signal.SIGKILL),
            (signal.SIGTERM, -signal.SIGTERM),
        ]
        for root_signal, status in cases:
            with self.subTest(signal=root_signal and root_signal.name):
                with self.daemon():
                    terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"})
                    try:
                        terminal.wait_for(rb"TRICKLER \d+", "the trickling child")
                        trickler = int(re.search(rb"TRICKLER (\d+)", terminal.screen()).group(1))
                        self.addCleanup(lambda pid=trickler: running(pid) and os.kill(pid, signal.SIGKILL))
                        pids = view_processes(terminal.proc.pid)
                        killed_at = time.monotonic()
                        os.kill(pids["client"], signal.SIGKILL)
                        if root_signal:
                            # Once the relay has reaped the switched part, it drains.
                            deadline = time.monotonic() + BOUND
                            while os.path.exists("/proc/%d" % pids["client"]) and time.monotonic() < deadline:
                                time.sleep(0.005)
                            os.kill(terminal.proc.pid, root_signal)
                        result = self.end_of(terminal)
                        took = time.monotonic() - killed_at
                    finally:
                        status_, arrived, modes_after = terminal.finish()
                self.assertEqual(result, status, terminal.screen()[-300:])
                self.assertLess(took, PAST_THE_GRACE + 5)
                self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))
                for name in ("leader", "pager"):
                    self.assertFalse(running(pids[name]), "the %s outlived the client" % name)

    @unittest.skipUnless(os.access(LESS, os.X_OK), "needs less")
    def test_a_stopped_switched_part_has_the_grace_once_the_pager_has_quit(self):
        with self.daemon(sample=False, script={"items": [{"id": 1, "mail": LONG_MAIL}]}):
            terminal = AdminTerminal(["view", "1"], {"PAGER": LESS, "TERM": "xterm"}, rows=10)
            try:
                terminal.wait_for(rb"line 001", "the first screen")
                pids = view_processes(terminal.proc.pid)
                os.kill(pids["client"], signal.SIGSTOP)
                # While the pager runs, the stop takes nothing from root.
                time.sleep(PAST_THE_GRACE)
                still_there = terminal.proc.poll() is None and running(pids["pager"])
                quit_at = time.monotonic()
                terminal.type(b"q")
                result = self.end_of(terminal)
                took = time.monotonic() - quit_at
            finally:
                _, arrived, modes_after = terminal.finish()
        self.assertTrue(still_there, "the view ended while its pager ran")
        self.assertEqual(result, 70, terminal.screen()[-300:])
        self.assertTrue(terminal.screen().endswith(
            b"\x1b[?1049l\x1b[23;0;0tThe part of the client under the daemon's account was stopped after its pager "
            b"had ended, and was ended\r\n"), terminal.screen()[-300:])
        self.assertLess(took, PAST_THE_GRACE + 5)
        self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))
        for name in ("client", "leader", "pager"):
            self.assertFalse(running(pids[name]), "the %s outlived the client" % name)

    def test_the_interrupt_noted_first_is_how_the_client_ends(self):
        pager = self.pager_script("part-killing-pager", PART_KILLING_PAGER)
        with self.daemon():
            terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"})
            try:
                terminal.wait_for(rb"WAITING", "the pager")
                pids = view_processes(terminal.proc.pid)
                terminal.type(key(terminal, termios.VINTR))
                result = self.end_of(terminal)
            finally:
                _, arrived, modes_after = terminal.finish()
        self.assertEqual(result, -signal.SIGINT)
        self.assertFalse(running(pids["client"]))
        self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))

    def test_a_hang_up_of_the_keys_terminal_alone(self):
        # The keys come from a terminal that is not the controlling one: its
        # hang-up shows only as the end of their input.
        pager = self.pager_script("stubborn-pager", STUBBORN_PAGER)
        keys_master, keys_slave = os.openpty()
        self.addCleanup(os.close, keys_slave)
        with self.daemon():
            terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"}, keys=keys_slave)
            try:
                terminal.wait_for(rb"STUBBORN", "the pager")
                pids = view_processes(terminal.proc.pid)
                hung_up_at = time.monotonic()
                os.close(keys_master)
                result = self.end_of(terminal)
                took = time.monotonic() - hung_up_at
            finally:
                _, arrived, modes_after = terminal.finish()
        self.assertEqual(result, -signal.SIGHUP)
        # The pager ignores the hang-up: it was the grace that ended it.
        self.assertGreater(took, 1.0)
        self.assertLess(took, PAST_THE_GRACE + 5)
        self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))
        for name in ("client", "leader", "pager"):
            self.assertFalse(running(pids[name]), "the %s outlived the client" % name)


@unittest.skipUnless(os.geteuid() == 0, "the identity switch happens only when the client is started by root")
class ThePagersEnd(PagerTerminalCase):
    def test_how_the_pager_ends_is_how_the_view_ends(self):
        last_words = self.pager_script("last-words-pager", HOSTILE_PAGER % (b"LAST WORDS", 0))
        failing = self.pager_script("failing-pager", HOSTILE_PAGER % (b"", 3))

        def less_quit(terminal):
            terminal.wait_for(rb"line 001", "the first screen")
            terminal.type(b"q")

        def less_quit_key(terminal):
            terminal.wait_for(rb"line 001", "the first screen")
            terminal.type(key(terminal, termios.VQUIT))

        failed = b"Failed to display quarantine object 1 (Child process failed)\r\n"
        cases = [
            # (pager, what root does, the client's status, how the screen ends)
            (LESS, less_quit, 0, b"\x1b[?1049l\x1b[23;0;0t"),  # less's terminal reset
            (LESS, less_quit_key, -signal.SIGQUIT, None),
            (last_words, None, 0, b"AFTER\r\nLAST WORDS"),
            (failing, None, 70, b"AFTER\r\n" + failed),
        ]
        for pager, act, status, screen_end in cases:
            with self.subTest(pager=os.path.basename(pager), act=act and act.__name__):
                if pager == LESS and not os.access(LESS, os.X_OK):
                    continue
                with self.daemon(sample=False, script={"items": [{"id": 1, "mail": LONG_MAIL}]}):
                    terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"}, rows=10)
                    try:
                        if act:
                            act(terminal)
                    finally:
                        result, arrived, modes_after = terminal.finish()
                self.assertEqual(result, status, terminal.screen()[-2000:])
                if screen_end is not None:
                    self.assertTrue(terminal.screen().endswith(screen_end), terminal.screen()[-300:])
                self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))

    def test_the_last_output_reaches_the_screen_after_the_pager_has_gone(self):
        # The relay is held up while the pager writes more than one read
        # takes and ends: all of it must still reach the screen.
        pager = self.pager_script("late-pager", "#!/bin/sh\ncat >/dev/null\necho READY\nsleep 1\n"
                                  "head -c 10000 /dev/zero | tr '\\0' x\necho THE END\n")
        with self.daemon():
            terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"})
            try:
                terminal.wait_for(rb"READY", "the pager")
                pids = view_processes(terminal.proc.pid)
                os.kill(pids["keeper"], signal.SIGSTOP)
                deadline = time.monotonic() + BOUND
                while running(pids["client"]) and time.monotonic() < deadline:
                    time.sleep(0.02)
            finally:
                os.kill(terminal.proc.pid, signal.SIGCONT)
                status, arrived, modes_after = terminal.finish()
        self.assertEqual(status, 0)
        self.assertTrue(terminal.screen().endswith(b"x" * 1000 + b"THE END\r\n"), terminal.screen()[-200:])
        self.assertEqual(terminal.screen().count(b"x"), 10000)
        self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))

    def test_a_pseudo_terminal_that_cannot_be_made_names_the_cause(self):
        # In a mount namespace of its own, /dev/ptmx is an empty file.
        if subprocess.run(["unshare", "--mount", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no mount namespace can be made here")
        fake = os.path.join(self.work, "ptmx")
        open(fake, "w").close()
        prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" /dev/ptmx && exec "$@"', fake]
        with self.daemon() as d:
            terminal = AdminTerminal(["view", "1"], {"PAGER": self.probe, "TERM": "xterm"}, prefix=prefix)
            status, arrived, modes_after = terminal.finish()
        self.assertEqual(status, 70)
        self.assertEqual(terminal.screen(),
                         b"Failed to make a pseudo-terminal for the pager (Invalid argument)\r\n")
        self.assertNotIn("get-file", d.operations())
        self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))


if __name__ == "__main__":
    unittest.main()
