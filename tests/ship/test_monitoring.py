"""The monitoring recipe as it ships (contrib/monitoring): systemd takes the
service and the timer without a complaint, the service runs the script
where the recipe installs it and into Debian's textfile folder, the script
is a valid shell script, and the recipe's README installs exactly its
files."""

import os
import re
import shutil
import tempfile
import unittest

from shiptest import ShipTestCase, run, source_path

RECIPE = "contrib/monitoring"
SCRIPT = "qzqmc-mgt-textfile"
SERVICE = "qzqmc-mgt-textfile.service"
TIMER = "qzqmc-mgt-textfile.timer"
RULES = "qzqmc-mgt.rules.yml"
INSTALLED_SCRIPT = "/usr/local/sbin/" + SCRIPT
TEXTFILE_FOLDER = "/var/lib/prometheus/node-exporter"


def read(name):
    with open(source_path(os.path.join(RECIPE, name)), encoding="utf-8") as f:
        return f.read()


def unit_settings(text):
    """{(section, key): [values]} of a unit file."""
    settings = {}
    section = None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        key, _, value = line.partition("=")
        settings.setdefault((section, key), []).append(value)
    return settings


class UnitsTest(ShipTestCase):
    def test_systemd_takes_the_units_without_a_warning(self):
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze is not installed")
        folder = tempfile.mkdtemp(prefix="qzqmc-units-")
        try:
            # The script where the recipe installs it is the one of the source here.
            service = read(SERVICE).replace(INSTALLED_SCRIPT, source_path(os.path.join(RECIPE, SCRIPT)))
            with open(os.path.join(folder, SERVICE), "w", encoding="utf-8") as f:
                f.write(service)
            shutil.copy(source_path(os.path.join(RECIPE, TIMER)), folder)
            result = run([analyze, "verify", "--man=no", os.path.join(folder, SERVICE), os.path.join(folder, TIMER)])
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertRan(result)
        self.assertEqual(result.stderr.decode(errors="replace"), "")

    def test_the_service_writes_into_debians_textfile_folder(self):
        settings = unit_settings(read(SERVICE))
        self.assertEqual(settings[("Service", "Type")], ["oneshot"])
        self.assertEqual(settings[("Service", "ExecStart")], ["%s %s" % (INSTALLED_SCRIPT, TEXTFILE_FOLDER)])
        self.assertEqual(settings[("Service", "ReadWritePaths")], [TEXTFILE_FOLDER])
        # The client starts as root and gives up root itself.
        self.assertNotIn(("Service", "User"), settings)
        timer = unit_settings(read(TIMER))
        self.assertEqual(timer[("Timer", "OnUnitActiveSec")], ["5min"])
        self.assertEqual(timer[("Install", "WantedBy")], ["timers.target"])

    def test_the_time_limit_is_the_one_the_readme_derives(self):
        # "3 × ITEMS × ANSWER s / P = RUN s, doubled for a busy daemon: LIMIT s"
        readme = read("README.md")
        match = re.search(r"3 × (\d+) × ([0-9.]+) s / (\d+) = ([0-9.]+) s, doubled for a busy daemon: (\d+) s", readme)
        self.assertTrue(match, "the README derives no time limit")
        items, answer, parallel, run_time, limit = match.groups()
        self.assertEqual(int(items), 100000)  # what the recipe is sized for
        self.assertAlmostEqual(3 * int(items) * float(answer) / int(parallel), float(run_time))
        self.assertEqual(int(limit), 2 * float(run_time))
        settings = unit_settings(read(SERVICE))
        self.assertEqual(settings[("Service", "TimeoutStartSec")], ["%ss" % limit])
        self.assertEqual(settings[("Service", "Environment")], ["QZQMC_SUMMARY_BY=alert-type",
                                                                "QZQMC_PARALLEL=%s" % parallel])
        # The script's own default is the unit's.
        self.assertIn("parallel=${QZQMC_PARALLEL:-%s}" % parallel, read(SCRIPT))

    def test_the_script_is_valid_and_executable(self):
        path = source_path(os.path.join(RECIPE, SCRIPT))
        self.assertTrue(os.access(path, os.X_OK))
        for shell in ("sh", "bash", "dash"):
            if shutil.which(shell):
                with self.subTest(shell=shell):
                    self.assertRan(run([shell, "-n", path]))

    def test_the_readme_installs_every_file_of_the_recipe(self):
        readme = read("README.md")
        installed = set()
        for line in readme.splitlines():
            match = re.match(r"^\s+install -m \d+ (.+) (/\S+)/$", line)
            if match:
                installed |= set(match.group(1).split())
        self.assertEqual(installed, {SCRIPT, SERVICE, TIMER})
        self.assertIn("systemctl enable --now %s" % TIMER, readme)
        self.assertEqual(sorted(os.listdir(source_path(RECIPE))), sorted([SCRIPT, SERVICE, TIMER, RULES, "README.md"]))


if __name__ == "__main__":
    unittest.main()
