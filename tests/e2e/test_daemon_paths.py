"""The development daemon's paths: it never writes through a link at any
component of the folder of --db, the mail folder beside it, the record file
or the socket's folder, not even when a folder is swapped for a link while
it starts; as root it refuses a folder on the way that another user could
change; and its database file, written through the descriptor it opened,
keeps what was changed for the next start."""

import ctypes
import os
import select
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from test_daemon import request_bytes, tree_state

NOBODY_UID, NOBODY_GID = 65534, 65534


def empty(folder):
    """Removes everything in folder, links unfollowed."""
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


# Each wait for the daemon is bounded: one that hangs or loops fails its
# test within these seconds instead of holding the suite.
STEP_TIMEOUT = 60


def first_line(proc):
    """The first line of the daemon's output, read within STEP_TIMEOUT
    seconds (what came by then when it is not complete)."""
    deadline = time.monotonic() + STEP_TIMEOUT
    line = b""
    while not line.endswith(b"\n"):
        readable, _, _ = select.select([proc.stdout], [], [], max(deadline - time.monotonic(), 0))
        piece = os.read(proc.stdout.fileno(), 1) if readable else b""
        if not piece:
            break
        line += piece
    return line


def stop(proc):
    """Ends the daemon (SIGTERM, SIGKILL after ten seconds): its standard error."""
    harness.end_process(proc)
    _, err = proc.communicate(timeout=STEP_TIMEOUT)
    return err


