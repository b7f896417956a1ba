#!/usr/bin/env python3
"""Benchmark of `qzqmc-mgt list` and `qzqmc-mgt -j list`: client CPU time per
listed item against a canned-reply server, next to the floor of the same
exchanges made by a raw socket client (qzbench_list_floor), as ratios; and the
start-up cost of --version next to /bin/true. A client that does not know
-j yet (usage error, status 64) gets no -j figures.

With calls in flight (-P): against the same server answering each request
after a delay (as a daemon's database and file work would), the wall time
and the client's CPU per item of -P 8 against -P 1. Without delay, against
a canned server in C++ (qzbench_list_server, eight worker threads):
`-P 8 -j list` into a file, 10,000 and 100,000 items, its wall time per item
next to the floor's, a minimal client in C++ (qzbench_list_floor_parallel:
the same exchanges with 8 in flight, no SOAP, no peer check, the same line
per item written in order through a 64 KiB buffer), and the client's peak RSS
and CPU per item at both sizes. And items of 2 MiB (a subject that long)
from the same C++ server with 64 workers, into a file and into a reader that
waits first: the peak RSS of -P 64 against -P 1.

The replies are taken once from the development daemon (qzqmd-dev) and then
served from memory, so the daemon's own speed does not matter; CPU times are
the child processes' own (wait4 rusage), wall times and peak RSS those the
small runner qzbench_run_measured reports. The comparisons with the floors
and of -P 8 with -P 1 are medians of runs interleaved with those they are
compared with, each with its spread (lowest-highest; for a ratio, the
lowest and highest of the runs paired one after the other); list -P 1 in
the block layout into /dev/null is also held against the sequential floor
(qzbench_list_floor) by wall time; the CPU figures of the first part are
the best of their repeats.

    run_list_bench.py --client BIN --floor BIN --parallel-floor BIN --server BIN
                      --daemon qzqmd-dev --socket PATH --measure BIN [--items 10000]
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


def capture(args, workdir, script=None, sample=True):
    """Requests of a real `list` run and the daemon's replies to them. The
    default script lists args.items IDs (of the sample items)."""
    record = os.path.join(workdir, "requests.jsonl")
    if os.path.exists(record):
        os.unlink(record)
    script_path = os.path.join(workdir, "script.json")
    if script is None:
        script = {"get-item-ids": {"kind": "response", "children": [["array", list(range(1, args.items + 1))]]}}
    with open(script_path, "w") as f:
        json.dump(script, f)
    db = os.path.join(tempfile.mkdtemp(prefix="db-", dir=workdir), "quarantine.db")
    daemon = subprocess.Popen([args.daemon, "--socket", args.socket, "--db", db, "--record", record,
                               "--script", script_path] + (["--sample"] if sample else []),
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


def answer(conn, replies, delay):
    with conn:
        request = read_request(conn)
        reply = replies.get(operation_of(request)) if request else None
        if reply:
            if delay:
                time.sleep(delay)
            conn.sendall(reply)


def serve(path, replies, stop, delay=0.0):
    """Answers each connection on a thread of its own, after delay seconds."""
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(128)
    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        threading.Thread(target=answer, args=(conn, replies, delay), daemon=True).start()
    listener.close()


def ids_reply(template, count):
    """The get-item-ids reply of template with the IDs 1..count instead."""
    head, _, body = template.partition(b"\r\n\r\n")
    first = body.index(b"<item")
    last = body.rindex(b"</item>") + len(b"</item>")
    body = body[:first] + b"".join(b"<item>%d</item>" % i for i in range(1, count + 1)) + body[last:]
    lines = [b"Content-Length: %d" % len(body) if line.lower().startswith(b"content-length:") else line
             for line in head.split(b"\r\n")]
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


class Server:
    """The canned server on a thread, for one part of the benchmark."""

    def __init__(self, path, replies, delay=0.0):
        self.stop = threading.Event()
        self.thread = threading.Thread(target=serve, args=(path, replies, self.stop, delay), daemon=True)

    def __enter__(self):
        self.thread.start()
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


class CannedServer:
    """The canned server in C++ (qzbench_list_server) with these replies,
    for one part of the benchmark."""

    def __init__(self, binary, path, replies, workdir, workers):
        self.folder = tempfile.mkdtemp(prefix="replies-", dir=workdir)
        for operation, reply in replies.items():
            with open(os.path.join(self.folder, operation), "wb") as f:
                f.write(reply)
        self.command = [binary, path, self.folder, str(workers)]

    def __enter__(self):
        self.proc = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.proc.stdout.readline().strip() != b"ready":
            sys.exit("qzbench_list_server did not start")
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def timed_child(measure, command, stdout=subprocess.DEVNULL):
    """Wall time, CPU time and peak RSS (KiB) of one successful run, as the
    small runner measure reports them (a child forked from this interpreter
    would count the interpreter's pages in its peak RSS)."""
    proc = subprocess.run([measure] + command, stdout=stdout, stderr=subprocess.PIPE,
                          env={"TZ": "UTC", "LANG": "C"})
    lines = proc.stderr.decode(errors="replace").splitlines()
    status, wall, cpu, rss = lines[-1].split() if lines else ("?", 0, 0, 0)
    if proc.returncode != 0 or status != "0":
        sys.exit("%s failed: %s" % (" ".join(command), "\n".join(lines)))
    return float(wall), float(cpu), int(rss)


def parallel_bench(args, replies, workdir):
    """-P 8 against -P 1 with a delay per answer; a large -P 8 -j listing."""
    template = replies["get-item-ids"]
    small = dict(replies, **{"get-item-ids": ids_reply(template, args.parallel_items)})
    print("list of %d items, each answer delayed %d ms, -P 8 against -P 1:"
          % (args.parallel_items, args.delay_ms))
    with Server(args.socket, small, args.delay_ms / 1000.0):
        for layout in ([], ["-j"]):
            runs = {"1": [], "8": []}
            for _ in range(args.repeat):
                for parallel in ("1", "8"):
                    runs[parallel].append(timed_child(args.measure, [args.client, "-u", "root", "-P", parallel]
                                                      + layout + ["list"]))
            name = " ".join(layout + ["list"])
            wall1, wall8 = [r[0] for r in runs["1"]], [r[0] for r in runs["8"]]
            cpu1, cpu8 = [r[1] for r in runs["1"]], [r[1] for r in runs["8"]]
            print("  %-8s wall   -P 1 %7.2f s (%.2f-%.2f)  -P 8 %7.2f s (%.2f-%.2f)  ratio %s (goal <= 0.2)"
                  % ((name,) + spread(wall1) + spread(wall8) + (ratio_text(wall8, wall1),)))
            print("  %-8s CPU/item -P 1 %s  -P 8 %s  ratio %s (goal <= 1.1)"
                  % (name, per_item_text(cpu1, args.parallel_items), per_item_text(cpu8, args.parallel_items),
                     ratio_text(cpu8, cpu1)))
    floor_bench(args, replies, workdir)
    memory_bench(args, workdir)


def spread(values):
    """The median of values and their spread (lowest, highest)."""
    ordered = sorted(values)
    middle = len(ordered) // 2
    median = ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2
    return median, ordered[0], ordered[-1]


def per_item_text(values, count, unit=1e6):
    median, low, high = spread(values)
    return "%6.1f us (%.1f-%.1f)" % (median / count * unit, low / count * unit, high / count * unit)


def ratio_text(client, floor):
    """The ratio of the medians, and its spread over the pairs of runs made one after the other."""
    pairs = [c / f for c, f in zip(client, floor) if f]
    median, low, high = spread(pairs)
    return "%5.2f (pairs %.2f-%.2f)" % (spread(client)[0] / spread(floor)[0], low, high)


def floor_bench(args, replies, workdir):
    """-P 8 -j list into a file without delay against the parallel floor,
    and list -P 1 (block layout) into /dev/null against the sequential
    floor: runs of client and floor interleaved, medians and spreads."""
    template = replies["get-item-ids"]
    sizes = (args.large_items // 10, args.large_items)
    runs = max(args.large_repeat, 5)
    print("-P 8 -j list into a file, no delay, C++ server with 8 workers: %d items and %d, "
          "median (lowest-highest) of %d interleaved runs:" % (sizes + (runs,)))
    out_path = os.path.join(workdir, "large.jsonl")
    line_path = os.path.join(workdir, "line.jsonl")
    floor_request_dir = os.path.join(workdir, "floor-requests")
    rss = {}
    for count in sizes:
        with CannedServer(args.server, args.socket, dict(replies, **{"get-item-ids": ids_reply(template, count)}),
                          workdir, 8):
            client, floor = [], []
            for run in range(runs):
                with open(out_path, "wb") as out:
                    client.append(timed_child(args.measure, [args.client, "-u", "root", "-P", "8", "-j", "list"],
                                              stdout=out))
                if run == 0:
                    with open(out_path, "rb") as f:
                        lines = f.read().splitlines(keepends=True)
                    if len(lines) != count:
                        sys.exit("-P 8 -j list printed %d lines for %d items" % (len(lines), count))
                    with open(line_path, "wb") as f:
                        f.write(lines[0])
                floor.append(timed_child(args.measure, [args.parallel_floor, args.socket, floor_request_dir,
                                                        str(count), "8", line_path]))
        rss[count] = max(r[2] for r in client)
        print("  %6d items  wall per item  client %s  floor %s  ratio %s (goal <= 1.25)"
              % (count, per_item_text([r[0] for r in client], count), per_item_text([r[0] for r in floor], count),
                 ratio_text([r[0] for r in client], [r[0] for r in floor])))
        print("  %6d items  CPU per item   client %s  floor %s  ratio %s"
              % (count, per_item_text([r[1] for r in client], count), per_item_text([r[1] for r in floor], count),
                 ratio_text([r[1] for r in client], [r[1] for r in floor])))
    print("  peak RSS      %6d items %7.2f MiB   %6d items %7.2f MiB (goal <= 8 MiB)"
          % (sizes[0], rss[sizes[0]] / 1024, sizes[1], rss[sizes[1]] / 1024))
    sequential_floor_bench(args, replies, workdir, runs)


def sequential_floor_bench(args, replies, workdir, runs):
    """list -P 1 in the block layout into /dev/null against the sequential
    floor (qzbench_list_floor: the same exchanges one after another)."""
    count = args.large_items // 10
    print("list -P 1 (block layout) into /dev/null, no delay, C++ server with 8 workers: %d items, "
          "median (lowest-highest) of %d interleaved runs:" % (count, runs))
    template = replies["get-item-ids"]
    with CannedServer(args.server, args.socket, dict(replies, **{"get-item-ids": ids_reply(template, count)}),
                      workdir, 8):
        client, floor = [], []
        for _ in range(runs):
            client.append(timed_child(args.measure, [args.client, "-u", "root", "list"]))
            floor.append(timed_child(args.measure, [args.floor, args.socket, workdir, str(count)]))
    print("  wall per item  client %s  floor %s  ratio %s (goal <= 1.25)"
          % (per_item_text([r[0] for r in client], count), per_item_text([r[0] for r in floor], count),
             ratio_text([r[0] for r in client], [r[0] for r in floor])))
    print("  CPU per item   client %s  floor %s  ratio %s"
          % (per_item_text([r[1] for r in client], count), per_item_text([r[1] for r in floor], count),
             ratio_text([r[1] for r in client], [r[1] for r in floor])))


def big_item_script(subject_bytes):
    return {"items": [{"id": 1, "timestamp": 1272701700, "queue_id": "1-big", "sender": "a@example.com",
                       "header_to": "b@example.org", "subject": "S" * subject_bytes, "header_date": "-",
                       "header_from": "a@example.com", "message_id": "<big@example.com>",
                       "quarantine_file_name": "/q/big.qua", "qze_version": "8.3.64.2",
                       "vdf_version": "8.18.10.116", "recipients": ["b@example.org"],
                       "alerts": [["Eicar-Test-Signature", "virus", 1]]}],
            "get-item-ids": {"kind": "response", "children": [["array", [1]]]}}


def slow_reader(delay):
    """A pipe whose reader starts reading after delay seconds: (write end, thread)."""
    read_end, write_end = os.pipe()

    def drain():
        time.sleep(delay)
        with os.fdopen(read_end, "rb") as f:
            while f.read(65536):
                pass
    thread = threading.Thread(target=drain, daemon=True)
    thread.start()
    return write_end, thread


def memory_bench(args, workdir):
    """Peak RSS with items of 2 MiB at -P 64 against -P 1 (and -P 8)."""
    _, replies = capture(args, workdir, big_item_script(args.big_item_bytes), sample=False)
    replies["get-item-ids"] = ids_reply(replies["get-item-ids"], args.big_items)
    print("%d items with a subject of %d MiB, C++ server with 64 workers, peak RSS:"
          % (args.big_items, args.big_item_bytes // (1024 * 1024)))
    with CannedServer(args.server, args.socket, replies, workdir, 64):
        for reader in ("a file", "a reader that waits 3 s"):
            rss = {}
            for parallel in ("1", "8", "64"):
                command = [args.client, "-u", "root", "-P", parallel, "-j", "list"]
                if reader == "a file":
                    with open(os.path.join(workdir, "big.jsonl"), "wb") as out:
                        rss[parallel] = timed_child(args.measure, command, stdout=out)[2]
                else:
                    write_end, thread = slow_reader(3.0)
                    rss[parallel] = timed_child(args.measure, command, stdout=write_end)[2]
                    os.close(write_end)
                    thread.join()
            print("  into %-24s -P 1 %7.1f MiB  -P 8 %7.1f MiB  -P 64 %7.1f MiB  ratio -P 64 / -P 1 %5.2f"
                  % (reader, rss["1"] / 1024, rss["8"] / 1024, rss["64"] / 1024, rss["64"] / rss["1"]))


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
    p.add_argument("--parallel-floor", required=True, help="qzbench_list_floor_parallel")
    p.add_argument("--server", required=True, help="qzbench_list_server")
    p.add_argument("--daemon", required=True)
    p.add_argument("--socket", required=True)
    p.add_argument("--items", type=int, default=10000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--startups", type=int, default=300)
    p.add_argument("--measure", required=True, help="qzbench_run_measured")
    p.add_argument("--parallel-items", type=int, default=2000)
    p.add_argument("--delay-ms", type=int, default=2)
    p.add_argument("--large-items", type=int, default=100000)
    p.add_argument("--large-repeat", type=int, default=5, help="interleaved runs of the floor comparisons (at least 5)")
    p.add_argument("--big-items", type=int, default=200)
    p.add_argument("--big-item-bytes", type=int, default=2 * 1024 * 1024)
    p.add_argument("--parallel-only", action="store_true",
                   help="only the figures of calls in flight (-P)")
    p.add_argument("--only", choices=["floor", "memory"],
                   help="only -P 8 -j list against its floor, or only the peak RSS of large items")
    args = p.parse_args()

    workdir = tempfile.mkdtemp(prefix="qzbench-list-")
    requests, replies = capture(args, workdir)
    os.mkdir(os.path.join(workdir, "floor-requests"))
    for op, raw in requests.items():
        for folder in (workdir, os.path.join(workdir, "floor-requests")):
            with open(os.path.join(folder, op), "wb") as f:
                f.write(raw)
    if args.only == "floor":
        floor_bench(args, replies, workdir)
    elif args.only == "memory":
        memory_bench(args, workdir)
    if args.only:
        shutil.rmtree(workdir, ignore_errors=True)
        return
    if args.parallel_only:
        parallel_bench(args, replies, workdir)
        shutil.rmtree(workdir, ignore_errors=True)
        return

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
    parallel_bench(args, replies, workdir)  # calls in flight
    shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
