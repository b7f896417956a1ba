"""The bash completion, driven in a scripted bash the way bash itself calls
it: COMP_LINE, COMP_POINT, COMP_WORDS (split at bash's word-break
characters) and COMP_CWORD are set, the completion function runs, and
COMPREPLY is what readline would insert."""

import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest

from shiptest import (ALERT_TYPES, COMPLETION, ShipTestCase, client_bin, require_program,
                      source_path)

FILTERS = ["--sender", "--recipient", "--subject", "--alert", "--alert-type", "--older-than", "--newer-than",
           "--after", "--before", "--from", "--to", "--message-id", "--queue-id", "--not"]
OPTIONS = ["-f", "-j", "-k", "-m", "-n", "-i", "-q", "-u", "-P", "-h", "--json", "--dry-run", "--ids", "--keep-going",
           "--quiet", "--parallel", "--timeout", "--lines", "--part", "--by", "--top", "--prometheus", "--help",
           "--version", "--force-root", "--print-alert-types"] + FILTERS + ["--warning", "--critical",
                                                                              "--warning-oldest", "--critical-oldest"]
COMMANDS = ["list", "count", "summary", "check", "delete", "reprocess", "deliver", "search", "view", "export",
            "inspect"]
SUMMARY_KEYS = ["alert", "alert-type", "sender", "sender-domain", "recipient-domain", "day"]
BREAKS = "=:"


def bash_words(line):
    """COMP_WORDS as bash builds them from line: split at blanks, and the
    word-break characters '=' and ':' (runs of them) are words of their own."""
    words = []
    for blank_word in line.split():
        words += [w for w in re.split(r"([%s]+)" % re.escape(BREAKS), blank_word) if w]
    if not line or line[-1].isspace():
        words.append("")
    return words


class CompletionDriver:
    """Runs the completion for a command line in a fresh bash --norc."""

    def __init__(self, program_dir=None):
        self.program_dir = program_dir

    def complete(self, line, command="qzqmc-mgt", with_line=True):
        words = bash_words(line)
        cword = len(words) - 1
        setup = [
            "source %s" % shlex.quote(source_path(COMPLETION)),
            "COMP_WORDS=(%s)" % " ".join(shlex.quote(w) for w in words),
            "COMP_CWORD=%d" % cword,
        ]
        if with_line:
            setup += ["COMP_LINE=%s" % shlex.quote(line), "COMP_POINT=%d" % len(line)]
        prev = words[cword - 1] if cword > 0 else ""
        setup += [
            "_qzqmc_mgt %s %s %s" % (shlex.quote(command), shlex.quote(words[cword]), shlex.quote(prev)),
            'printf "%s\\n" "${#COMPREPLY[@]}"',
            '((${#COMPREPLY[@]})) && printf "%s\\n" "${COMPREPLY[@]}"',
            "true",
        ]
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent"}
        if self.program_dir:
            env["PATH"] = self.program_dir + ":" + env["PATH"]
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(setup)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                timeout=60, stdin=subprocess.DEVNULL)
        if result.returncode != 0 or result.stderr:
            raise AssertionError("bash failed for %r: %s" % (line, result.stderr.decode()))
        lines = result.stdout.decode().split("\n")[:-1]
        count = int(lines[0])
        if len(lines) != count + 1:
            raise AssertionError("COMPREPLY of %r has a newline in an entry: %r" % (line, lines))
        return lines[1:]


def fake_program(directory, names, log):
    """A stand-in qzqmc-mgt that logs its arguments and prints names for
    --print-alert-types."""
    path = os.path.join(directory, "qzqmc-mgt")
    listing = "".join("%s\n" % n for n in names)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        f.write('printf "%%s\\n" "$*" >> %s\n' % shlex.quote(log))
        f.write('[ "$1" = --print-alert-types ] || exit 64\n')
        f.write("cat <<'NAMES'\n%sNAMES\n" % listing)
    os.chmod(path, stat.S_IRWXU)
    return path


