"""The module's documentation and the playbooks, without a daemon: ansible-doc
renders the module, its EXAMPLES are valid tasks, ansible-test's
validate-modules finds nothing beyond the collection's ignore file (its
DOCUMENTATION equals the module's parameters), and every playbook passes
ansible-playbook's syntax check."""

import glob
import json
import os
import subprocess
import unittest

from ansible_run import (COLLECTION, EXAMPLE_PLAYBOOKS, INFO_MODULE_NAME, INFO_MODULE_PATH, MODULE_NAME,
                         MODULE_PATH, TEST_PLAYBOOKS, Ansible, ansible_python)

VALIDATE_MODULES = "ansible_test/_util/controller/sanity/validate-modules/validate.py"
IGNORE_FILE = os.path.join(COLLECTION, "tests", "sanity", "ignore-2.14.txt")
FILTERS = {"sender", "recipient", "subject", "alert", "alert_type", "from", "to", "message_id", "queue_id",
           "older_than", "newer_than", "after", "before"}
FILTERS |= {"not_" + name for name in FILTERS}
INFO_OPTIONS = FILTERS | {"by", "list", "limit", "parallel", "executable", "user"}
OPTIONS = INFO_OPTIONS | {"state", "dest", "keep_going"}


class DocTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()

    @classmethod
    def tearDownClass(cls):
        cls.ansible.cleanup()

    def rendered(self, name):
        """ansible-doc's text and JSON of module name: the JSON entry."""
        text = self.ansible.command(["ansible-doc", name])
        self.assertEqual((text.returncode, text.stderr), (0, ""))
        for heading in ("OPTIONS", "ATTRIBUTES", "EXAMPLES:", "RETURN VALUES:"):
            self.assertIn(heading, text.stdout)
        as_json = self.ansible.command(["ansible-doc", "--json", name])
        self.assertEqual((as_json.returncode, as_json.stderr), (0, ""))
        entry = json.loads(as_json.stdout)[name]

        # The examples are tasks that ansible-playbook accepts as they stand.
        examples = entry["examples"].strip("\n")
        playbook = os.path.join(self.ansible.tmpdir, "examples.yml")
        with open(playbook, "w", encoding="utf-8") as f:
            f.write("- hosts: all\n  gather_facts: false\n  tasks:\n")
            f.write("".join("    " + line + "\n" for line in examples.splitlines()))
        check = self.ansible.command(["ansible-playbook", "-i", "localhost,", "--syntax-check", playbook])
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        return entry

    def test_ansible_doc_renders_the_module(self):
        entry = self.rendered(MODULE_NAME)
        self.assertEqual(set(entry["doc"]["options"]), OPTIONS)
        self.assertEqual(entry["doc"]["options"]["state"]["choices"],
                         ["query", "absent", "reprocessed", "delivered", "exported"])
        self.assertTrue({"summary", "total", "items", "matched", "done", "failures", "messages"}
                        <= set(entry["return"]))
        self.assertIn("local time", " ".join(entry["doc"]["options"]["by"]["description"]))

    def test_ansible_doc_renders_the_info_module(self):
        entry = self.rendered(INFO_MODULE_NAME)
        self.assertEqual(set(entry["doc"]["options"]), INFO_OPTIONS)
        self.assertEqual(entry["doc"]["attributes"]["check_mode"]["support"], "full")
        self.assertEqual(set(entry["return"]), {"by", "summary", "total", "items", "truncated", "cmd", "rc",
                                                "stderr"})

    def test_validate_modules_finds_only_the_ignored(self):
        python = ansible_python()
        test_root = subprocess.run([python, "-c", "import ansible_test, os; print(os.path.dirname(ansible_test.__file__))"],
                                   stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout.strip()
        validator = os.path.join(os.path.dirname(test_root), VALIDATE_MODULES)
        self.assertTrue(os.path.isfile(validator), validator)
        # ansible-test itself insists on a virtual environment bootstrapped
        # from the network; its validator runs with the packaged libraries.
        collection_dir = os.path.join(self.ansible.tmpdir, "collections", "ansible_collections", "qzqmc",
                                      "quarantine")
        proc = subprocess.run([python, validator, "--format", "json", "--arg-spec",
                               "--collection", "ansible_collections/qzqmc/quarantine",
                               "--collection-version", "1.1.0",
                               os.path.relpath(MODULE_PATH, COLLECTION),
                               os.path.relpath(INFO_MODULE_PATH, COLLECTION)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                              env=self.ansible.env(), cwd=collection_dir)
        self.assertIn(proc.returncode, (0, 3), proc.stderr)
        self.assertEqual(proc.stderr, "")
        report = json.loads(proc.stdout)
        found = set()
        for path, outcome in report.items():
            self.assertEqual(outcome["traces"], [], path)
            found |= {(path, "validate-modules:" + error["code"]) for error in outcome["errors"]}
        ignored = set()
        with open(IGNORE_FILE, encoding="utf-8") as f:
            for line in f:
                path, code = line.split("#", 1)[0].split()
                ignored.add((path, code))
        # Like ansible-test: nothing beyond the ignore file, and no ignore entry left unused.
        self.assertEqual(found, ignored)

    def test_playbooks_pass_the_syntax_check(self):
        playbooks = sorted(glob.glob(os.path.join(EXAMPLE_PLAYBOOKS, "*.yml")) +
                           glob.glob(os.path.join(TEST_PLAYBOOKS, "*.yml")))
        self.assertGreaterEqual(len(playbooks), 6)
        check = self.ansible.command(["ansible-playbook", "-i", "localhost,", "--syntax-check"] + playbooks)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


if __name__ == "__main__":
    unittest.main()
