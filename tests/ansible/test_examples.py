"""The example playbooks of contrib/ansible/playbooks against the development
daemon: fleet_summary prints one table (host, alert, items) merged over two
gateways, each alert followed by its total; outbreak_cleanup previews with
--check --diff (nothing deleted, the items shown) and then deletes."""

import os
import unittest

from ansible_run import EXAMPLE_PLAYBOOKS, Ansible, changing_operations, client_json, harness, matching_items

SETTINGS = {"qzqmc_become": False}


class ExamplePlaybookTest(harness.E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()
        cls.daemon = harness.Daemon(args=["--items", "60"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()
        cls.ansible.cleanup()

    def inventory(self, *hosts):
        path = os.path.join(self.ansible.tmpdir, "gateways-%d.ini" % len(hosts))
        with open(path, "w") as f:
            f.write("[gateways]\n" + "".join("%s ansible_connection=local\n" % host for host in hosts))
        return path

    def test_fleet_summary_merges_the_hosts_per_alert(self):
        hosts = ["gw2", "gw1"]
        groups = client_json(["--by", "alert", "summary"])[:-1]
        self.assertGreater(len(groups), 3)
        expected = []
        for group in sorted(groups, key=lambda group: group["group"].lower()):
            expected += [["gw1", group["group"], str(group["items"])], ["gw2", group["group"], str(group["items"])],
                         ["all", group["group"], str(2 * group["items"])]]

        run = self.ansible.playbook(os.path.join(EXAMPLE_PLAYBOOKS, "fleet_summary.yml"), SETTINGS,
                                    inventory=self.inventory(*hosts))
        self.assertEqual(run.returncode, 0, run)
        [table] = [entry["result"]["msg"] for entry in run.entries("Print one table for the fleet")]
        self.assertEqual(table[0].split(), ["host", "alert", "items"])
        self.assertEqual([line.split() for line in table[1:]], expected)
        self.assertEqual(len({len(line) for line in table}), 1, table)
        for line in table:
            self.assertIn(line, run.stdout)

    def test_outbreak_cleanup_previews_then_deletes(self):
        outbreak = dict(SETTINGS, alert="Worm/Netsky.*", older_than="1d")
        expected = matching_items({"alert": ["Worm/Netsky.*"]})
        self.assertGreater(len(expected), 2)
        playbook = os.path.join(EXAMPLE_PLAYBOOKS, "outbreak_cleanup.yml")
        inventory = self.inventory("gw1")

        before = len(self.daemon.requests())
        run = self.ansible.playbook(playbook, outbreak, check=True, diff=True, inventory=inventory)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(changing_operations(self.daemon.requests()[before:]), [])
        for item in expected:
            self.assertIn("-%d %s %s\n" % (item["item_id"], item["queue_id"], item["envelope_sender"] or "<>"),
                          run.stdout)
        self.assertEqual(run.result("Report what was done", "gw1")["msg"],
                         "%d matching, would be deleted (check mode)" % len(expected))
        self.assertEqual(matching_items({"alert": ["Worm/Netsky.*"]}), expected)

        run = self.ansible.playbook(playbook, outbreak, inventory=inventory)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.result("Report what was done", "gw1")["msg"],
                         "%d matching, %d deleted" % (len(expected), len(expected)))
        self.assertEqual(matching_items({"alert": ["Worm/Netsky.*"]}), [])


if __name__ == "__main__":
    unittest.main()