class CompletionTest(ShipTestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qzqmc-completion-")
        self.log = os.path.join(self.tmp, "calls.log")
        # A hostile name proves the names are never expanded by the shell.
        self.fake_names = ["alpha", "beta-gamma", "$(touch %s/expanded)" % self.tmp]
        fake_program(self.tmp, self.fake_names, self.log)
        self.driver = CompletionDriver(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def test_words_before_and_at_the_command(self):
        cases = [
            # line, expected replies (in order)
            ("qzqmc-mgt ", OPTIONS + COMMANDS),
            ("qzqmc-mgt -", OPTIONS),
            ("qzqmc-mgt --", ["--json", "--dry-run", "--ids", "--keep-going", "--quiet", "--parallel", "--timeout",
                              "--lines", "--part", "--by", "--top", "--prometheus", "--help", "--version",
                              "--force-root", "--print-alert-types"]
             + FILTERS + ["--warning", "--critical", "--warning-oldest", "--critical-oldest"]),
            ("qzqmc-mgt --al", ["--alert", "--alert-type"]),
            ("qzqmc-mgt --f", ["--force-root", "--from"]),
            ("qzqmc-mgt de", ["delete", "deliver"]),
            ("qzqmc-mgt -f -m ", OPTIONS + COMMANDS),
            ("qzqmc-mgt -fm re", ["reprocess"]),
            ("qzqmc-mgt -u root ", OPTIONS + COMMANDS),
            ("qzqmc-mgt -uroot se", ["search"]),
            ("qzqmc-mgt -uroot s", ["summary", "search"]),
            # -P takes the number of calls in flight as its next word.
            ("qzqmc-mgt -P ", ["1", "2", "4", "8", "16"]),
            ("qzqmc-mgt -qP 1", ["1", "16"]),
            ("qzqmc-mgt -P 8 ", OPTIONS + COMMANDS),
            ("qzqmc-mgt --parallel 4 l", ["list"]),
            # --by takes what summary groups by as its next word, or after '='.
            ("qzqmc-mgt --by ", SUMMARY_KEYS),
            ("qzqmc-mgt --by s", ["sender", "sender-domain"]),
            ("qzqmc-mgt --by alert-", ["alert-type"]),
            ("qzqmc-mgt --by sender ", OPTIONS + COMMANDS),
            ("qzqmc-mgt -q --by day su", ["summary"]),
            ("qzqmc-mgt --by=r", ["recipient-domain"]),
            ("qzqmc-mgt --by=", SUMMARY_KEYS),
            ("qzqmc-mgt --pr", ["--prometheus", "--print-alert-types"]),
            ("qzqmc-mgt summary ", []),
            # A filter option takes its pattern or age as its next word.
            ("qzqmc-mgt --sender ", []),
            ("qzqmc-mgt --sender de", []),
            ("qzqmc-mgt --sender '*@x' --older-than ", ["1h", "1d", "7d", "30d"]),
            ("qzqmc-mgt --newer-than 3", ["30d"]),
            ("qzqmc-mgt --alert Worm --older-than 7d d", ["delete", "deliver"]),
            ("qzqmc-mgt --sender=x ", OPTIONS + COMMANDS),
            # check's thresholds take a range or an age as their next word.
            ("qzqmc-mgt --warning ", []),
            ("qzqmc-mgt --warning 10: --critical-oldest ", ["1d", "7d", "30d"]),
            ("qzqmc-mgt --critical @1:5 --warning-oldest 1d c", ["count", "check"]),
            ("qzqmc-mgt --not --before ", []),
            ("qzqmc-mgt --queue-id '1*' --not ", OPTIONS + COMMANDS),
            ("qzqmc-mgt --message-id x --after 2010-05-01 de", ["delete", "deliver"]),
            ("qzqmc-mgt --top ", ["5", "10", "20"]),
            ("qzqmc-mgt --top 10 su", ["summary"]),
            # --timeout takes the seconds as its next word.
            ("qzqmc-mgt --timeout ", ["10", "60", "300", "0"]),
            ("qzqmc-mgt --timeout 3", ["300"]),
            ("qzqmc-mgt --timeout 60 d", ["delete", "deliver"]),
            # --lines takes inspect's lines as its next word, --part a part number.
            ("qzqmc-mgt --lines ", ["10", "40", "100", "0"]),
            ("qzqmc-mgt --lines 40 i", ["inspect"]),
            ("qzqmc-mgt --part ", []),
            ("qzqmc-mgt --part 1.2 e", ["export"]),
            ("qzqmc-mgt -- ", COMMANDS),
            ("qzqmc-mgt -- -", []),
            # After the command word no option is offered: it would be an argument.
            ("qzqmc-mgt list -", []),
            ("qzqmc-mgt list ", []),
            ("qzqmc-mgt count ", []),
            ("qzqmc-mgt view ", []),
            ("qzqmc-mgt reprocess 12 ", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.driver.complete(line), expected)

    def test_user_names_after_u(self):
        cases = [
            ("qzqmc-mgt -u ro", ["root"]),
            ("qzqmc-mgt -f -u ro", ["root"]),
            ("qzqmc-mgt -fu ro", ["root"]),
            ("qzqmc-mgt -niu ro", ["root"]),
            ("qzqmc-mgt -uro", ["-uroot"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.driver.complete(line), expected)

    def test_first_argument_of_delete_and_search(self):
        cases = [
            ("qzqmc-mgt delete ", ["all", "date:", "matching"]),
            ("qzqmc-mgt delete d", ["date:"]),
            ("qzqmc-mgt --alert x delete m", ["matching"]),
            ("qzqmc-mgt reprocess ", ["matching"]),
            ("qzqmc-mgt -f deliver ", ["matching"]),
            ("qzqmc-mgt export m", ["matching"]),
            ("qzqmc-mgt export matching ", []),
            ("qzqmc-mgt -j inspect ", ["matching"]),
            ("qzqmc-mgt inspect 12 ", []),
            ("qzqmc-mgt -f delete a", ["all"]),
            # Only the first argument of delete has fixed words.
            ("qzqmc-mgt delete 12 ", []),
            ("qzqmc-mgt delete all ", []),
            ("qzqmc-mgt search ", ["alert_type=", "alert_name="]),
            ("qzqmc-mgt search al", ["alert_type=", "alert_name="]),
            ("qzqmc-mgt search alert_n", ["alert_name="]),
            ("qzqmc-mgt search alert_name=", []),
            ("qzqmc-mgt search alert_type=virus ", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.driver.complete(line), expected)
        self.assertEqual(self.calls(), [])

    def test_alert_types_come_from_the_program_and_nothing_else(self):
        cases = [
            # The part after the last '=' is what readline replaces.
            ("qzqmc-mgt search alert_type=", self.fake_names),
            ("qzqmc-mgt search alert_type=b", ["beta-gamma"]),
            ("qzqmc-mgt -m search alert_type=al", ["alpha"]),
            ("qzqmc-mgt search alert_type=x", []),
            ("qzqmc-mgt --alert-type ", self.fake_names),
            ("qzqmc-mgt -m --alert-type b", ["beta-gamma"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.driver.complete(line), expected)
        # Asked once per completion, with no other argument: the program
        # answers from its own list and never reaches the daemon.
        self.assertEqual(self.calls(), ["--print-alert-types"] * len(cases))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "expanded")))

    def test_words_split_at_colon_and_equals_without_a_line(self):
        # Called with COMP_WORDS alone, the pieces are glued back together.
        cases = [
            ("qzqmc-mgt search alert_type=b", ["beta-gamma"]),
            ("qzqmc-mgt delete d", ["date:"]),
            ("qzqmc-mgt ", OPTIONS + COMMANDS),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.driver.complete(line, with_line=False), expected)

    def test_completion_is_registered_for_the_program(self):
        result = subprocess.run(
            ["bash", "--norc", "--noprofile", "-c",
             "source %s && complete -p qzqmc-mgt" % shlex.quote(source_path(COMPLETION))],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertRan(result)
        self.assertEqual(result.stdout.decode().strip(), "complete -F _qzqmc_mgt qzqmc-mgt")

    def test_alert_types_of_the_real_program(self):
        require_program(self)
        driver = CompletionDriver()
        for command in [client_bin()]:
            with self.subTest(command=command):
                self.assertEqual(driver.complete("qzqmc-mgt search alert_type=", command=command),
                                 ALERT_TYPES)
                self.assertEqual(driver.complete("qzqmc-mgt search alert_type=s", command=command),
                                 ["script-virus"])


if __name__ == "__main__":
    unittest.main()
