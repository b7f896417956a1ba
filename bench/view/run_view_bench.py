#!/usr/bin/env python3
"""Benchmark of `view`: how fast the client streams a large e-mail from the
daemon into a pager, and how much memory it needs while doing so.

The e-mail is served by a canned daemon: the complete get-file reply (HTTP
head, SOAP envelope, DIME chunk records) is built once into a file and sent
with sendfile, so the server costs next to nothing and the figure is the
client's. The pager reads and discards its input (counting the bytes, which
are checked). The floor is `cat` copying the same e-mail from a file into the
same pager. A second reference, the transport floor, copies the raw reply
from the daemon's socket into the same pager without any parsing: it shows
what the socket hop itself costs. Printed: throughput of each, the client's
ratio to both floors, and the client's peak resident memory per e-mail size
(taken with /usr/bin/time, whose own small image is all that precedes the
client's exec). `export` of the same e-mail into a counting pipe is measured
beside it: its peak per size next to view's, and, for export and view each,
the ratio of the peak at the largest size to that at the smallest (flat
memory gives about 1). Then the peak resident memory of `qzqmc-mgt --version`, the
least that any run of the client needs, against /bin/true, measured the same
way. The data is generated at run time in a temporary directory and removed
afterwards.

    run_view_bench.py --build BUILD_DIR [--sizes 10M,1G] [--repeat 3]
"""

import argparse
import importlib.machinery
import importlib.util
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
DEFAULT_CHUNK = 64 * 1024
TIME_PROGRAM = "/usr/bin/time"
VIEW_PEAK_GOAL_MIB = 6
VERSION_PEAK_GOAL_MIB = 4


def parse_size(text):
    m = re.fullmatch(r"(\d+)([KMG]?)", text.strip().upper())
    if not m:
        raise argparse.ArgumentTypeError("bad size %r" % text)
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2)]


