"""`view` from an administrator's terminal: a client started by root that
switches to the daemon's account runs its pager on a pseudo-terminal of its
own and relays between that and its own terminal, so no process of that
account holds root's terminal. The client here runs on a pseudo-terminal that
is its controlling terminal, as from a shell; the test keeps that terminal's
slave open, so it sees the modes and whatever input reaches it. A pager that
runs as root can start no other program."""

import contextlib
import fcntl
import json
import os
import pwd
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import harness
from harness import Daemon, E2ETestCase

NOBODY = pwd.getpwnam("nobody")
# Waits that only bound a test which would otherwise hang; never a measure of speed.
BOUND = 15
LINES = 200
LONG_MAIL = "".join("line %03d\n" % n for n in range(1, LINES + 1))

# Before it shows anything, the probe pager pushes a command line into every
# terminal it can reach, then reports where it runs and what its input was.
PROBE_PAGER = r'''#!/usr/bin/env python3
import fcntl, json, os, stat, sys, termios
def held(fd):
    try:
        return os.fstat(fd) is not None
    except OSError:
        return False  # the descriptor with which listdir read the folder
descriptors = sorted(fd for fd in map(int, os.listdir("/proc/self/fd")) if held(fd))
targets = {"0": 0, "1": 1, "2": 2}
pushed = {}
try:
    targets["/dev/tty"] = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
except OSError as e:
    pushed["/dev/tty"] = "open: " + e.strerror
for name, fd in targets.items():
    try:
        for byte in b"echo PUSHED\n":
            fcntl.ioctl(fd, termios.TIOCSTI, bytes([byte]))
        pushed[name] = "ok"
    except OSError as e:
        pushed[name] = e.strerror
def device(fd):
    info = os.fstat(fd)
    return info.st_rdev if stat.S_ISCHR(info.st_mode) else None
with open("/proc/self/stat") as f:
    tty_nr = int(f.read().rpartition(")")[2].split()[4])
record = {"pushed": pushed, "tty_nr": tty_nr, "devices": [device(fd) for fd in (0, 1, 2)],
          "uid": os.getuid(), "session": os.getsid(0), "descriptors": descriptors,
          "input": len(sys.stdin.buffer.read())}
sys.stdout.write("RECORD " + json.dumps(record) + " END\n")
'''

# Reports its user and the environment that decides what a pager may start.
ENVIRONMENT_PAGER = r'''#!/usr/bin/env python3
import json, os, sys
sys.stdin.buffer.read()
names = ("LESSSECURE", "MORESECURE", "SHELL", "VISUAL", "EDITOR", "LESSOPEN", "LESSCLOSE")
sys.stdout.write("RECORD " + json.dumps({"uid": os.getuid(), "env": {n: os.environ.get(n) for n in names}}) + " END\n")
'''
# What a user may have set, each of which starts a program from a pager.
USER_SETTINGS = {"LESSSECURE": "0", "MORESECURE": "0", "SHELL": "/bin/sh", "VISUAL": "vi", "EDITOR": "ed",
                 "LESSOPEN": "|lesspipe %s", "LESSCLOSE": "lesspipe %s %s"}
SECURED = {"LESSSECURE": "1", "MORESECURE": "1", "SHELL": "/bin/false", "VISUAL": "/bin/false",
           "EDITOR": "/bin/false", "LESSOPEN": None, "LESSCLOSE": None}

# A shell's job control, as far as the tests need it: runs the client as a
# foreground job of its own; when the job stops, reports whether the
# terminal's modes are those from before, takes the terminal back, and lets
# the job go on in the foreground again ("fg"); at the end reports the
# client's status (negative: the signal that ended it).
JOB_CONTROL = r'''
import os, signal, sys, termios
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
modes = termios.tcgetattr(0)
client = os.fork()
if client == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(client, client)
except OSError:
    pass  # the job has already made its group and started the client
while True:
    _, status = os.waitpid(client, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
    os.tcsetpgrp(0, os.getpgrp())
    print("STOPPED, modes as before: %s" % (termios.tcgetattr(0) == modes), flush=True)
    os.tcsetpgrp(0, client)
    os.killpg(client, signal.SIGCONT)
print("ENDED %d" % os.waitstatus_to_exitcode(status), flush=True)
'''


def tiocsti_allowed():
    """Whether the kernel lets unprivileged processes push input at all."""
    try:
        with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
            return f.read().strip() == "1"
    except OSError:
        return True  # kernels before the switch always allow it


def tty_nr_of(rdev):
    major, minor = os.major(rdev), os.minor(rdev)
    return (minor & 0xff) | (major << 8) | ((minor & ~0xff) << 12)


def window(rows, columns):
    return struct.pack("HHHH", rows, columns, 0, 0)


