#!/usr/bin/env python3
"""Benchmark of selections (the filter options and `matching`): against a
canned-reply server whose items are one in ten a match, the calls per item
that a selection makes, the wall time of -P 8 against -P 1 with a delay per
answer (also of `delete matching`, whose deletes are made -P at a time
too: every item, and one in ten, each run several times in turns for the
spread), and for a large quarantine the client's peak RSS and its time per
item against a quarantine a tenth of its size, all measured in one run.

The replies of a matching and of another item are taken once from the
development daemon (qzqmd-dev) and then served from memory by a thread in
this script, chosen by the item ID of each request (IDs divisible by ten
match), so the daemon's own speed does not matter. The server counts the
requests per operation.

    run_select_bench.py --client BIN --daemon qzqmd-dev --socket PATH --measure qzbench_run_measured
"""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "list"))
from run_list_bench import ids_reply, raw_call, read_request, timed_child  # noqa: E402

PER_ITEM = ["get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"]
OPERATIONS = ["contact-server", "get-item-ids", "delete-item-by-cond"] + PER_ITEM
MATCH_EVERY = 10

# The filters of the figures: each selects exactly the matching items.
SENDER = "*@compromised.example"
ALERT = "Worm/Netsky*"


def item(queue_id, sender, alert):
    return {"timestamp": 1272701700, "queue_id": queue_id, "sender": sender, "header_to": "ceo@example.com",
            "subject": "Invoice", "header_date": "Sat, 01 May 2010 10:14:58 +0200", "header_from": sender,
            "message_id": "<%s@example.com>" % queue_id, "recipients": ["ceo@example.com", "sales@example.com"],
            "alerts": [alert]}


