"""The client under valgrind's memcheck with full leak checking: listing the
sample quarantine in both layouts and viewing an e-mail through a pager
must report no memory error and no leak, and print what the client prints
without valgrind."""

import os
import shutil
import subprocess
import unittest

from harness import CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env

VALGRIND = shutil.which("valgrind")

# Each case: name, arguments, extra environment, the operations the daemon must see.
CASES = [
    ("list", ["list"], {}, ["contact-server", "get-item-ids", "get-mgt-item"]),
    ("list -m", ["-m", "list"], {}, ["contact-server", "get-item-ids", "get-mgt-item"]),
    ("view", ["view", "1"], {"PAGER": "cat"}, ["contact-server", "get-file"]),
]


def sanitized(program):
    """True for a build with AddressSanitizer or UBSan: valgrind cannot run it."""
    symbols = subprocess.run(["readelf", "-W", "--syms", program], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=120).stdout
    return b"__asan_init" in symbols or b"__ubsan_handle_" in symbols


class ValgrindTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        if VALGRIND is None:
            raise unittest.SkipTest("valgrind is not installed (scripts/setup installs it)")
        if sanitized(client_bin()):
            raise unittest.SkipTest("sanitizer build: valgrind cannot run a sanitized program; "
                                    "the release build runs this test")

    def run_plain(self, args, env):
        return subprocess.run([client_bin()] + args, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=client_env(env=env),
                              stdin=subprocess.DEVNULL, timeout=CLIENT_TIMEOUT)

    def run_valgrind(self, args, env):
        command = [VALGRIND, "--quiet", "--leak-check=full", "--error-exitcode=1",
                   "--errors-for-leak-kinds=definite,indirect,possible",
                   "--child-silent-after-fork=yes", "--trace-children=no",
                   client_bin()] + args
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=client_env(env=env), stdin=subprocess.DEVNULL,
                              timeout=10 * CLIENT_TIMEOUT)

    def test_no_memory_errors_or_leaks(self):
        for name, args, env, operations in CASES:
            with self.subTest(case=name):
                with Daemon() as daemon:
                    plain = self.run_plain(args, env)
                with Daemon() as daemon:
                    checked = self.run_valgrind(args, env)
                self.assertEqual(plain.returncode, 0, plain)
                self.assertEqual(checked.returncode, 0,
                                 "valgrind reported:\n" + checked.stderr.decode(errors="replace"))
                self.assertEqual(checked.stderr, b"")
                self.assertNotEqual(checked.stdout, b"")
                self.assertEqual(checked.stdout, plain.stdout)
                seen = daemon.operations()
                for operation in operations:
                    self.assertIn(operation, seen)


if __name__ == "__main__":
    unittest.main()
