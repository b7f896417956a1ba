#!/usr/bin/env python3
"""The inspector alone (qzbench_inspect_file, no daemon, no transfer) on an
e-mail of a short text and a base64 attachment of --size-mib MiB, against
`base64 -d | sha256sum` of the same part, measured in the same run: wall
time (best of --repeat, spread worst / best) and peak RSS. The attachment's
size and hash are checked against Python's hashlib.

    run_content_bench.py --inspect BIN --measure BIN --workdir DIR
                         [--size-mib 1024] [--repeat 3]
"""

import argparse
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def write_mail(path, part_path, attachment_bytes):
    """The e-mail, and its base64 part alone; returns the part's SHA-256."""
    head = (b"From: bench@example.com\nTo: analyst@example.org\nSubject: Large attachment\n"
            b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"=_b\"\n\n--=_b\n"
            b"Content-Type: text/plain; charset=us-ascii\n\nThe file is attached.\n--=_b\n"
            b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
            b"Content-Disposition: attachment; filename=\"data.bin\"\n\n")
    seed = os.urandom(57 * 1024)  # a multiple of 57: 76 base64 characters a line
    digest = hashlib.sha256()
    with open(path, "wb") as mail, open(part_path, "wb") as part:
        mail.write(head)
        left = attachment_bytes
        while left > 0:
            piece = seed[:min(left, len(seed))]
            left -= len(piece)
            digest.update(piece)
            encoded = base64.encodebytes(piece)
            mail.write(encoded)
            part.write(encoded)
        mail.write(b"--=_b--\n")
    return digest.hexdigest()


def measured(measure, command):
    """(wall seconds, peak RSS KiB, standard output, the other lines of
    standard error) of one successful run."""
    proc = subprocess.run([measure] + command, capture_output=True)
    lines = proc.stderr.decode(errors="replace").splitlines()
    status, wall, _cpu, rss = lines[-1].split() if lines else ("?", 0, 0, 0)
    if proc.returncode != 0 or status != "0":
        sys.exit("%s failed: %s" % (" ".join(command), "\n".join(lines[-5:])))
    return float(wall), int(rss), proc.stdout.decode(), lines[:-1]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--inspect", required=True, help="qzbench_inspect_file")
    p.add_argument("--measure", required=True, help="qzbench_run_measured")
    p.add_argument("--workdir", required=True)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    workdir = tempfile.mkdtemp(prefix="qzbench-content-", dir=args.workdir)
    try:
        mail = os.path.join(workdir, "large.eml")
        part = os.path.join(workdir, "large.b64")
        sha256 = write_mail(mail, part, args.size_mib << 20)
        floor, runs = [], []
        for _ in range(args.repeat):  # interleaved, so that a change of load hits both
            floor.append(measured(args.measure, ["sh", "-c", "base64 -d < '%s' | sha256sum" % part]))
            runs.append(measured(args.measure, [args.inspect, mail, workdir]))
        expected = "2 %d %s" % (args.size_mib << 20, sha256)
        if expected not in runs[0][2].splitlines():
            sys.exit("the attachment was not decoded whole: %r, expected %r" % (runs[0][2], expected))
        floor_walls, walls = [r[0] for r in floor], [r[0] for r in runs]
        print("inspector on an e-mail with a %d MiB base64 attachment, best of %d:"
              % (args.size_mib, args.repeat))
        print("  base64 -d | sha256sum %7.2f s (spread %.2f)"
              % (min(floor_walls), max(floor_walls) / min(floor_walls)))
        print("  inspect_message       %7.2f s (spread %.2f)   ratio %5.2f (worst run's %5.2f)"
              % (min(walls), max(walls) / min(walls), min(walls) / min(floor_walls),
                 max(w / f for w, f in zip(walls, floor_walls))))
        print("  inspect_message peak RSS %5.1f MiB" % (max(r[1] for r in runs) / 1024))
        phases = [line.split()[1:] for r in runs for line in r[3] if line.startswith("phases ")]
        print("  of which the copy (the fetch's writing) %s s, the inspection after it %s s"
              % (" ".join(p[0] for p in phases), " ".join(p[1] for p in phases)))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
