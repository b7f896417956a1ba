#!/usr/bin/env python3
"""A pager for tests: copies its standard input to a file and records which
descriptors it was started with.

Each run in RECORD_DIR writes input.<n> (the bytes read) and fds.<n> (the open
descriptors, one per line), n counting runs from 1, and ended.<n> just before
it exits. Behaviour on request: PAGER_READ_LIMIT=k reads at most k bytes then
ends; PAGER_IGNORE=names (comma-separated, e.g. SIGINT,SIGHUP) ignores those
signals; PAGER_SLEEP=s waits s seconds after reading; PAGER_EXIT=s ends with
status s; PAGER_SIGNAL=name kills itself with that signal after reading."""
import os
import signal
import sys
import time


def open_descriptors():
    # listdir holds a descriptor of its own while it reads; it is closed
    # again when listdir returns, so fstat weeds it out.
    found = []
    for name in os.listdir("/proc/self/fd"):
        fd = int(name)
        try:
            os.fstat(fd)
        except OSError:
            continue
        found.append(fd)
    return sorted(found)


def main():
    fds = open_descriptors()
    for name in filter(None, os.environ.get("PAGER_IGNORE", "").split(",")):
        signal.signal(getattr(signal, name), signal.SIG_IGN)
    record_dir = os.environ["RECORD_DIR"]
    run = 1
    while os.path.exists(os.path.join(record_dir, "fds.%d" % run)):
        run += 1
    limit = int(os.environ.get("PAGER_READ_LIMIT", "-1"))
    with open(os.path.join(record_dir, "input.%d" % run), "wb") as out:
        taken = 0
        while limit < 0 or taken < limit:
            want = 1 << 16 if limit < 0 else min(1 << 16, limit - taken)
            chunk = os.read(0, want)
            if not chunk:
                break
            out.write(chunk)
            out.flush()
            taken += len(chunk)
    with open(os.path.join(record_dir, "fds.%d" % run), "w") as out:
        out.write("".join("%d\n" % fd for fd in fds))
    time.sleep(float(os.environ.get("PAGER_SLEEP", "0")))
    if os.environ.get("PAGER_SIGNAL"):
        os.kill(os.getpid(), getattr(signal, os.environ["PAGER_SIGNAL"]))
    open(os.path.join(record_dir, "ended.%d" % run), "w").close()
    sys.exit(int(os.environ.get("PAGER_EXIT", "0")))


main()
