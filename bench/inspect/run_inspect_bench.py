#!/usr/bin/env python3
"""inspect against the canned server (qzbench_list_server), as ratios
against baselines measured in the same run:

1. One e-mail with a 1 GiB base64 attachment: the wall time of `inspect`
   against `base64 -d | sha256sum` of the same part (goal <= 1.5x), and its
   peak RSS (goal <= 32 MiB).
2. 1,000 small e-mails (20 KiB, three parts) with 2 ms per answer:
   `-P 8 inspect` against `-P 1` (goal <= 0.25x).

Each figure is the best of --repeat runs; the spread (worst / best) is
shown beside it.

    run_inspect_bench.py --client BIN --server BIN --measure BIN --daemon qzqmd-dev
                         --socket PATH [--size-mib 1024] [--items 1000] [--repeat 3]
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "list"))
import run_list_bench  # noqa: E402  (capture, raw_call, CannedServer)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "view"))
from run_view_bench import load_daemon_module  # noqa: E402

WORKERS = 16


def write_mail(path, attachment_bytes, part_path=None, text=b"Please find the file attached.\n", html=None):
    """An e-mail of a text and one base64 attachment of attachment_bytes
    pseudo-random bytes, written piece by piece; with part_path the base64
    part alone too, for the baseline."""
    boundary = b"=_bench_boundary"
    head = (b"From: bench@example.com\nTo: analyst@example.org\nSubject: Large attachment\n"
            b"Date: Sun, 13 Mar 2011 08:00:00 +0000\nMessage-ID: <bench@example.com>\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"" + boundary + b"\"\n\n--" + boundary +
            b"\nContent-Type: text/plain; charset=us-ascii\n\n" + text + b"--" + boundary +
            ((b"\nContent-Type: text/html; charset=us-ascii\n\n" + html + b"--" + boundary) if html else b"") +
            b"\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
            b"Content-Disposition: attachment; filename=\"data.bin\"\n\n")
    tail = b"--" + boundary + b"--\n"
    seed = os.urandom(57 * 1024)  # a multiple of 57: 76 base64 characters a line
    part = open(part_path, "wb") if part_path else None
    with open(path, "wb") as mail:
        mail.write(head)
        left = attachment_bytes
        while left > 0:
            piece = seed[:min(left, len(seed))]
            left -= len(piece)
            encoded = base64.encodebytes(piece)
            mail.write(encoded)
            if part:
                part.write(encoded)
        mail.write(tail)
    if part:
        part.close()


def write_file_reply(daemon, mail_path, reply_path):
    """The get-file reply (HTTP head and DIME message) for the e-mail, streamed to reply_path."""
    attachment = daemon.DimeAttachment(daemon.FileSource(mail_path), "cid:id1", "message/rfc822")
    reply = daemon.file_reply([attachment], daemon.DEFAULT_CHUNK_SIZE)
    with open(reply_path, "wb") as f:
        for piece in reply.stream():
            f.write(piece)


def measured(measure, command, env):
    """(wall seconds, peak RSS KiB) of one successful run."""
    proc = subprocess.run([measure] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    lines = proc.stderr.decode(errors="replace").splitlines()
    status, wall, _cpu, rss = lines[-1].split() if lines else ("?", 0, 0, 0)
    if proc.returncode != 0 or status != "0":
        sys.exit("%s failed: %s" % (" ".join(command[:6]), "\n".join(lines[-5:])))
    return float(wall), int(rss)


def best(runs):
    walls = [wall for wall, _ in runs]
    return min(walls), max(walls) / min(walls), max(rss for _, rss in runs)


class Server(run_list_bench.CannedServer):
    """The canned server with a get-file reply file (linked, not copied) and a delay."""

    def __init__(self, binary, path, replies, reply_path, workdir, delay_ms):
        super().__init__(binary, path, replies, workdir, WORKERS)
        target = os.path.join(self.folder, "get-file")
        if os.path.exists(target):
            os.unlink(target)
        os.link(reply_path, target)
        self.command.append(str(delay_ms))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--client", required=True)
    p.add_argument("--server", required=True, help="qzbench_list_server")
    p.add_argument("--measure", required=True, help="qzbench_run_measured")
    p.add_argument("--daemon", required=True, help="scripts/qzqmd-dev (for the other replies)")
    p.add_argument("--socket", required=True)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--items", type=int, default=1000)
    p.add_argument("--delay-ms", type=int, default=2)
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    daemon = load_daemon_module(args.daemon)
    workdir = tempfile.mkdtemp(prefix="qzbench-inspect-", dir=os.path.dirname(args.socket))
    env = {"TZ": "UTC", "LANG": "C", "TMPDIR": workdir}
    try:
        # The replies of contact-server, get-mgt-item and the lists, as the development daemon gives them.
        capture_args = argparse.Namespace(daemon=args.daemon, socket=args.socket, client=args.client, items=1)
        _, replies = run_list_bench.capture(capture_args, workdir)
        client = [args.client, "-u", "root"]

        # 1. One large e-mail.
        mail = os.path.join(workdir, "large.eml")
        part = os.path.join(workdir, "large.b64")
        reply = os.path.join(workdir, "large.reply")
        write_mail(mail, args.size_mib << 20, part)
        write_file_reply(daemon, mail, reply)
        os.unlink(mail)
        print("inspect of an e-mail with a %d MiB base64 attachment (%d MiB encoded), best of %d:"
              % (args.size_mib, os.path.getsize(part) >> 20, args.repeat))
        with Server(args.server, args.socket, replies, reply, workdir, 0):
            floor = [measured(args.measure, ["sh", "-c", "base64 -d < '%s' | sha256sum" % part], env)
                     for _ in range(args.repeat)]
            runs = [measured(args.measure, client + ["inspect", "1"], env) for _ in range(args.repeat)]
            check = subprocess.run(client + ["-j", "inspect", "1"], capture_output=True, env=env)
            parts = json.loads(check.stdout)["parts"]
            if not any(p["size"] == args.size_mib << 20 for p in parts):
                sys.exit("inspect did not decode the attachment whole: %s" % parts)
            left = os.listdir(workdir)
        (floor_wall, floor_spread, _), (wall, spread, rss) = best(floor), best(runs)
        print("  base64 -d | sha256sum %7.2f s (spread %.2f)" % (floor_wall, floor_spread))
        print("  inspect               %7.2f s (spread %.2f)   ratio %5.2f (goal <= 1.5)"
              % (wall, spread, wall / floor_wall))
        print("  inspect peak RSS      %7.1f MiB                goal <= 32" % (rss / 1024))
        print("  temporary files left: %s" % ([f for f in left if f.startswith("tmp")] or "none"))
        os.unlink(part)
        os.unlink(reply)

        # 2. Many small e-mails with a delay per answer.
        small = os.path.join(workdir, "small.eml")
        reply = os.path.join(workdir, "small.reply")
        write_mail(small, 12 * 1024, text=b"A short text.\n" * 150,
               html=b"<p>A short text with <a href=\"https://example.org/x\">a link</a>.</p>\n" * 30)
        write_file_reply(daemon, small, reply)
        ids = [str(i) for i in range(1, args.items + 1)]
        print("inspect of %d e-mails of %d KiB (three parts), %d ms per answer, best of %d:"
              % (args.items, os.path.getsize(small) >> 10, args.delay_ms, args.repeat))
        with Server(args.server, args.socket, replies, reply, workdir, args.delay_ms):
            one = best([measured(args.measure, client + ["-P", "1", "inspect"] + ids, env)
                        for _ in range(args.repeat)])
            eight = best([measured(args.measure, client + ["-P", "8", "inspect"] + ids, env)
                          for _ in range(args.repeat)])
        print("  -P 1 %7.2f s (spread %.2f)   -P 8 %7.2f s (spread %.2f)   ratio %5.2f (goal <= 0.25)"
              % (one[0], one[1], eight[0], eight[1], eight[0] / one[0]))
        print("  peak RSS -P 1 %.1f MiB, -P 8 %.1f MiB" % (one[2] / 1024, eight[2] / 1024))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
