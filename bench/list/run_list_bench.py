#!/usr/bin/env python3
"""Benchmark of `qzqmc-mgt list` and `qzqmc-mgt -j list`: client CPU time per
listed item against a canned-reply server, next to the floor of the same
exchanges made by a raw socket client (qzbench_list_floor), as ratios; and the
start-up cost of --version next to /bin/true. A client that does not know
-j yet (usage error, status 64) gets no -j figures.

The replies are taken once from the development daemon (qzqmd-dev) and then
served from memory by a thread in this script, so the daemon's own speed
does not matter; CPU times are the child processes' own (wait4 rusage).

    run_list_bench.py --client BIN --floor BIN --daemon qzqmd-dev --socket PATH [--items 10000]
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

PER_ITEM = ["get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"]


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return data
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        piece = conn.recv(65536)
        if not piece:
            break
        body += piece
    return head + b"\r\n\r\n" + body


def operation_of(request):
    for name in ["contact-server", "get-item-ids"] + PER_ITEM:
        if b"<ns:" + name.encode() + b">" in request or b"<ns:" + name.encode() + b"/>" in request \
                or b"<ns:" + name.encode() + b" " in request:
            return name
    return None


def raw_call(path, request):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(request)
        reply = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return reply
            reply += piece


def capture(args, workdir):
    """Requests of a real `list` run and the daemon's replies to them."""
    record = os.path.join(workdir, "requests.jsonl")
    script = os.path.join(workdir, "script.json")
    with open(script, "w") as f:
        json.dump({"get-item-ids": {"kind": "response",
                                    "children": [["array", list(range(1, args.items + 1))]]}}, f)
    daemon = subprocess.Popen([args.daemon, "--socket", args.socket, "--db", os.path.join(workdir, "q.db"),
                               "--sample", "--record", record, "--script", script],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        if daemon.stdout.readline().strip() != b"ready":
            sys.exit("qzqmd-dev did not start")
        requests = {}
        with open(os.devnull, "wb") as null:
            subprocess.run([args.client, "-u", "root", "list"], stdout=null, env={"TZ": "UTC", "LANG": "C"},
                           timeout=600)
        import base64
        with open(record) as f:
            for line in f:
                entry = json.loads(line)
                requests.setdefault(entry["operation"], base64.b64decode(entry["raw"]))
        replies = {op: raw_call(args.socket, raw) for op, raw in requests.items()}
    finally:
        daemon.terminate()
        daemon.wait()
    return requests, replies


def serve(path, replies, stop):
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        with conn:
            request = read_request(conn)
            reply = replies.get(operation_of(request)) if request else None
            if reply:
                conn.sendall(reply)
    listener.close()


def run_child(command, stdout=subprocess.DEVNULL):
    """Exit status, standard error and CPU time of one run."""
    proc = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, env={"TZ": "UTC", "LANG": "C"})
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read()
    proc.stderr.close()
    return os.waitstatus_to_exitcode(status), err, usage.ru_utime + usage.ru_stime


def child_cpu(command, stdout=subprocess.DEVNULL):
    status, err, cpu = run_child(command, stdout)
    if status != 0:
        sys.exit("%s failed (%d): %s" % (command[0], status, err.decode(errors="replace")))
    return cpu


def json_lines_ok(client, items):
    """Whether the client takes -j: its output is one JSON object per item.
    None when it refuses the option (status 64)."""
    with tempfile.TemporaryFile() as out:
        status, err, _ = run_child([client, "-u", "root", "-j", "list"], stdout=out)
        if status == 64:
            return None
        if status != 0:
            sys.exit("%s -j list failed (%d): %s" % (client, status, err.decode(errors="replace")))
        out.seek(0)
        lines = out.read().decode().splitlines()
    return len(lines) == items and all("item_id" in json.loads(line) for line in lines)


# ---- -m with a long recipient list (begin) ----
# One item whose get-recipients-by-item-id answer holds JOIN_RECIPIENTS
# addresses, listed with -m (recipients joined into one column) and in the
# human-readable layout (one line per recipient), against the same daemon in
# the same run: the ratio shows whether joining costs more than printing.
JOIN_RECIPIENTS = 100000