def started_daemon(args, db, script, record=None):
    command = [args.daemon, "--socket", args.socket, "--db", db, "--script", script]
    daemon = subprocess.Popen(command + (["--record", record] if record else []),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if daemon.stdout.readline().strip() != b"ready":
        daemon.terminate()
        sys.exit("qzqmd-dev did not start")
    return daemon


def capture(args, workdir):
    """The replies of the daemon to each per-item call for a matching item
    (ID 1 there) and another item (ID 2), and those of the other calls; the
    reply of a delete is that of a fresh quarantine to the request the
    client sent another one."""
    script = os.path.join(workdir, "script.json")
    with open(script, "w") as f:
        json.dump({"items": [item("1-match", "bot@compromised.example", ["Worm/Netsky.P", "worm", 1]),
                             item("2-other", "alice@example.com", ["Eicar-Test-Signature", "virus", 1])]}, f)
    replies = {}
    requests = {}
    for run, command in enumerate((["list"], ["delete", "2"], None)):
        record = os.path.join(workdir, "requests-%d.jsonl" % run)
        daemon = started_daemon(args, os.path.join(workdir, "q-%d.db" % run), script, record)
        try:
            if command is None:  # the delete, on a quarantine that still holds the item
                replies[("delete-item-by-cond", "any")] = raw_call(args.socket, requests["delete-item-by-cond"])
                break
            with open(os.devnull, "wb") as null:
                subprocess.run([args.client, "-u", "root"] + command, stdout=null, env={"TZ": "UTC", "LANG": "C"},
                               timeout=600, check=True)
            with open(record) as f:
                for line in f:
                    entry = json.loads(line)
                    requests.setdefault(entry["operation"], base64.b64decode(entry["raw"]))
                    kind = {"1": "match", "2": "other"}.get((entry["children"] or {}).get("id"), "any")
                    if command == ["list"] and (entry["operation"], kind) not in replies:
                        replies[(entry["operation"], kind)] = raw_call(args.socket, base64.b64decode(entry["raw"]))
        finally:
            daemon.terminate()
            daemon.wait()
    if b"<error-code>0</error-code>" not in replies[("delete-item-by-cond", "any")]:
        sys.exit("the captured delete did not succeed")
    return replies


class CannedServer:
    """Answers each connection after a delay: the reply for the request's
    operation and, for a per-item call, for the kind of its item. A pool of
    threads waits for connections, so that no thread is started per call.
    Counts the requests per operation."""

    ID = re.compile(rb"<id>(\d+)</id>")
    THREADS = 32

    def __init__(self, path, replies, items, delay=0.0):
        self.path = path
        self.replies = dict(replies)
        self.replies[("get-item-ids", "any")] = ids_reply(replies[("get-item-ids", "any")], items)
        self.delay = delay
        self.counts = {}
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.listener = None
        self.threads = [threading.Thread(target=self.serve, daemon=True) for _ in range(self.THREADS)]

    def reply_for(self, request):
        op = next((name for name in OPERATIONS if b"<ns:" + name.encode() in request), None)
        kind = "any"
        if op in PER_ITEM:
            found = self.ID.search(request)
            kind = "match" if found and int(found.group(1)) % MATCH_EVERY == 0 else "other"
        with self.lock:
            self.counts[op] = self.counts.get(op, 0) + 1
        return self.replies.get((op, kind))

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            conn.settimeout(None)
            with conn:
                request = read_request(conn)
                reply = self.reply_for(request) if request else None
                if reply:
                    if self.delay:
                        time.sleep(self.delay)
                    conn.sendall(reply)

    def __enter__(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(128)
        self.listener.settimeout(0.2)
        for thread in self.threads:
            thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for thread in self.threads:
            thread.join()
        self.listener.close()

    def per_item_calls(self):
        with self.lock:
            return sum(self.counts.get(op, 0) for op in PER_ITEM)


def ratio(a, b):
    return a / b if b else float("inf")


def run(args, replies, items, command, delay=0.0, stdout=subprocess.DEVNULL, repeat=1):
    """The best run's (wall, CPU, peak RSS in KiB) and the per-item calls of one run."""
    runs = []
    calls = None
    for _ in range(repeat):
        with CannedServer(args.socket, replies, items, delay) as server:
            runs.append(timed_child(args.measure, [args.client, "-u", "root"] + command, stdout=stdout))
            calls = server.per_item_calls()
    return min(runs, key=lambda r: r[0]), calls


def calls_and_parallel(args, replies):
    items = args.items
    print("%d items, one in %d a match, each answer delayed %d ms:" % (items, MATCH_EVERY, args.delay_ms))
    for name, command in [("count --sender X", ["--sender", SENDER, "count"]),
                          ("-n delete matching --alert X", ["-n", "--alert", ALERT, "delete", "matching"])]:
        (wall1, _, _), calls1 = run(args, replies, items, ["-P", "1"] + command, args.delay_ms / 1000.0,
                                    repeat=args.repeat)
        (wall8, _, _), calls8 = run(args, replies, items, ["-P", "8"] + command, args.delay_ms / 1000.0,
                                    repeat=args.repeat)
        print("  %-30s calls/item -P 1 %5.2f  -P 8 %5.2f" % (name, calls1 / items, calls8 / items))
        print("  %-30s wall -P 1 %7.2f s  -P 8 %7.2f s  ratio %5.2f (goal <= 0.2)"
              % (name, wall1, wall8, ratio(wall8, wall1)))
    print("  goal: count --sender X at most 1.1 calls per item")


def acting(args, replies):
    """delete matching at -P 1 and -P 8, in turns, repeat times each: the
    best, median and worst wall times and the ratio of the medians (and of
    the best and the worst pairs of a turn), for every item and for one in
    ten."""
    items = args.items
    print("%d items, each answer delayed %d ms, %d runs each in turns:" % (items, args.delay_ms, args.acting_repeat))
    for name, selection, deletes in [("delete matching (every item)", ["--sender", "*"], items),
                                     ("delete matching (one in ten)", ["--sender", SENDER], items // MATCH_EVERY)]:
        walls = {"1": [], "8": []}
        ratios = []
        for _ in range(args.acting_repeat):
            turn = {}
            for parallel in ("1", "8"):
                with CannedServer(args.socket, replies, items, args.delay_ms / 1000.0) as server:
                    turn[parallel] = timed_child(args.measure, [args.client, "-u", "root", "-P", parallel] + selection
                                                 + ["delete", "matching"])[0]
                    with server.lock:
                        made = server.counts.get("delete-item-by-cond", 0)
                if made != deletes:
                    sys.exit("%d deletes made, %d expected" % (made, deletes))
                walls[parallel].append(turn[parallel])
            ratios.append(ratio(turn["8"], turn["1"]))
        for parallel in ("1", "8"):
            runs = sorted(walls[parallel])
            print("  %-30s -P %s wall best %6.2f s  median %6.2f s  worst %6.2f s"
                  % (name, parallel, runs[0], statistics.median(runs), runs[-1]))
        print("  %-30s ratio of the medians %5.3f (per turn %5.3f .. %5.3f; goal <= 0.2)"
              % (name, ratio(statistics.median(walls["8"]), statistics.median(walls["1"])), min(ratios),
                 max(ratios)))


def large(args, replies, workdir):
    small, big = args.large_items // 10, args.large_items
    command = ["-P", "8", "-j", "--alert", ALERT, "list"]
    print("%s into a file, no delay: %d items against %d:" % (" ".join(command), big, small))
    figures = {}
    for count in (small, big):
        with open(os.path.join(workdir, "large.jsonl"), "wb") as out:
            figures[count], _ = run(args, replies, count, command, stdout=out, repeat=args.large_repeat)
        with open(os.path.join(workdir, "large.jsonl"), "rb") as out:
            lines = sum(1 for _ in out)
        if lines != count // MATCH_EVERY:
            sys.exit("%d items listed of %d, %d expected" % (lines, count, count // MATCH_EVERY))
    (wall_s, cpu_s, rss_s), (wall_l, cpu_l, rss_l) = figures[small], figures[big]
    print("  peak RSS      %6d items %7.2f MiB   %6d items %7.2f MiB (goal <= 8 MiB)"
          % (small, rss_s / 1024, big, rss_l / 1024))
    print("  CPU per item  %6.1f us   %6.1f us   ratio %5.2f (goal <= 1.1)"
          % (cpu_s / small * 1e6, cpu_l / big * 1e6, ratio(cpu_l / big, cpu_s / small)))
    print("  wall per item %6.1f us   %6.1f us   ratio %5.2f (goal <= 1.1)"
          % (wall_s / small * 1e6, wall_l / big * 1e6, ratio(wall_l / big, wall_s / small)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--client", required=True)
    p.add_argument("--daemon", required=True)
    p.add_argument("--socket", required=True)
    p.add_argument("--measure", required=True, help="qzbench_run_measured")
    p.add_argument("--items", type=int, default=2000)
    p.add_argument("--delay-ms", type=int, default=2)
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--large-items", type=int, default=100000)
    p.add_argument("--large-repeat", type=int, default=1)
    p.add_argument("--acting-repeat", type=int, default=5)
    p.add_argument("--parallel-only", action="store_true", help="only the calls per item and -P 8 against -P 1")
    p.add_argument("--acting-only", action="store_true", help="only delete matching at -P 8 against -P 1")
    args = p.parse_args()

    workdir = tempfile.mkdtemp(prefix="qzbench-select-")
    try:
        replies = capture(args, workdir)
        if not args.acting_only:
            calls_and_parallel(args, replies)
        acting(args, replies)
        if not args.parallel_only and not args.acting_only:
            large(args, replies, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
