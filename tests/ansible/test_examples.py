"""The example playbooks of contrib/ansible/playbooks against the development
daemon: fleet_summary prints one table for three gateways, each with a daemon
of its own (the client in a mount namespace that puts that daemon's socket
at its path), one of them down: a row per alert, most items first, a column
per gateway and the fleet's, the gateways' totals, the one that failed named
under it with its error and the fleet column marked, -P 8 by default;
outbreak_cleanup previews with --check --diff (nothing deleted, the items
shown) and then deletes."""

import collections
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from ansible_run import (EXAMPLE_PLAYBOOKS, Ansible, changing_operations, client_has_option, client_json, harness,
                         matching_items)
from test_display import item

SETTINGS = {"qzqmc_become": False}


def namespaces_work():
    """Whether this user can give a process a mount namespace of its own (root can)."""
    try:
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


# The alerts of the two gateways that answer: 8 alert names in all; item 1 of
# gw1 carries two alerts, so a gateway's total is not the sum of its rows.
ALERTS = {
    "gw1": [["Worm/Netsky.P", "Eicar-Test-Signature"], ["Worm/Netsky.P"], ["Worm/Netsky.P"], ["Phish.Bank-12"],
            ["TR/Agent.x"], ["ADWARE/Toolbar"], ["HEUR/Macro"], ["Worm/Mydoom.A"]],
    "gw2": [["Worm/Mydoom.A"], ["Worm/Mydoom.A"], ["Worm/Mydoom.A"], ["Worm/Mydoom.A"], ["Eicar-Test-Signature"],
            ["Exploit.PDF"]],
}