def start_and_stop(db, record, sock, extra=()):
    """Starts the daemon on these paths and stops it once it is ready:
    (first line of its output, exit status, standard error)."""
    proc = subprocess.Popen([harness.daemon_script(), "--socket", sock, "--db", db, "--record", record]
                            + list(extra), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    line = first_line(proc)
    err = stop(proc)
    return line, proc.returncode, err


class PathsTestCase(unittest.TestCase):
    """A folder of root's (top) with an empty root-only folder "target"
    holding a folder "sub" and a file "victim": where planted links point."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="qzd-paths-")
        self.addCleanup(shutil.rmtree, self.top, True)
        os.chmod(self.top, 0o755)
        self.target = self.path("target")
        os.mkdir(self.target, 0o700)
        os.mkdir(os.path.join(self.target, "sub"), 0o700)
        with open(os.path.join(self.target, "victim"), "w") as f:
            f.write("keep me\n")
        self.data = self.path("data")
        os.mkdir(self.data, 0o755)
        self.target_before = tree_state(self.target)

    def path(self, *names):
        return os.path.join(self.top, *names)

    def assertTargetUntouched(self):
        self.assertEqual(tree_state(self.target), self.target_before)


class PlantedLinkTest(PathsTestCase):
    def test_a_link_at_any_component_is_refused(self):
        d = lambda *n: os.path.join(self.data, *n)  # noqa: E731
        t = lambda *n: os.path.join(self.target, *n)  # noqa: E731
        default = {"db": d("q.db"), "record": d("rec.jsonl"), "sock": d("run", "s.sock")}
        cases = [
            # (component, {link: its target}, paths differing from default, refused option, shown link)
            ("the database file", {d("q.db"): t("q.db")}, {}, "--db", d("q.db")),
            ("the database file, to a file", {d("q.db"): t("victim")}, {}, "--db", d("q.db")),
            ("the mail folder", {d("q.db.mails"): self.target}, {}, "--db", d("q.db.mails")),
            ("an intermediate folder of --db", {d("via"): self.target}, {"db": d("via", "sub", "q.db")},
             "--db", d("via")),
            ("the record file", {d("rec.jsonl"): t("victim")}, {}, "--record", d("rec.jsonl")),
            ("an intermediate folder of --record", {d("via"): self.target},
             {"record": d("via", "sub", "rec.jsonl")}, "--record", d("via")),
            ("the socket's folder", {d("run"): t("sub")}, {}, "--socket", d("run")),
            ("an intermediate folder of --socket, to a missing folder", {d("via"): t("new")},
             {"sock": d("via", "run", "s.sock")}, "--socket", d("via")),
        ]
        for name, links, paths, option, shown in cases:
            with self.subTest(name):
                for link, target in links.items():
                    os.symlink(target, link)
                paths = dict(default, **paths)
                try:
                    data_before = tree_state(self.data)
                    line, status, err = start_and_stop(paths["db"], paths["record"], paths["sock"], ["--sample"])
                    data_after = tree_state(self.data)
                finally:
                    empty(self.data)
                refused = {"--db": paths["db"], "--record": paths["record"], "--socket": paths["sock"]}[option]
                self.assertEqual((line, status), (b"", 1), err)
                self.assertIn(("qzqmd-dev: refusing %s %s: %s is a symbolic link"
                               % (option, refused, shown)).encode(), err)
                self.assertTargetUntouched()
                # Nothing made on this side either: what was made before
                # the refusal is taken back.
                self.assertEqual(data_after, data_before)


class DatabaseFileTest(PathsTestCase):
    def test_a_change_is_in_the_file_for_the_next_start(self):
        db, record, sock = self.path("data", "q.db"), self.path("data", "r"), self.path("data", "s.sock")
        proc = subprocess.Popen([harness.daemon_script(), "--socket", sock, "--db", db, "--record", record,
                                 "--sample"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            self.assertEqual(first_line(proc), b"ready\n")
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(STEP_TIMEOUT)
                s.connect(sock)
                s.sendall(request_bytes("delete-item-by-cond", [("cond-type", "1"), ("value", "2")]))
                self.assertIn(b"<error-code>0</error-code>", s.makefile("rb").read())
        finally:
            stop(proc)
        with sqlite3.connect(db) as reader:
            self.assertEqual([r[0] for r in reader.execute("SELECT id FROM items ORDER BY id")], [1, 3, 4, 5])
        self.assertEqual(sorted(os.listdir(self.data)), ["q.db", "q.db.mails", "r"])  # no journal
        line, status, err = start_and_stop(db, record, sock)
        self.assertEqual((line, status), (b"ready\n", 0), err)
        with sqlite3.connect(db) as reader:
            self.assertEqual(reader.execute("SELECT COUNT(*) FROM items").fetchone()[0], 4)

    def test_a_file_with_a_second_name_is_refused_and_kept(self):
        # A hard link's second name could lead the daemon's writes to a file
        # elsewhere: the database and the record file must have one name.
        db, record, sock = self.path("data", "q.db"), self.path("data", "r"), self.path("data", "s.sock")
        line, status, err = start_and_stop(db, record, sock, ["--sample"])
        self.assertEqual((line, status), (b"ready\n", 0), err)
        with open(record, "w") as f:
            f.write("kept\n")
        for option, linked in (("--db", db), ("--record", record)):
            with self.subTest(option):
                second = self.path("target", "second-name")
                os.link(linked, second)
                try:
                    before = tree_state(self.data)
                    with open(linked, "rb") as f:
                        content = f.read()
                    line, status, err = start_and_stop(db, record, sock, ["--sample"])
                    self.assertEqual((line, status), (b"", 1), err)
                    self.assertIn(("qzqmd-dev: refusing %s %s: %s is not a regular file with a single name"
                                   % (option, linked, linked)).encode(), err)
                    self.assertEqual(tree_state(self.data), before)
                    with open(second, "rb") as f:
                        self.assertEqual(f.read(), content)
                    self.assertEqual(os.stat(linked).st_nlink, 2)
                finally:
                    os.unlink(second)

    def test_a_file_that_is_no_database_is_refused_and_kept(self):
        db = self.path("data", "q.db")
        with open(db, "w") as f:
            f.write("not a database\n" * 100)
        line, status, err = start_and_stop(db, self.path("data", "r"), self.path("data", "s.sock"))
        self.assertEqual((line, status), (b"", 1), err)
        self.assertIn(b"qzqmd-dev: refusing --db " + db.encode(), err)
        with open(db) as f:
            self.assertEqual(f.read(), "not a database\n" * 100)


@unittest.skipUnless(os.geteuid() == 0, "the daemon checks who may change its folders only when run as root")
class FoldersOthersMayChangeTest(PathsTestCase):
    def test_table(self):
        d = lambda *n: os.path.join(self.data, *n)  # noqa: E731
        cases = [
            # (name, the folder's (mode, owner uid), the option whose path lies in it
            #  ("/sub": in a folder of root's inside it), the refusal or None: it starts)
            ("world-writable folder of the database", (0o777, 0), "--db", "is writable by other users and not sticky"),
            ("group-writable folder of the record", (0o775, 0), "--record",
             "is writable by other users and not sticky"),
            ("world-writable folder of the socket", (0o777, 0), "--socket",
             "is writable by other users and not sticky"),
            ("world-writable intermediate folder", (0o777, 0), "--db/sub",
             "is writable by other users and not sticky"),
            ("folder of another user", (0o755, NOBODY_UID), "--db", "belongs to user ID %d" % NOBODY_UID),
            ("intermediate folder of another user", (0o755, NOBODY_UID), "--socket/sub",
             "belongs to user ID %d" % NOBODY_UID),
            ("sticky world-writable folder, root's entries", (0o1777, 0), "--db", None),
            ("sticky world-writable intermediate folder, root's folder in it", (0o1777, 0), "--socket/sub", None),
            ("sticky folder of another user", (0o1777, NOBODY_UID), "--db", "belongs to user ID %d" % NOBODY_UID),
        ]
        for name, (mode, owner), where, refusal in cases:
            with self.subTest(name):
                folder = d("f")
                os.mkdir(folder)
                option, _, below = where.partition("/")
                inner = os.path.join(folder, below) if below else folder
                if below:
                    os.mkdir(inner, 0o755)
                os.chown(folder, owner, owner)
                os.chmod(folder, mode)
                paths = {"--db": d("q.db"), "--record": d("r"), "--socket": d("s.sock")}
                paths[option] = os.path.join(inner, {"--db": "q.db", "--record": "r", "--socket": "s.sock"}[option])
                try:
                    before = tree_state(folder)
                    line, status, err = start_and_stop(paths["--db"], paths["--record"], paths["--socket"])
                    after = tree_state(folder)
                    db_made = os.path.lexists(d("q.db"))
                finally:
                    empty(self.data)
                if refusal is None:
                    self.assertEqual((line, status), (b"ready\n", 0), err)
                else:
                    self.assertEqual((line, status), (b"", 1), err)
                    self.assertIn(("qzqmd-dev: refusing %s %s: %s %s" % (option, paths[option], folder, refusal))
                                  .encode(), err)
                    self.assertEqual(after, before)
                    self.assertFalse(db_made, "made the database before refusing")

    def test_file_of_another_user_in_a_sticky_folder_is_refused(self):
        sticky = self.path("data", "sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        db = os.path.join(sticky, "q.db")
        with open(db, "w"):
            pass
        os.chown(db, NOBODY_UID, NOBODY_GID)
        line, status, err = start_and_stop(db, self.path("data", "r"), self.path("data", "s.sock"))
        self.assertEqual((line, status), (b"", 1), err)
        self.assertIn(("refusing --db %s: %s is writable by other users and %s in it is not root's"
                       % (db, sticky, db)).encode(), err)
        self.assertEqual(os.listdir(sticky), ["q.db"])


RENAME_EXCHANGE = 2
AT_FDCWD = -100


def exchange(a, b):
    """Swaps the entries a and b at once (renameat2 RENAME_EXCHANGE)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2", a)


@unittest.skipUnless(os.geteuid() == 0, "the race matters when the daemon runs as root")
class LinkSwappedInDuringStartTest(PathsTestCase):
    """A thread swaps the folder holding every path of the daemon for a link
    to the root-only target, back and forth, while the daemon starts again
    and again: whatever it sees, it never makes anything in the target."""

    STARTS = 12

    def test_never_a_file_in_the_target(self):
        sub, swapped = self.path("sub"), self.path("swapped")
        os.mkdir(sub, 0o755)
        os.symlink(os.path.join(self.target, "sub"), swapped)
        stop = threading.Event()
        swaps = [0]

        def swapper():
            while not stop.is_set():
                exchange(sub, swapped)
                swaps[0] += 1

        outcomes = []
        for _ in range(self.STARTS):
            thread = threading.Thread(target=swapper)
            thread.start()
            try:
                outcomes.append(start_and_stop(os.path.join(sub, "q.db"), os.path.join(sub, "r"),
                                               os.path.join(sub, "s.sock"), ["--sample"]))
            finally:
                stop.set()
                thread.join()
                stop.clear()
            self.assertTargetUntouched()
            # Back to the real folder at "sub", emptied for the next start.
            if os.path.islink(sub):
                exchange(sub, swapped)
            empty(sub)
        self.assertGreater(swaps[0], self.STARTS)
        for line, status, err in outcomes:
            if line != b"ready\n":
                self.assertEqual(status, 1, err)
                self.assertRegex(err, rb"^qzqmd-dev: refusing --(db|record|socket) ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
