"""Shared helpers of the ship tests: paths from ctest's environment, running
the client, and reading the manual pages' source."""

import os
import re
import subprocess
import unittest


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run the ship tests through ctest" % name)
    return value


def source_dir():
    return env_path("QZ_SOURCE_DIR")


def build_dir():
    return env_path("QZ_BUILD_DIR")


def client_bin():
    return env_path("QZQMC_BIN")


MAN_PAGES = {
    "en": "client/man/qzqmc-mgt.1",
    "de": "client/man/de/qzqmc-mgt.1",
}

COMPLETION = "client/completion/qzqmc-mgt"
COPYRIGHT = "scripts/copyright"

ALERT_TYPES = [
    "virus", "backdoor", "dialer", "dropper", "exploit", "game", "heuristic",
    "joke", "macro-virus", "riskware", "packer", "script-virus", "trojan",
    "adware", "program", "worm", "trash", "constructor", "phishing",
]

# The version of the build, as CMake's project() names it.
VERSION = env_path("QZ_VERSION")


def source_path(relative):
    return os.path.join(source_dir(), relative)


def run(args, env=None, **kwargs):
    """Runs args with a small, fixed environment plus env."""
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"}
    base.update(env or {})
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=base, timeout=300, **kwargs)


def program_usable(path):
    """True when path is an executable that answers --version (the program
    may not be built yet while its modules are being written)."""
    if not os.access(path, os.X_OK):
        return False
    try:
        result = run([path, "--version"], env={"LANG": "C"})
    except OSError:
        return False
    return result.returncode == 0


def require_program(test):
    if not program_usable(client_bin()):
        test.skipTest("qzqmc-mgt is not built yet (%s)" % client_bin())


def man_unescape(text):
    """The plain text of a line of man(7) source: font escapes dropped,
    \\- and \\(aq turned into their characters."""
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\(aq", "'").replace("\\&", "")
    return text


def man_section(source, heading):
    """The source lines of the .SH section with the given heading."""
    lines = source.splitlines()
    inside = False
    result = []
    for line in lines:
        if line.startswith(".SH "):
            inside = line[4:].strip().strip('"') == heading
            continue
        if inside:
            result.append(line)
    return result


def tp_tags(section_lines):
    """The tag lines (the line after each .TP) of a section at its outer
    level (lists nested in .RS/.RE are left out), unescaped, with the macro
    name removed."""
    tags = []
    depth = 0
    for previous, line in zip(section_lines, section_lines[1:]):
        if previous.startswith(".RS"):
            depth += 1
        elif previous.startswith(".RE"):
            depth -= 1
        if previous.strip() == ".TP" and depth == 0:
            tags.append(man_unescape(re.sub(r"^\.[A-Z]+\s+", "", line)).replace('"', ""))
    return tags


class ShipTestCase(unittest.TestCase):
    def assertRan(self, result, status=0):
        self.assertEqual(result.returncode, status,
                         "exit %d\nstdout: %s\nstderr: %s" % (
                             result.returncode, result.stdout.decode(errors="replace"),
                             result.stderr.decode(errors="replace")))