class AdminTerminal:
    """The client on a pseudo-terminal that is its controlling terminal; the
    master's output is collected while it runs."""

    def __init__(self, args, env, rows=24, job_control=False, prefix=(), preexec=None, keys=None):
        """keys: a terminal of its own for standard input, not the controlling one."""
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, window(rows, 80))
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.lock = threading.Lock()
        command = list(prefix) + [harness.client_bin()] + list(args)
        if job_control:
            command = [sys.executable, "-c", JOB_CONTROL] + command
        self.job_control = job_control

        def start():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if preexec:
                preexec()

        self.proc = subprocess.Popen(
            command, stdin=self.slave if keys is None else keys, stdout=self.slave, stderr=self.slave,
            env=harness.client_env(env=env), start_new_session=True, preexec_fn=start)
        self.hung_up = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.hung_up.is_set():
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            try:
                piece = os.read(self.master, 4096)
            except OSError:
                return
            if not piece:
                return
            with self.lock:
                self.output += piece

    def hang_up(self):
        """As when the administrator's connection drops: the master closes."""
        self.hung_up.set()
        self.reader.join(timeout=BOUND)
        os.close(self.master)

    def screen(self):
        with self.lock:
            return self.output

    def wait_for(self, pattern, what, since=0):
        deadline = time.monotonic() + BOUND
        while not re.search(pattern, self.screen()[since:]):
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; screen: %r" % (what, self.screen()[-2000:]))
            time.sleep(0.02)

    def type(self, keys):
        os.write(self.master, keys)

    def resize(self, rows, columns):
        # As a terminal emulator does: the kernel signals the foreground group.
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, window(rows, columns))

    def pager_pid(self, program):
        """The process below the client that runs program."""
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            parents, commands = {}, {}
            for name in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/stat" % name) as f:
                        parents[int(name)] = int(f.read().rpartition(")")[2].split()[1])
                    with open("/proc/%s/cmdline" % name, "rb") as f:
                        commands[int(name)] = f.read().split(b"\0")[0]
                except OSError:
                    continue
            for pid, command in commands.items():
                ancestor = parents.get(pid)
                while ancestor not in (None, 0, 1, self.proc.pid):
                    ancestor = parents.get(ancestor)
                if ancestor == self.proc.pid and command == program:
                    return pid
            time.sleep(0.02)
        raise AssertionError("no pager started")

    def finish(self):
        """Waits for the client; gives its status, then the input that
        reached the administrator's terminal and its modes."""
        try:
            status = self.proc.wait(timeout=BOUND)
        finally:
            if self.proc.poll() is None:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        modes_after = termios.tcgetattr(self.slave)
        # Whatever was pushed into this terminal's input queue is still there.
        termios.tcsetattr(self.slave, termios.TCSANOW, self._raw(modes_after))
        arrived = b""
        while select.select([self.slave], [], [], 0.3)[0]:
            arrived += os.read(self.slave, 4096)
        os.close(self.slave)
        self.reader.join(timeout=BOUND)
        os.close(self.master)
        return status, arrived, modes_after

    @staticmethod
    def _raw(modes):
        raw = list(modes)
        raw[3] &= ~(termios.ICANON | termios.ECHO)
        raw[6] = list(raw[6])
        raw[6][termios.VMIN] = 0
        raw[6][termios.VTIME] = 0
        return raw