def join_bench(args, workdir):
    script = os.path.join(workdir, "join-script.json")
    recipients = ["recipient%06d@example.org" % i for i in range(JOIN_RECIPIENTS)]
    with open(script, "w") as f:
        json.dump({"get-item-ids": {"kind": "response", "children": [["array", [1]]]},
                   "get-recipients-by-item-id": {"kind": "response", "children": [["array", recipients]]}}, f)
    daemon = subprocess.Popen([args.daemon, "--socket", args.socket, "--db", os.path.join(workdir, "join.db"),
                               "--sample", "--script", script],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        if daemon.stdout.readline().strip() != b"ready":
            sys.exit("qzqmd-dev did not start")
        # The client's own CPU time: the daemon's work of answering is not in it.
        table = min(child_cpu([args.client, "-u", "root", "-m", "list"]) for _ in range(args.repeat))
        human = min(child_cpu([args.client, "-u", "root", "list"]) for _ in range(args.repeat))
    finally:
        daemon.terminate()
        daemon.wait()
    print("list of 1 item with %d recipients, client CPU:" % JOIN_RECIPIENTS)
    print("  -m (joined column)   %8.1f ms" % (table * 1e3))
    print("  human-readable       %8.1f ms" % (human * 1e3))
    print("  ratio                %8.2f" % (table / human if human else float("inf")))
# ---- -m with a long recipient list (end) ----


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--client", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--daemon", required=True)
    p.add_argument("--socket", required=True)
    p.add_argument("--items", type=int, default=10000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--startups", type=int, default=300)
    args = p.parse_args()

    workdir = tempfile.mkdtemp(prefix="qzbench-list-")
    requests, replies = capture(args, workdir)
    for op, raw in requests.items():
        with open(os.path.join(workdir, op), "wb") as f:
            f.write(raw)

    stop = threading.Event()
    server = threading.Thread(target=serve, args=(args.socket, replies, stop), daemon=True)
    server.start()
    time.sleep(0.3)
    client = min(child_cpu([args.client, "-u", "root", "list"]) for _ in range(args.repeat))
    json_ok = json_lines_ok(args.client, args.items)
    if json_ok is False:
        sys.exit("%s -j list did not print one JSON object per item" % args.client)
    json_client = None
    if json_ok:
        json_client = min(child_cpu([args.client, "-u", "root", "-j", "list"]) for _ in range(args.repeat))
    floor = min(child_cpu([args.floor, args.socket, workdir, str(args.items)]) for _ in range(args.repeat))
    stop.set()
    server.join()

    version = min(sum(child_cpu([args.client, "--version"]) for _ in range(args.startups)) for _ in range(2))
    true = min(sum(child_cpu(["/bin/true"]) for _ in range(args.startups)) for _ in range(2))

    def ratio(a, b):
        return a / b if b else float("inf")

    print("list of %d items (3 requests each), CPU per item:" % args.items)
    print("  qzqmc-mgt list     %8.1f us" % (client / args.items * 1e6))
    if json_client is not None:
        print("  qzqmc-mgt -j list  %8.1f us" % (json_client / args.items * 1e6))
    print("  raw floor          %8.1f us" % (floor / args.items * 1e6))
    print("  ratio list / floor    %8.2f" % ratio(client, floor))
    if json_client is not None:
        print("  ratio -j list / floor %8.2f" % ratio(json_client, floor))
        print("  ratio -j list / list  %8.2f" % ratio(json_client, client))
    else:
        print("  -j list: skipped, the client does not take -j yet")
    print("start-up, CPU per run:")
    print("  qzqmc-mgt --version %8.1f us" % (version / args.startups * 1e6))
    print("  /bin/true           %8.1f us" % (true / args.startups * 1e6))
    print("  ratio               %8.2f" % (version / true if true else float("inf")))
    join_bench(args, workdir)  # -m with a long recipient list
    shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