def load_daemon_module(path):
    loader = importlib.machinery.SourceFileLoader("qzqmd_dev", path)
    module_spec = importlib.util.spec_from_loader("qzqmd_dev", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def cached_socket_path(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("QZQMD_SOCKET_PATH:"):
                return line.split("=", 1)[1].strip()
    raise SystemExit("QZQMD_SOCKET_PATH not found in the build's CMakeCache.txt")


def write_mail(path, size):
    """size bytes of text that varies from line to line, without holding it whole."""
    block = b"".join(b"Line %07d of the benchmark mail, padded to a fixed length...\n" % n
                     for n in range(16384))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = block[:left]
            f.write(piece)
            left -= len(piece)


def write_reply(daemon, mail_path, reply_path, chunk_size):
    """The whole HTTP reply of get-file, with the mail as a DIME attachment."""
    source = daemon.FileSource(mail_path)
    attachment = daemon.DimeAttachment(source, "cid:id1", "message/rfc822")
    reply = daemon.file_reply([attachment], chunk_size)
    with open(reply_path, "wb") as f:
        for piece in reply.stream():
            f.write(piece)


def contact_reply(daemon):
    reply = daemon.body_reply(daemon.response_envelope("contact-server", [("error-code", 0)]))
    return b"".join(reply.stream())


class CannedDaemon(threading.Thread):
    """Answers contact-server with error-code 0 and get-file with the canned reply."""

    def __init__(self, socket_path, contact, reply_path):
        super().__init__(daemon=True)
        self.contact = contact
        self.reply_path = reply_path
        parent = os.path.dirname(socket_path)
        if parent:
            os.makedirs(parent, exist_ok=True)
        if os.path.exists(socket_path):
            os.unlink(socket_path)
        self.socket_path = socket_path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(socket_path)
        self.listener.listen(4)

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                try:
                    self.serve(conn)
                except OSError:
                    pass

    def serve(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                return
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        m = re.search(rb"(?i)content-length:\s*(\d+)", head)
        length = int(m.group(1)) if m else 0
        while len(body) < length:
            piece = conn.recv(65536)
            if not piece:
                return
            body += piece
        if b"contact-server" in body:
            conn.sendall(self.contact)
        elif b"get-file" in body:
            with open(self.reply_path, "rb") as f:
                conn.sendfile(f)
        conn.shutdown(socket.SHUT_WR)

    def close(self):
        self.listener.close()
        try:
            os.unlink(self.socket_path)
        except OSError:
            pass


def make_pager(directory):
    """A pager that reads its input whole and writes only the byte count."""
    path = os.path.join(directory, "count-pager")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec wc -c > \"$PAGER_COUNT_FILE\"\n")
    os.chmod(path, 0o755)
    return path


def read_count(path):
    with open(path) as f:
        return int(f.read().split()[0])


def run_floor(mail_path, pager, env):
    """cat copying the mail into the pager: seconds."""
    start = time.perf_counter()
    cat = subprocess.Popen(["cat", mail_path], stdout=subprocess.PIPE)
    sink = subprocess.Popen([pager], stdin=cat.stdout, env=env)
    cat.stdout.close()
    sink.wait()
    cat.wait()
    return time.perf_counter() - start


def run_socket_floor(socket_path, pager, env):
    """The raw get-file reply copied from the socket into the pager: seconds."""
    start = time.perf_counter()
    sink = subprocess.Popen([pager], stdin=subprocess.PIPE, env=env)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.connect(socket_path)
        body = b"<ns:get-file/>"
        conn.sendall(b"POST /qzqmd HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        buf = bytearray(1 << 16)
        view = memoryview(buf)
        fd = sink.stdin.fileno()
        while True:
            n = conn.recv_into(buf)
            if not n:
                break
            done = 0
            while done < n:
                done += os.write(fd, view[done:n])
    sink.stdin.close()
    sink.wait()
    return time.perf_counter() - start


def peak_of(command, env, work):
    """Peak resident KiB of one run of command (through /usr/bin/time when it
    is there) and its exit status."""
    rss_file = os.path.join(work, "rss")
    if os.access(TIME_PROGRAM, os.X_OK):
        command = [TIME_PROGRAM, "-f", "%M", "-o", rss_file] + command
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    peak = usage.ru_maxrss
    if command[0] == TIME_PROGRAM:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1])
    return peak, os.waitstatus_to_exitcode(status)


def report_version_peak(client, env, work, repeat):
    """The client's --version against /bin/true: the highest peak of each
    over the runs. False when the client fails."""
    client_peak = true_peak = 0
    for _ in range(repeat):
        peak, status = peak_of([client, "--version"], env, work)
        if status != 0:
            print("client --version failed: status %d" % status)
            return False
        client_peak = max(client_peak, peak)
        true_peak = max(true_peak, peak_of(["/bin/true"], env, work)[0])
    print("--version peak %.1f MiB (goal: at most %d MiB), /bin/true peak %.1f MiB, ratio %.2f" % (
        client_peak / 1024, VERSION_PEAK_GOAL_MIB, true_peak / 1024, client_peak / true_peak))
    return True


def run_client(client, env, work):
    """The client viewing item 1: (seconds, exit status, peak resident KiB).
    A peak read by wait4 from this process would include the Python image
    that the child held before its exec; /usr/bin/time starts it from a
    small one instead."""
    rss_file = os.path.join(work, "rss")
    command = [client, "view", "1"]
    if os.access(TIME_PROGRAM, os.X_OK):
        command = [TIME_PROGRAM, "-f", "%M", "-o", rss_file] + command
    start = time.perf_counter()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    peak = usage.ru_maxrss
    if command[0] == TIME_PROGRAM:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1])
    return seconds, os.waitstatus_to_exitcode(status), peak