def scripted(alerts):
    return {"items": [item(n, alerts=[[name, "worm", 1] for name in names])
                      for n, names in enumerate(alerts, start=1)]}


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

    def gateway(self, name, folder):
        """A client for gateway name: the real client in a mount namespace
        of its own in which folder is the folder of the client's socket."""
        wrapper = os.path.join(folder, "..", "qzqmc-mgt-" + name)
        run_folder = os.path.dirname(harness.socket_path())
        os.makedirs(run_folder, exist_ok=True)
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec unshare --mount --propagation private sh -c "
                    "'mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"' sh %s %s %s \"$@\"\n"
                    % (folder, run_folder, harness.client_bin()))
        os.chmod(wrapper, 0o755)
        return os.path.normpath(wrapper)

    @unittest.skipUnless(namespaces_work(), "no mount namespace for the gateways' clients (needs root)")
    def test_fleet_summary_of_three_gateways_one_down(self):
        root = tempfile.mkdtemp(prefix="qz-fleet-")
        daemons = []
        try:
            clients = {}
            for name in ("gw1", "gw2", "gw3"):
                folder = os.path.join(root, name)
                os.makedirs(folder)
                clients[name] = self.gateway(name, folder)
                if name in ALERTS:  # gw3's daemon is down: its folder holds no socket
                    socket = os.path.join(folder, os.path.basename(harness.socket_path()))
                    daemons.append(harness.Daemon(sample=False, script=scripted(ALERTS[name]), socket=socket).start())
            inventory = os.path.join(root, "gateways.ini")
            with open(inventory, "w") as f:
                f.write("[gateways]\n" + "".join("%s ansible_connection=local qzqmc_executable=%s\n" % (name, path)
                                                 for name, path in clients.items()))
            # Each gateway's client from the inventory.
            run = self.ansible.playbook(os.path.join(EXAMPLE_PLAYBOOKS, "fleet_summary.yml"),
                                        dict(SETTINGS, qzqmc_executable=None), inventory=inventory)
            down = subprocess.run([clients["gw3"], "count"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
            requests = [d.requests() for d in daemons]
        finally:
            for daemon in daemons:
                daemon.stop()
                daemon.cleanup()
            shutil.rmtree(root, ignore_errors=True)

        # gw3 failed the query (and the play), the others printed the table.
        self.assertNotEqual(run.returncode, 0, run)
        self.assertEqual(run.status("Summarise the quarantine per alert", "gw3"), "failed")
        self.assertNotEqual(down.returncode, 0)
        [table] = [entry["result"]["msg"] for entry in run.entries("Print one table for the fleet")]

        counts = {name: collections.Counter(a for names in alerts for a in names) for name, alerts in ALERTS.items()}
        fleet = counts["gw1"] + counts["gw2"]
        order = sorted(fleet, key=lambda alert: (-fleet[alert], alert))
        self.assertEqual(len(order), 8)
        expected = [["alert", "gw1", "gw2", "fleet*"]]
        expected += [[alert, str(counts["gw1"][alert]), str(counts["gw2"][alert]), str(fleet[alert])]
                     for alert in order]
        expected.append(["TOTAL", "8", "6", "14"])
        self.assertEqual([line.split() for line in table[:-1]], expected)
        self.assertEqual(len({len(line) for line in table[:-1]}), 1, table)
        # Under the table: the gateway that is missing, with the client's error.
        self.assertEqual(table[-1], "* fleet without gw3: %s" % down.stderr.splitlines()[0])
        self.assertLessEqual(len(table), 12)
        for line in table:
            self.assertIn(line, run.stdout)
        # Each gateway's client ran with eight calls in flight, and each daemon was asked.
        for name in ("gw1", "gw2", "gw3"):
            cmd = run.entry("Summarise the quarantine per alert", name)["result"]["cmd"]
            self.assertEqual(cmd[:4], [clients[name], "-q", "-P", "8"])
        for recorded in requests:
            self.assertIn("get-item-ids", [r["operation"] for r in recorded])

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
        self.assertTrue(run.result("Report what was done", "gw1")["msg"].startswith(
            "%d matching, would be deleted (check mode); quarantined before " % len(expected)))
        self.assertEqual(matching_items({"alert": ["Worm/Netsky.*"]}), expected)

        run = self.ansible.playbook(playbook, outbreak, inventory=inventory)
        self.assertEqual(run.returncode, 0, run)
        # older_than became one fixed time, taken on the control node.
        cutoff = run.result("Take the cut-off once, on the control node", "gw1")["ansible_facts"]["qzqmc_before"]
        self.assertRegex(cutoff, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(run.result("Report what was done", "gw1")["msg"],
                         "%d matching, %d deleted; quarantined before %s: repeat with -e before=%s"
                         % (len(expected), len(expected), cutoff, cutoff))
        cmd = run.result("Delete the items of the outbreak", "gw1")["cmd"]
        self.assertNotIn("--older-than", cmd)
        self.assertEqual(cmd[cmd.index("--before") + 1], cutoff.replace("Z", ""))  # the gateway's TZ is UTC
        self.assertEqual(matching_items({"alert": ["Worm/Netsky.*"]}), [])


class FixedCutOffTest(harness.E2ETestCase):
    """A daemon of its own per test."""

    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()

    @classmethod
    def tearDownClass(cls):
        cls.ansible.cleanup()

    def inventory(self):
        path = os.path.join(self.ansible.tmpdir, "gateways.ini")
        with open(path, "w") as f:
            f.write("[gateways]\ngw1 ansible_connection=local\n")
        return path

    @unittest.skipUnless(client_has_option("--before"), "the client has no --before")
    def test_a_fixed_before_leaves_a_second_run_unchanged(self):
        now = int(time.time())
        worm = [["Worm/Netsky.P", "worm", 1]]
        items = [item(1, timestamp=now - 3 * 86400, alerts=worm), item(2, timestamp=now - 3600, alerts=worm),
                 item(3, timestamp=now - 5 * 86400)]
        before = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - 86400))
        playbook = os.path.join(EXAMPLE_PLAYBOOKS, "outbreak_cleanup.yml")
        settings = dict(SETTINGS, alert="Worm/*", before=before)
        with harness.Daemon(sample=False, script={"items": items}) as daemon:
            first = self.ansible.playbook(playbook, settings, inventory=self.inventory())
            second = self.ansible.playbook(playbook, settings, inventory=self.inventory())
            left = [i["item_id"] for i in client_json(["list"])]
        self.assertEqual((first.returncode, second.returncode), (0, 0), (first, second))
        done = first.result("Delete the items of the outbreak", "gw1")
        self.assertEqual((done["changed"], done["done"], [i["item_id"] for i in done["items"]]), (True, 1, [1]))
        again = second.result("Delete the items of the outbreak", "gw1")
        self.assertEqual((again["changed"], again["matched"]), (False, 0))
        self.assertEqual(left, [2, 3])
        self.assertEqual([r["operation"] for r in daemon.requests()].count("delete-item-by-cond"), 1)


if __name__ == "__main__":
    unittest.main()
