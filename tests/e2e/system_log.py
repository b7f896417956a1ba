"""A real system logger for the tests of the audit record: rsyslogd, started
with a configuration of its own that listens on a socket in the test's
folder and writes every message into a file there. The client runs in a
private mount namespace in which /dev/log is that socket; the host's /dev/log
is never touched (in the namespace /dev is a fresh tmpfs that carries the
few devices the client needs, since the host may have no /dev/log to mount
over).

    with SystemLog() as log:
        result, pid = log.run_client(["delete", "1"])
        lines = log.new_lines()
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

import harness

READY_TIMEOUT = 20
MARK_TIMEOUT = 20

CONFIG = """\
global(workDirectory="{folder}")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="{socket}" RateLimit.Interval="0")
template(name="plain" type="string" string="%syslogfacility-text%.%syslogseverity-text% %syslogtag%%msg%\\n")
*.* action(type="omfile" file="{messages}" template="plain")
"""

# Runs as root in the new mount namespace: $1 the test's folder, $2 what
# /dev/log becomes, $3 the login UID to set ("" for none); then the client.
NAMESPACE_SCRIPT = r"""
set -e
folder=$1; log=$2; login_uid=$3; shift 3
mkdir -p "$folder/host-dev"
mount --rbind /dev "$folder/host-dev"
mount -t tmpfs -o mode=755 qz-test-dev /dev
for name in null zero random urandom tty; do
    touch "/dev/$name"
    mount --bind "$folder/host-dev/$name" "/dev/$name"
done
mkdir /dev/pts
mount --rbind "$folder/host-dev/pts" /dev/pts
ln -s pts/ptmx /dev/ptmx
ln -s /proc/self/fd /dev/fd
touch /dev/log
mount --bind "$log" /dev/log
if [ -n "$login_uid" ]; then echo "$login_uid" > /proc/self/loginuid; fi
exec "$@"
"""


def unavailable():
    """Why the audit tests cannot run here, or None."""
    if os.geteuid() != 0:
        return "a private mount namespace needs root"
    for program in ("rsyslogd", "unshare", "mount"):
        if not shutil.which(program, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            return "%s is not installed (scripts/setup installs it)" % program
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        return "no private mount namespace: %s" % probe.stderr.decode(errors="replace").strip()
    return None


class SystemLog:
    def __init__(self):
        self.folder = None
        self.proc = None
        self.marks = 0
        self.read_lines = 0

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="qz-syslog-")
        self.socket = os.path.join(self.folder, "log.sock")
        self.messages = os.path.join(self.folder, "messages")
        self.not_a_socket = os.path.join(self.folder, "not-a-socket")
        open(self.not_a_socket, "w").close()
        config = os.path.join(self.folder, "rsyslog.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(folder=self.folder, socket=self.socket, messages=self.messages))
        rsyslogd = shutil.which("rsyslogd", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        self.stderr = open(os.path.join(self.folder, "rsyslogd.err"), "w+b")
        self.proc = subprocess.Popen([rsyslogd, "-n", "-f", config, "-i", os.path.join(self.folder, "pid")],
                                     stdin=subprocess.DEVNULL, stdout=self.stderr, stderr=self.stderr)
        deadline = time.monotonic() + READY_TIMEOUT
        while not os.path.exists(self.socket):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.__exit__(None, None, None)
                raise RuntimeError("rsyslogd did not start")
            time.sleep(0.05)
        return self

    def __exit__(self, exc_type, exc, tb):
        if self.proc:
            harness.end_process(self.proc)
            self.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def command(self, args, login_uid=None, reachable=True):
        """The command line that runs the client with args in a namespace whose
        /dev/log is the logger's socket (reachable) or a plain file."""
        log = self.socket if reachable else self.not_a_socket
        return (["unshare", "-m", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT, "qz-namespace",
                 self.folder, log, "" if login_uid is None else str(login_uid), harness.client_bin()]
                + list(args))

    def start_client(self, args, stdin=subprocess.DEVNULL, env=None, lang="C", login_uid=None, reachable=True):
        """Starts the client (the process is the client itself once the
        namespace is made); stdout and stderr are pipes."""
        return subprocess.Popen(self.command(args, login_uid, reachable), stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=harness.client_env(lang, env))

    def run_client(self, args, stdin=None, **kwargs):
        """Runs the client to its end: (ClientResult, its process ID)."""
        if isinstance(stdin, str):
            stdin = stdin.encode("utf-8")
        proc = self.start_client(args, stdin=subprocess.PIPE if not isinstance(stdin, int) else stdin, **kwargs)
        out, err = proc.communicate(stdin if not isinstance(stdin, int) else None, timeout=harness.CLIENT_TIMEOUT)
        return harness.ClientResult(proc.returncode, out, err), proc.pid

    def new_lines(self):
        """The lines the logger has written since the last call. A mark sent
        through the socket and waited for makes sure that everything sent
        before it has been written."""
        self.marks += 1
        mark = "qz-test-mark %d" % self.marks
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(("<14>qz-test: " + mark).encode(), self.socket)
        deadline = time.monotonic() + MARK_TIMEOUT
        while True:
            lines = []
            if os.path.exists(self.messages):
                with open(self.messages, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
            if any(line.endswith(mark) for line in lines[self.read_lines:]):
                break
            if time.monotonic() > deadline:
                raise AssertionError("rsyslogd did not write the mark: %r" % lines)
            time.sleep(0.05)
        end = next(i for i in range(self.read_lines, len(lines)) if lines[i].endswith(mark))
        new = lines[self.read_lines:end]
        self.read_lines = end + 1
        return new
