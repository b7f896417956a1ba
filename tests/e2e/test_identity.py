"""The identity switch of a client started by root: to the -u user, else to
the owner of the daemon's socket file, and the failures of each way. The
switch is observed through the socket's permissions: a socket that only its
owner may use shows whether the client connected as root or as the owner."""

import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import Daemon, E2ETestCase, run_client

NOBODY = pwd.getpwnam("nobody")

NOT_RUNNING = ("The quarantine manager 'qzqmd' is not running (socket file %s is missing).\n"
               "If you want to use the advanced quarantine manager and its client 'qzqmc-mgt',\n"
               "set the configuration option 'EnableLegacyQuarantine' to 'no' and restart Postmire.\n"
               "Otherwise use 'qzpostmire.bin --qzq'.\n")


def remove_socket():
    path = harness.socket_path()
    if os.path.lexists(path):
        os.unlink(path)


@unittest.skipUnless(os.geteuid() == 0, "the identity switch happens only when the client is started by root")
class IdentitySwitch(E2ETestCase):
    def test_failures_before_the_switch(self):
        path = harness.socket_path()
        connect_failed = "Failed to connect to qzqmd at %s (No such file or directory)\n" % path
        cases = [
            # (arguments, stderr, status); no daemon and no socket file
            (["-u", "nosuchuser", "count"], "User nosuchuser does not exist\n", 4),
            (["count"], NOT_RUNNING % path, 4),
            (["--force-root", "count"], connect_failed, 5),
            (["-u", "root", "count"], connect_failed, 5),
        ]
        for args, err, status in cases:
            with self.subTest(args=args):
                remove_socket()
                r = run_client(args)
                self.assertEqual((r.out, r.err), ("", err))
                self.assertExit(r, status)

    def test_socket_status_unreadable(self):
        # A socket path that is no socket: the client must not guess an identity.
        # The link at the last component is not followed, so it is not a socket.
        remove_socket()
        path = harness.socket_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(os.path.basename(path), path)  # a link to itself
        try:
            r = run_client(["count"])
        finally:
            os.unlink(path)
        self.assertEqual((r.out, r.err), ("", NOT_A_SOCKET))
        self.assertExit(r, 4)

    def test_switch_follows_the_socket_owner(self):
        path = harness.socket_path()
        denied = "Failed to connect to qzqmd at %s (Permission denied)\n" % path
        cases = [
            # (owner, mode, arguments, stdout, stderr, status)
            (NOBODY, 0o600, ["count"], "5\n", "", 0),               # became nobody, who may connect
            (NOBODY, 0o000, ["count"], "", denied, 5),              # became nobody, who may not
            (NOBODY, 0o000, ["--force-root", "count"], "5\n", "", 0),  # stayed root
            (NOBODY, 0o600, ["-u", "root", "count"], "5\n", "", 0),    # -u wins over the owner
            (None, 0o600, ["-u", "nobody", "count"], "", denied, 5),   # root's socket, client is nobody
        ]
        for owner, mode, args, out, err, status in cases:
            with self.subTest(owner=owner and owner.pw_name, mode=oct(mode), args=args):
                with Daemon() as d:
                    if owner:
                        os.chown(path, owner.pw_uid, owner.pw_gid)
                    os.chmod(path, mode)
                    r = run_client(args)
                    operations = d.operations()
                self.assertEqual((r.out, r.err), (out, err))
                self.assertExit(r, status)
                self.assertEqual(operations, ["contact-server", "get-item-count"] if status == 0 else [])

    def test_another_user_kept_out_by_the_socket_is_told_who_may_use_it(self):
        # A user other than root whom the socket's permissions keep out: the
        # failed connect and who may use the socket; a member of the socket's
        # group gets in. (Root switched to such a user gets no such line: see
        # test_switch_follows_the_socket_owner.)
        path = harness.socket_path()
        denied = ("Failed to connect to qzqmd at %s (Permission denied)\n"
                  "qzqmc-mgt must run as root (or as a member of the socket's group)\n" % path)
        cases = [
            # (socket mode, the user's supplementary groups, stdout, stderr, status)
            (0o600, [], "", denied, 5),
            (0o660, [], "", denied, 5),
            (0o660, [NOBODY.pw_gid], "5\n", "", 0),
        ]
        for mode, groups, out, err, status in cases:
            with self.subTest(mode=oct(mode), groups=groups):
                with Daemon():
                    os.chown(path, 0, NOBODY.pw_gid)
                    os.chmod(path, mode)

                    def become_daemon_user(groups=groups):
                        os.setgroups(groups)
                        os.setgid(DAEMON_USER.pw_gid)
                        os.setuid(DAEMON_USER.pw_uid)

                    proc = subprocess.run([harness.client_bin(), "count"], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, env=harness.client_env(),
                                          preexec_fn=become_daemon_user, timeout=harness.CLIENT_TIMEOUT)
                self.assertEqual((proc.stdout.decode(), proc.stderr.decode(), proc.returncode), (out, err, status))

    def test_other_users_are_not_switched(self):
        # Started by an ordinary user, -u has no effect.
        path = harness.socket_path()
        with Daemon() as d:
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
            os.chmod(path, 0o600)

            def become_nobody():
                os.setgroups([])
                os.setgid(NOBODY.pw_gid)
                os.setuid(NOBODY.pw_uid)

            proc = subprocess.run([harness.client_bin(), "-u", "nosuchuser", "count"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=harness.client_env(), preexec_fn=become_nobody,
                                  timeout=harness.CLIENT_TIMEOUT)
            operations = d.operations()
        self.assertEqual((proc.stdout, proc.stderr, proc.returncode), (b"5\n", b"", 0))
        self.assertEqual(operations, ["contact-server", "get-item-count"])


DAEMON_USER = pwd.getpwnam("daemon")  # uid and primary group 1
SUPPLEMENTARY = [2, 3, 4]  # groups the client is started with (bin, sys, adm)
NOT_A_SOCKET = "stat() failed (Socket operation on non-socket)\n"


def refused(peer, expected):
    return ("The process answering on %s runs as user ID %d, not as the expected user ID %d\n"
            % (harness.socket_path(), peer, expected))


def run_client_with_groups(args, env=None):
    """Runs the client as root with supplementary groups that the switch must drop."""
    proc = subprocess.run([harness.client_bin()] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=harness.client_env(env=env),
                          preexec_fn=lambda: os.setgroups(SUPPLEMENTARY), timeout=harness.CLIENT_TIMEOUT)
    return harness.ClientResult(proc.returncode, proc.stdout, proc.stderr)


@unittest.skipUnless(os.geteuid() == 0, "the identity switch happens only when the client is started by root")
class IdentitySeenByTheDaemon(E2ETestCase):
    """The identity the client talks with, as the daemon's end of the connection
    sees it (SO_PEERCRED and the peer's groups), and the daemons it refuses."""

    def test_identity_table(self):
        count_ok = ("5\n", "", 0)
        cases = [
            # (name, daemon runs as, socket owner uid, socket group, mode, arguments,
            #  (stdout, stderr, status), expected peer (uid, gid) or None when nothing may reach the daemon)
            ("owner's group differs from the user's", None, NOBODY.pw_uid, DAEMON_USER.pw_gid, 0o660, ["count"],
             count_ok, (NOBODY.pw_uid, DAEMON_USER.pw_gid)),
            ("root-owned socket keeps root", None, 0, 0, 0o600, ["count"], count_ok, (0, 0)),
            # --force-root makes no switch at all: the groups it was started with stay.
            ("force-root keeps root", None, NOBODY.pw_uid, NOBODY.pw_gid, 0o600, ["--force-root", "count"],
             count_ok, (0, 0, set(SUPPLEMENTARY))),
            ("-u user, root daemon", None, NOBODY.pw_uid, NOBODY.pw_gid, 0o666, ["-u", "daemon", "count"],
             count_ok, (DAEMON_USER.pw_uid, DAEMON_USER.pw_gid)),
            ("root daemon, socket handed to a service account", None, NOBODY.pw_uid, NOBODY.pw_gid, 0o600,
             ["count"], count_ok, (NOBODY.pw_uid, NOBODY.pw_gid)),
            ("daemon runs as the socket's owner", "daemon", DAEMON_USER.pw_uid, DAEMON_USER.pw_gid, 0o600,
             ["count"], count_ok, (DAEMON_USER.pw_uid, DAEMON_USER.pw_gid)),
            ("daemon under another uid than the owner", "daemon", NOBODY.pw_uid, NOBODY.pw_gid, 0o666, ["count"],
             ("", refused(DAEMON_USER.pw_uid, NOBODY.pw_uid), 5), None),
            ("force-root: daemon under another uid", "daemon", NOBODY.pw_uid, NOBODY.pw_gid, 0o666,
             ["--force-root", "count"], ("", refused(DAEMON_USER.pw_uid, NOBODY.pw_uid), 5), None),
            ("-u root: daemon under another uid", "daemon", NOBODY.pw_uid, NOBODY.pw_gid, 0o666,
             ["-u", "root", "count"], ("", refused(DAEMON_USER.pw_uid, NOBODY.pw_uid), 5), None),
        ]
        path = harness.socket_path()
        for name, daemon_user, uid, gid, mode, args, expected, peer in cases:
            with self.subTest(name):
                daemon_args = ["--run-as", daemon_user] if daemon_user else []
                with Daemon(args=daemon_args) as d:
                    os.chown(path, uid, gid)
                    os.chmod(path, mode)
                    r = run_client_with_groups(args)
                    requests = d.requests()
                self.assertEqual((r.out, r.err), expected[:2])
                self.assertExit(r, expected[2])
                if peer is None:
                    self.assertEqual(requests, [])
                    continue
                self.assertEqual([q["operation"] for q in requests], ["contact-server", "get-item-count"])
                for q in requests:
                    self.assertEqual((q["peer"]["uid"], q["peer"]["gid"]), peer[:2])
                    if len(peer) > 2:
                        self.assertEqual(set(q["peer"]["groups"]), peer[2])
                    else:
                        # Started with groups 2, 3, 4: none may be left, only the target's group.
                        self.assertLessEqual(set(q["peer"]["groups"]), {peer[1]})

    def test_paths_that_are_not_sockets(self):
        path = harness.socket_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)

        def regular_file(other):
            os.unlink(path)  # the daemon keeps listening on the removed socket
            with open(path, "w"):
                pass
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)

        def link_to_other_users_socket(other):
            # The daemon's socket, handed to nobody, is reached through a link.
            os.rename(path, other)
            os.chown(other, NOBODY.pw_uid, NOBODY.pw_gid)
            os.chmod(other, 0o600)
            os.symlink(other, path)

        for name, plant in [("regular file", regular_file), ("link to a socket", link_to_other_users_socket)]:
            with self.subTest(name):
                remove_socket()
                other = path + ".other"
                try:
                    with Daemon() as d:
                        plant(other)
                        r = run_client(["count"])
                        operations = d.operations()
                finally:
                    for leftover in (path, other):
                        if os.path.lexists(leftover):
                            os.unlink(leftover)
                self.assertEqual((r.out, r.err), ("", NOT_A_SOCKET))
                self.assertExit(r, 4)
                self.assertEqual(operations, [])

    def test_pager_as_root_is_secure(self):
        # The pager runs as root and as nobody: root's folder and script,
        # which nobody may run but not change; it reports on its standard
        # output, the client's, so nothing needs a folder nobody may write.
        work = tempfile.mkdtemp(prefix="qz-lesssecure-")
        try:
            os.chmod(work, 0o755)
            pager = os.path.join(work, "pager.sh")
            # Created 0700 whatever the umask: nobody may not open it while it is written.
            with os.fdopen(os.open(pager, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o700), "w") as f:
                f.write("#!/bin/sh\ncat >/dev/null\nprintf '%s %s' \"$(id -u)\" \"${LESSSECURE-unset}\"\n")
            os.chmod(pager, 0o755)
            cases = [
                # (socket owner, arguments, LESSSECURE given, pager's uid and LESSSECURE)
                (None, ["view", "1"], None, "0 1"),  # root's socket: the client stays root
                (NOBODY, ["--force-root", "view", "1"], None, "0 1"),
                (None, ["view", "1"], "0", "0 1"),  # a weaker setting is overridden
                (NOBODY, ["view", "1"], None, "%d unset" % NOBODY.pw_uid),  # not root: left alone
            ]
            path = harness.socket_path()
            for owner, args, given, seen in cases:
                with self.subTest(owner=owner and owner.pw_name, args=args, given=given):
                    with Daemon() as d:
                        if owner:
                            os.chown(path, owner.pw_uid, owner.pw_gid)
                        os.chmod(path, 0o600)
                        r = run_client(args, env={"PAGER": pager, "LESSSECURE": given})
                    self.assertExit(r, 0)
                    self.assertEqual((r.out, r.err), (seen, ""))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
