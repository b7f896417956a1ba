"""The identity switch of a client started by root: to the -u user, else to
the owner of the daemon's socket file, and the failures of each way. The
switch is observed through the socket's permissions: a socket that only its
owner may use shows whether the client connected as root or as the owner."""

import os
import pwd
import subprocess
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
        # A socket path that cannot be examined: the client must not guess an identity.
        remove_socket()
        path = harness.socket_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(os.path.basename(path), path)  # a link to itself: ELOOP
        try:
            r = run_client(["count"])
        finally:
            os.unlink(path)
        self.assertEqual((r.out, r.err), ("", "stat() failed (Too many levels of symbolic links)\n"))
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


if __name__ == "__main__":
    unittest.main()
