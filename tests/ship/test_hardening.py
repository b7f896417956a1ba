"""The executable is hardened as Debian builds its packages, and the check
itself tells each missing protection apart: small programs built without
one protection each must fail exactly that check."""

import os
import shutil
import subprocess
import tempfile
import unittest

import hardening
from shiptest import ShipTestCase, client_bin, env_path

PROBE_SOURCE = r"""
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%s", argc > 0 ? argv[0] : "");
    printf("%s %zu\n", buffer, strlen(buffer));
    return 0;
}
"""

HARDENED = ["-O2", "-D_FORTIFY_SOURCE=2", "-fstack-protector-strong",
            "-fstack-clash-protection", "-fPIE", "-pie", "-Wl,-z,relro", "-Wl,-z,now"]

# (name, flags added after the hardened ones, the checks that must fail)
PROBES = [
    ("hardened", [], []),
    ("no-pie", ["-fno-PIE", "-no-pie"], ["pie"]),
    ("partial-relro", ["-Wl,-z,lazy"], ["bind_now"]),
    ("no-relro", ["-Wl,-z,norelro", "-Wl,-z,lazy"], ["relro", "bind_now"]),
    ("no-stack-protector", ["-fno-stack-protector"], ["stack_protector"]),
    ("no-fortify", ["-U_FORTIFY_SOURCE"], ["fortify"]),
    ("no-optimisation", ["-O0", "-U_FORTIFY_SOURCE"], ["fortify"]),
]


class HardeningTest(ShipTestCase):
    def test_program_is_hardened(self):
        self.assertEqual(hardening.missing(client_bin()), [])

    def test_check_finds_each_missing_protection(self):
        compiler = env_path("QZ_CC")
        tmp = tempfile.mkdtemp(prefix="qzqmc-hardening-")
        try:
            source = os.path.join(tmp, "probe.c")
            with open(source, "w") as f:
                f.write(PROBE_SOURCE)
            for name, flags, expected in PROBES:
                with self.subTest(probe=name):
                    output = os.path.join(tmp, name)
                    result = subprocess.run([compiler] + HARDENED + flags + [source, "-o", output],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            timeout=120)
                    self.assertRan(result)
                    self.assertEqual(hardening.missing(output), expected)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
