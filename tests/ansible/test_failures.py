"""How the module fails: a client that ends with a status other than 0 fails
the task with the client's standard error as msg and its status as rc; an
item the daemon refuses is reported among the failures while the others are
done; a changing state without a filter is refused before the client runs."""

import os
import unittest

from ansible_run import Ansible, harness, matching_items


class WithoutDaemonTest(harness.E2ETestCase):
    """No daemon listens on the client's socket."""

    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()

    @classmethod
    def tearDownClass(cls):
        cls.ansible.cleanup()

    def test_the_clients_failure_fails_the_task(self):
        self.assertFalse(os.path.exists(harness.socket_path()))
        client = harness.client_bin()
        query = self.ansible.playbook("query.yml", {"cases": [{}, {"list": True, "alert": ["Worm/*"]},
                                                             {"user": "nobody", "parallel": 2}]})
        absent = self.ansible.playbook("act.yml", {"state": "absent", "alert": ["Worm/*"], "older_than": "2w"})
        cases = [
            (query, query.result("Query")["results"][0], [client, "-q", "-j", "--by", "alert", "summary"]),
            (query, query.result("Query")["results"][1],
             [client, "-q", "-j", "--by", "alert", "--alert", "Worm/*", "summary"]),
            (query, query.result("Query")["results"][2],
             [client, "-q", "-u", "nobody", "-P", "2", "-j", "--by", "alert", "summary"]),
            (absent, absent.result("Act"),
             [client, "-q", "-j", "-k", "--alert", "Worm/*", "--older-than", "2w", "delete", "matching"]),
        ]
        for run, result, argv in cases:
            with self.subTest(argv=argv):
                self.assertNotEqual(run.returncode, 0, run)
                self.assertEqual(result["cmd"], argv)
                own = harness.run_client(argv[1:])
                self.assertNotEqual(own.returncode, 0)
                self.assertEqual((result["rc"], result["msg"]), (own.returncode, own.err.strip()))
                self.assertFalse(result["changed"])


class RefusedTest(harness.E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()
        cls.daemon = harness.Daemon().start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()
        cls.ansible.cleanup()

    def test_changing_states_need_a_filter(self):
        dest = os.path.join(self.ansible.tmpdir, "all.mbox")
        run = self.ansible.playbook("refused.yml", {"dest": dest})
        self.assertNotEqual(run.returncode, 0, run)
        results = run.result("Act without a filter")["results"]
        self.assertEqual([result["item"] for result in results], ["absent", "reprocessed", "delivered", "exported"])
        for result in results:
            with self.subTest(state=result["item"]):
                self.assertTrue(result["failed"], result)
                self.assertIn("state=%s" % result["item"], result["msg"])
                self.assertIn("none is given", result["msg"])
                self.assertNotIn("cmd", result)
        # Refused before the client ran: the daemon heard nothing, no file was made.
        self.assertEqual(self.daemon.requests(), [])
        self.assertFalse(os.path.exists(dest))


class ItemFailureTest(harness.E2ETestCase):
    # The daemon refuses to delete the first item asked for.
    script = {"delete-item-by-cond": [{"kind": "fault", "code": 8}]}

    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()
        cls.daemon = harness.Daemon(script=cls.script).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()
        cls.ansible.cleanup()

    def test_failed_item_is_reported_and_the_others_done(self):
        filters = {"alert_type": ["worm"]}
        first, second = matching_items(filters)
        run = self.ansible.playbook("act.yml", dict(filters, state="absent"))
        self.assertNotEqual(run.returncode, 0, run)
        self.assertEqual(run.status("Act"), "failed")
        result = run.result("Act")
        self.assertEqual(result["rc"], 70)
        self.assertTrue(result["changed"])
        self.assertEqual((result["matched"], result["done"]), (2, 1))
        self.assertEqual(result["items"], [{"item_id": second["item_id"], "queue_id": second["queue_id"],
                                            "envelope_sender": second["envelope_sender"]}])
        [failure] = result["failures"]
        self.assertEqual((failure["item_id"], failure["queue_id"]), (first["item_id"], first["queue_id"]))
        self.assertNotEqual(failure["error"], "")
        self.assertEqual(result["msg"], result["stderr"].strip())
        self.assertEqual(matching_items(filters), [first])


if __name__ == "__main__":
    unittest.main()
