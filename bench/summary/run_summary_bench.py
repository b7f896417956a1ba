#!/usr/bin/env python3
"""Benchmark of `qzqmc-mgt summary` against the canned-reply server of the
list benchmark (bench/list/run_list_bench.py: the replies are taken once from
the development daemon, then served from memory on a thread per
connection), each figure next to a baseline measured in the same run:

  - 100,000 items, no delay: peak RSS of `summary --by sender-domain -P 8`
    (goal: at most 8 MiB), and its CPU per item against `-j list -P 8`
    (goal: ratio at most 1);
  - 2,000 items, each answer delayed 2 ms: wall time of
    `summary --by sender-domain -P 8` against `-j list -P 1` (goal: ratio
    at most 0.1: one call per item instead of three, eight in flight).

CPU, wall time and peak RSS are the client's own, as qzbench_run_measured
reports them. The summary's output is checked: one group holding every item.

    run_summary_bench.py --client BIN --daemon qzqmd-dev --socket PATH --measure BIN
"""

import argparse
import importlib
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def list_bench():
    """The list benchmark's canned server and measuring helpers."""
    sys.path.insert(0, os.path.join(HERE, "..", "list"))
    return importlib.import_module("run_list_bench")


def ratio(a, b):
    return a / b if b else float("inf")


def measured(lb, args, command, out_path):
    """The best (least CPU) of args.repeat runs: (wall, cpu, rss KiB)."""
    runs = []
    for _ in range(args.repeat):
        with open(out_path, "wb") as out:
            runs.append(lb.timed_child(args.measure, command, stdout=out))
    return min(runs, key=lambda run: run[1])


def check_summary(out_path, items):
    """The -j summary of the canned items: one group and the total, both of every item."""
    with open(out_path) as f:
        lines = [json.loads(line) for line in f]
    if len(lines) != 2 or lines[0]["items"] != items or lines[1]["items"] != items or lines[1]["group"] is not None:
        sys.exit("summary printed %r for %d items" % (lines[:3], items))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--client", required=True)
    p.add_argument("--daemon", required=True)
    p.add_argument("--socket", required=True)
    p.add_argument("--measure", required=True, help="qzbench_run_measured")
    p.add_argument("--items", type=int, default=100000)
    p.add_argument("--delayed-items", type=int, default=2000)
    p.add_argument("--delay-ms", type=int, default=2)
    p.add_argument("--repeat", type=int, default=1)
    args = p.parse_args()

    lb = list_bench()
    workdir = tempfile.mkdtemp(prefix="qzbench-summary-")
    out_path = os.path.join(workdir, "out")
    # The replies of a real listing (the sample items), captured once.
    capture_args = argparse.Namespace(items=5, daemon=args.daemon, socket=args.socket, client=args.client)
    _, replies = lb.capture(capture_args, workdir)
    template = replies["get-item-ids"]
    summary = [args.client, "-u", "root", "-q", "-P", "8", "--by", "sender-domain", "-j", "summary"]

    print("%d items, no delay, -P 8:" % args.items)
    with lb.Server(args.socket, dict(replies, **{"get-item-ids": lb.ids_reply(template, args.items)})):
        wall_s, cpu_s, rss_s = measured(lb, args, summary, out_path)
        check_summary(out_path, args.items)
        wall_l, cpu_l, rss_l = measured(lb, args, [args.client, "-u", "root", "-q", "-P", "8", "-j", "list"],
                                        out_path)
    print("  peak RSS      summary %7.2f MiB   -j list %7.2f MiB   (goal: summary <= 8 MiB)"
          % (rss_s / 1024, rss_l / 1024))
    print("  CPU per item  summary %7.1f us    -j list %7.1f us    ratio %5.2f (goal <= 1)"
          % (cpu_s / args.items * 1e6, cpu_l / args.items * 1e6, ratio(cpu_s, cpu_l)))
    print("  wall          summary %7.2f s     -j list %7.2f s     ratio %5.2f"
          % (wall_s, wall_l, ratio(wall_s, wall_l)))

    print("%d items, each answer delayed %d ms:" % (args.delayed_items, args.delay_ms))
    delayed = dict(replies, **{"get-item-ids": lb.ids_reply(template, args.delayed_items)})
    with lb.Server(args.socket, delayed, args.delay_ms / 1000.0):
        wall_s, cpu_s, _ = measured(lb, args, summary, out_path)
        check_summary(out_path, args.delayed_items)
        wall_l, cpu_l, _ = measured(lb, args, [args.client, "-u", "root", "-q", "-P", "1", "-j", "list"], out_path)
    print("  wall  summary -P 8 %7.2f s   -j list -P 1 %7.2f s   ratio %5.3f (goal <= 0.1)"
          % (wall_s, wall_l, ratio(wall_s, wall_l)))
    shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
