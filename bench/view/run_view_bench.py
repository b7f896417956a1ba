#!/usr/bin/env python3
"""Benchmark of `view`: how fast the client streams a large e-mail from the
daemon into a pager, and how much memory it needs while doing so.

The e-mail is served by a canned daemon: the complete get-file reply (HTTP
head, SOAP envelope, DIME chunk records) is built once into a file and sent
with sendfile, so the server costs next to nothing and the figure is the
client's. The pager reads and discards its input (counting the bytes, which
are checked). The floor is `cat` copying the same e-mail from a file into the
same pager. Printed: throughput of both, their ratio, and the client's peak
resident memory per e-mail size. The data is generated at run time in a
temporary directory and removed afterwards.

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


def parse_size(text):
    m = re.fullmatch(r"(\d+)([KMG]?)", text.strip().upper())
    if not m:
        raise argparse.ArgumentTypeError("bad size %r" % text)
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2)]


def load_daemon_module(path):
    loader = importlib.machinery.SourceFileLoader("qzqmd_dev", path)
    spec = importlib.util.spec_from_loader("qzqmd_dev", loader)
    module = importlib.util.module_from_spec(spec)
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


def run_client(client, env):
    """The client viewing item 1: (seconds, exit status, peak resident KiB)."""
    start = time.perf_counter()
    proc = subprocess.Popen([client, "view", "1"], env=env, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return seconds, proc.returncode, usage.ru_maxrss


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
        print("%-8s %14s %14s %8s %14s" % ("size", "floor MiB/s", "client MiB/s", "ratio",
                                           "client peak"))
        failed = False
        for size in (parse_size(s) for s in a.sizes.split(",")):
            mail = os.path.join(work, "mail")
            reply = os.path.join(work, "reply")
            write_mail(mail, size)
            write_reply(daemon, mail, reply, a.chunk_size)
            server = CannedDaemon(socket_path, contact, reply)
            server.start()
            floor_best = client_best = None
            peak = 0
            for _ in range(a.repeat):
                floor = run_floor(mail, pager, env)
                if read_count(count_file) != size:
                    raise SystemExit("floor pipeline lost bytes")
                floor_best = floor if floor_best is None else min(floor_best, floor)
                seconds, status, rss = run_client(client, env)
                got = read_count(count_file)
                if status != 0 or got != size:
                    print("client run failed: status %d, %d of %d bytes" % (status, got, size))
                    failed = True
                    break
                client_best = seconds if client_best is None else min(client_best, seconds)
                peak = max(peak, rss)
            server.close()
            os.unlink(mail)
            os.unlink(reply)
            if client_best is None:
                continue
            mib = size / (1 << 20)
            print("%-8s %14.1f %14.1f %8.2f %11.1f MiB" % (
                "%dM" % mib if size < (1 << 30) else "%gG" % (size / (1 << 30)),
                mib / floor_best, mib / client_best, floor_best / client_best, peak / 1024))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