class PagerTerminalCase(E2ETestCase):
    def setUp(self):
        # Root's own folder, readable by the pager's account, writable by none.
        self.work = tempfile.mkdtemp(prefix="qz-pager-terminal-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        self.probe = self.pager_script("probe-pager", PROBE_PAGER)

    def pager_script(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    @contextlib.contextmanager
    def daemon(self, owner=NOBODY, **kwargs):
        """A daemon whose socket the owner (None: root) alone may use."""
        daemon = Daemon(**kwargs)
        self.addCleanup(daemon.cleanup)
        with daemon:
            if owner is not None:
                os.chown(harness.socket_path(), owner.pw_uid, owner.pw_gid)
            os.chmod(harness.socket_path(), 0o600)
            yield daemon

    def records(self, output):
        return [json.loads(m) for m in re.findall(rb"RECORD (.*?) END", output)]


@unittest.skipUnless(os.geteuid() == 0, "the identity switch happens only when the client is started by root")
class PagerUnderTheDaemonsAccount(PagerTerminalCase):
    def test_pager_holds_no_descriptor_of_the_administrators_terminal(self):
        cases = [
            # (arguments, pager runs)
            (["view", "1"], 1),
            (["view", "1", "2"], 2),
            (["-u", "nobody", "view", "1"], 1),
        ]
        for args, runs in cases:
            with self.subTest(args=args):
                with self.daemon():
                    terminal = AdminTerminal(args, {"PAGER": self.probe, "TERM": "xterm"})
                    admin_device = os.fstat(terminal.slave).st_rdev
                    status, arrived, modes_after = terminal.finish()
                self.assertEqual(status, 0, terminal.screen())
                self.assertEqual(arrived, b"")
                self.assertEqual(modes_after, terminal.modes_before)
                records = self.records(terminal.screen())
                self.assertEqual(len(records), runs, terminal.screen())
                for record in records:
                    self.assertEqual(record["uid"], NOBODY.pw_uid)
                    self.assertNotEqual(record["session"], terminal.proc.pid)  # the client's session
                    # Its controlling terminal is a terminal, but not root's.
                    self.assertNotIn(record["tty_nr"], (0, tty_nr_of(admin_device)))
                    self.assertEqual(record["devices"][0], None)  # the e-mail's pipe
                    self.assertNotIn(admin_device, record["devices"])
                    self.assertEqual(record["descriptors"], [0, 1, 2])
                    self.assertGreater(record["input"], 0)
                    if tiocsti_allowed():
                        # It could push into its own terminal, so it would
                        # have reached root's had it held it.
                        self.assertEqual(record["pushed"]["1"], "ok")
                        self.assertEqual(record["pushed"]["/dev/tty"], "ok")

    def test_a_pager_that_cannot_start_says_why(self):
        not_executable = self.pager_script("not-executable-pager", "#!/bin/sh\ncat\n")
        os.chmod(not_executable, 0o644)
        cases = [
            # (PAGER, the line before the view's failure)
            ("", b"The pager cannot be started: PAGER is set but empty"),
            ("no-such-pager-anywhere", b"The pager 'no-such-pager-anywhere' cannot be started: not found along PATH"),
            (not_executable, b"The pager '%s' cannot be started: not executable" % not_executable.encode()),
        ]
        for pager, why in cases:
            with self.subTest(pager=pager):
                with self.daemon():
                    terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm"})
                    status, arrived, modes_after = terminal.finish()
                self.assertEqual(status, 70)
                self.assertEqual(terminal.screen(),
                                 why + b"\r\nFailed to display quarantine object 1 (Child process failed)\r\n")
                self.assertEqual((arrived, modes_after), (b"", terminal.modes_before))

    def test_without_a_terminal_the_pager_has_none(self):
        with self.daemon():
            r = harness.run_client(["view", "1"], env={"PAGER": self.probe})
        self.assertExit(r, 0)
        self.assertEqual(r.stderr, b"")
        [record] = self.records(r.stdout)
        self.assertEqual(record["tty_nr"], 0)
        self.assertNotEqual(record["session"], os.getsid(0))  # the client's session
        self.assertEqual(record["pushed"]["/dev/tty"], "open: No such device or address")

    @unittest.skipUnless(os.access("/usr/bin/less", os.X_OK), "needs less")
    def test_real_less_through_the_relay(self):
        def last_line(terminal):
            # The e-mail is far larger than the pipe: the transfer goes on
            # while the relay passes the keys.
            terminal.wait_for(rb"generated line 00000008", "the first screen")
            terminal.type(b"G")
            terminal.wait_for(re.escape(BIG_MAIL_LAST_LINE), "the last line")
            terminal.type(b"q")

        def window_change(terminal):
            terminal.wait_for(rb"line 009", "the first screen of 10 rows")
            self.assertNotIn(b"line 012", terminal.screen())
            terminal.resize(30, 80)
            terminal.wait_for(rb"line 029", "the screen of 30 rows")
            terminal.type(b"q")

        def pager_killed(terminal):
            terminal.wait_for(rb"line 001", "the first screen")
            os.kill(terminal.pager_pid(b"/usr/bin/less"), signal.SIGKILL)

        def key(terminal, index):
            return bytes([terminal.modes_before[6][index][0]])

        def interrupt(terminal):
            terminal.wait_for(rb"line 001", "the first screen")
            terminal.type(key(terminal, termios.VINTR))
            time.sleep(0.3)
            terminal.type(b"q")

        def suspend(terminal):
            terminal.wait_for(rb"line 009", "the first screen")
            terminal.type(key(terminal, termios.VSUSP))
            stopped = b"STOPPED, modes as before: True"
            terminal.wait_for(stopped, "the stopped job")
            since = terminal.screen().index(stopped) + len(stopped)
            # Back in the foreground, less shows its screen again.
            terminal.wait_for(rb"line 009", "the screen after fg", since)
            terminal.type(b"q")

        big = 2 * 1024 * 1024
        BIG_MAIL_LAST_LINE = harness.generated_bytes(big).rstrip(b"\n").rpartition(b"\n")[2]
        cases = [
            # (name, what the administrator does, client's status, its message)
            ("G then q", last_line, 0, b""),
            ("window change", window_change, 0, b""),
            ("pager killed", pager_killed, 70, b"Failed to display quarantine object 1 (Child process received signal)"),
            ("interrupt key", interrupt, -signal.SIGINT, b""),
            ("suspend key, then fg", suspend, 0, b""),
        ]
        for name, act, status, message in cases:
            with self.subTest(name):
                mail = {"mail_size": big} if act is last_line else {"mail": LONG_MAIL}
                with self.daemon(sample=False, script={"items": [dict(id=1, **mail)]}):
                    terminal = AdminTerminal(["view", "1"], {"PAGER": "/usr/bin/less", "TERM": "xterm"}, rows=10,
                                             job_control=True)
                    try:
                        act(terminal)
                    finally:
                        result, _, modes_after = terminal.finish()
                self.assertEqual(result, 0)
                ended = re.findall(rb"ENDED (-?\d+)", terminal.screen())
                self.assertEqual(ended, [b"%d" % status], terminal.screen()[-2000:])
                self.assertEqual(modes_after, terminal.modes_before)
                self.assertIn(message, terminal.screen())

    @unittest.skipUnless(os.access("/usr/bin/less", os.X_OK), "needs less")
    def test_hang_up_ends_the_pager_and_the_client(self):
        with self.daemon(sample=False, script={"items": [{"id": 1, "mail": LONG_MAIL}]}):
            terminal = AdminTerminal(["view", "1"], {"PAGER": "/usr/bin/less", "TERM": "xterm"}, rows=10)
            try:
                terminal.wait_for(rb"line 001", "the first screen")
                pager = terminal.pager_pid(b"/usr/bin/less")
                terminal.hang_up()
                status = terminal.proc.wait(timeout=BOUND)
            finally:
                if terminal.proc.poll() is None:
                    os.killpg(terminal.proc.pid, signal.SIGKILL)
                    terminal.proc.wait()
                os.close(terminal.slave)
        self.assertEqual(status, -signal.SIGHUP)
        self.assertFalse(os.path.exists("/proc/%d" % pager), "the pager outlived the client")


@unittest.skipUnless(os.geteuid() == 0, "a pager runs as root only when the client is started by root")
class PagerAsRoot(PagerTerminalCase):
    def test_environment_of_a_root_pager(self):
        pager = self.pager_script("environment-pager", ENVIRONMENT_PAGER)
        cases = [
            # (socket owner (None: root), arguments, the pager's uid, its environment)
            (None, ["view", "1"], 0, SECURED),
            (NOBODY, ["--force-root", "view", "1"], 0, SECURED),
            (NOBODY, ["-u", "root", "view", "1"], 0, SECURED),
            # Under the account: none of them, the account's own shell (a clean environment).
            (NOBODY, ["view", "1"], NOBODY.pw_uid, dict.fromkeys(USER_SETTINGS, None) | {"SHELL": NOBODY.pw_shell}),
        ]
        for owner, args, uid, env in cases:
            with self.subTest(owner=owner and owner.pw_name, args=args):
                with self.daemon(owner=owner):
                    r = harness.run_client(args, env=dict(USER_SETTINGS, PAGER=pager))
                self.assertExit(r, 0)
                self.assertEqual(self.records(r.stdout), [{"uid": uid, "env": env}])

    def test_pager_as_root_starts_no_program(self):
        cases = [pager for pager in ("/usr/bin/less", "/bin/more") if os.access(pager, os.X_OK)]
        for pager in cases:
            with self.subTest(pager=pager):
                target = os.path.join(self.work, "created-by-" + os.path.basename(pager))
                with self.daemon(owner=None, sample=False, script={"items": [{"id": 1, "mail": LONG_MAIL}]}):
                    terminal = AdminTerminal(["view", "1"], {"PAGER": pager, "TERM": "xterm", "SHELL": "/bin/sh"},
                                             rows=10)
                    try:
                        terminal.wait_for(rb"line 001", "the first screen")
                        # more takes the command line only once it has seen the "!".
                        terminal.type(b"!")
                        time.sleep(0.5)
                        terminal.type(b"touch %s\r" % target.encode())
                        time.sleep(1)
                        # less took the refused line as commands (help, search): quit all.
                        for _ in range(3):
                            if terminal.proc.poll() is None:
                                terminal.type(b"q")
                                time.sleep(0.3)
                    finally:
                        status, _, _ = terminal.finish()
                self.assertFalse(os.path.exists(target), terminal.screen()[-2000:])
                self.assertEqual(status, 0, terminal.screen()[-2000:])


if __name__ == "__main__":
    unittest.main()