def run_export(client, env, work, count_file):
    """The client exporting item 1 into a pipe that counts the bytes: (exit
    status, bytes that arrived, peak resident KiB)."""
    rss_file = os.path.join(work, "rss")
    command = [client, "export", "1"]
    if os.access(TIME_PROGRAM, os.X_OK):
        command = [TIME_PROGRAM, "-f", "%M", "-o", rss_file] + command
    with open(count_file, "w") as counted:
        sink = subprocess.Popen(["wc", "-c"], stdin=subprocess.PIPE, stdout=counted)
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=sink.stdin)
        sink.stdin.close()
        _, status, usage = os.wait4(proc.pid, 0)
        sink.wait()
    peak = usage.ru_maxrss
    if command[0] == TIME_PROGRAM:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1])
    return os.waitstatus_to_exitcode(status), read_count(count_file), peak


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="the CMake build folder")
    p.add_argument("--client", help="the client (default BUILD/client/qzqmc-mgt)")
    p.add_argument("--socket", help="the socket path the client was built for (default: from CMakeCache)")
    p.add_argument("--daemon-script", default=os.path.join(SOURCE_DIR, "scripts", "qzqmd-dev"))
    p.add_argument("--sizes", default="10M,1G", help="comma-separated e-mail sizes (K, M, G)")
    p.add_argument("--repeat", type=int, default=3, help="runs per size; the best is kept")
    p.add_argument("--chunk-size", type=int, default=DEFAULT_CHUNK, help="bytes per DIME record")
    p.add_argument("--tmp", default=None, help="folder for the generated data")
    a = p.parse_args()

    client = a.client or os.path.join(a.build, "client", "qzqmc-mgt")
    socket_path = a.socket or cached_socket_path(a.build)
    daemon = load_daemon_module(a.daemon_script)
    work = tempfile.mkdtemp(prefix="qz-view-bench-", dir=a.tmp)
    try:
        pager = make_pager(work)
        count_file = os.path.join(work, "count")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C",
               "PAGER": pager, "PAGER_COUNT_FILE": count_file}
        contact = contact_reply(daemon)
        print("%-6s %12s %12s %12s %10s %10s %12s %12s" % (
            "size", "cat MiB/s", "socket MiB/s", "client MiB/s", "vs cat", "vs socket",
            "client peak", "export peak"))
        peaks = []
        print("(goal for the client's peak while viewing: at most %d MiB)" % VIEW_PEAK_GOAL_MIB)
        failed = False
        for size in (parse_size(s) for s in a.sizes.split(",")):
            mail = os.path.join(work, "mail")
            reply = os.path.join(work, "reply")
            write_mail(mail, size)
            write_reply(daemon, mail, reply, a.chunk_size)
            server = CannedDaemon(socket_path, contact, reply)
            server.start()
            best = {}
            peak = export_peak = 0
            for _ in range(a.repeat):
                runs = {"cat": run_floor(mail, pager, env)}
                if read_count(count_file) != size:
                    raise SystemExit("floor pipeline lost bytes")
                runs["socket"] = run_socket_floor(socket_path, pager, env)
                seconds, status, rss = run_client(client, env, work)
                got = read_count(count_file)
                if status != 0 or got != size:
                    print("client run failed: status %d, %d of %d bytes" % (status, got, size))
                    failed = True
                    break
                runs["client"] = seconds
                for name, value in runs.items():
                    best[name] = min(best.get(name, value), value)
                peak = max(peak, rss)
                status, got, rss = run_export(client, env, work, count_file)
                if status != 0 or got != size:
                    print("export run failed: status %d, %d of %d bytes" % (status, got, size))
                    failed = True
                    break
                export_peak = max(export_peak, rss)
            server.close()
            os.unlink(mail)
            os.unlink(reply)
            if "client" not in best or export_peak == 0:
                continue
            mib = size / (1 << 20)
            label = "%dM" % mib if size < (1 << 30) else "%gG" % (size / (1 << 30))
            print("%-6s %12.1f %12.1f %12.1f %10.2f %10.2f %8.1f MiB %8.1f MiB" % (
                label, mib / best["cat"], mib / best["socket"], mib / best["client"],
                best["cat"] / best["client"], best["socket"] / best["client"], peak / 1024,
                export_peak / 1024))
            peaks.append((label, peak, export_peak))
        if len(peaks) > 1:
            (small, view_small, export_small), (large, view_large, export_large) = peaks[0], peaks[-1]
            print("peak %s / peak %s: view %.2f, export %.2f (flat: about 1)" % (
                large, small, view_large / view_small, export_large / export_small))
        if not report_version_peak(client, env, work, a.repeat):
            failed = True
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
