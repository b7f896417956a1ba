"""state=absent, reprocessed and delivered against the development daemon:
check mode runs the client's dry run (no changing call reaches the daemon,
changed tells what would change, the diff lists the items); the real run
acts on exactly the matching items (per the daemon's record); a second
absent finds nothing and reports changed: false."""

import unittest

from ansible_run import Ansible, changing_operations, harness, item_ids_acted_on, matching_items

NETSKY = {"alert": ["Worm/Netsky.*"], "sender": ["*@example.org", "*@example.net"]}


def diff_line(item):
    return "%d %s %s" % (item["item_id"], item["queue_id"], item["envelope_sender"] or "<>")


def brief(item):
    return {"item_id": item["item_id"], "queue_id": item["queue_id"], "envelope_sender": item["envelope_sender"]}


class ActTestCase(harness.E2ETestCase):
    items = 120

    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()
        cls.daemon = harness.Daemon(args=["--items", str(cls.items)]).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()
        cls.ansible.cleanup()

    def act(self, state, filters, **options):
        """Runs act.yml; gives the module's result and the daemon's requests meanwhile."""
        before = len(self.daemon.requests())
        run = self.ansible.playbook("act.yml", dict(filters, state=state, **options.pop("extra_vars", {})),
                                    **options)
        return run, run.result("Act"), self.daemon.requests()[before:]


class DeleteTest(ActTestCase):
    def test_preview_then_delete_then_nothing_left(self):
        everything = matching_items({})
        expected = matching_items(NETSKY)
        expected_ids = [item["item_id"] for item in expected]
        self.assertGreater(len(expected), 5)

        # --check --diff: the items that would be deleted, and none is.
        run, result, requests = self.act("absent", NETSKY, check=True, diff=True, extra_vars={"limit": 0})
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(changing_operations(requests), [])
        self.assertTrue(result["changed"])
        self.assertEqual((result["matched"], result["done"], result["failures"]), (len(expected), 0, []))
        self.assertEqual(result["items"], [brief(item) for item in expected])
        self.assertFalse(result["truncated"])
        self.assertEqual(result["diff"]["before"], "".join(diff_line(item) + "\n" for item in expected))
        self.assertEqual(result["diff"]["after"], "")
        self.assertEqual(matching_items({}), everything)

        # The real run, items cut at limit: exactly the matching items go.
        run, result, requests = self.act("absent", NETSKY, extra_vars={"limit": 5})
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(set(changing_operations(requests)), {"delete-item-by-cond"})
        deleted = item_ids_acted_on(requests, "delete-item-by-cond", everything)
        self.assertEqual(sorted(deleted), sorted(expected_ids))
        self.assertTrue(result["changed"])
        self.assertEqual((result["matched"], result["done"], result["failures"]), (len(expected), len(expected), []))
        self.assertEqual([item["item_id"] for item in result["items"]], deleted[:5])
        self.assertTrue(result["truncated"])
        self.assertEqual(matching_items({}), [item for item in everything if item["item_id"] not in expected_ids])

        # Once more: nothing matches, nothing changes.
        run, result, requests = self.act("absent", NETSKY, diff=True)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(changing_operations(requests), [])
        self.assertFalse(result["changed"])
        self.assertEqual((result["matched"], result["done"], result["items"]), (0, 0, []))
        self.assertEqual(result["diff"], {"before": "", "after": "", "before_header": "matching items",
                                          "after_header": "matching items after delete"})


class ReprocessDeliverTest(ActTestCase):
    items = 60

    def test_acts_on_the_matching_items(self):
        filters = {"alert_type": ["trojan", "exploit"], "older_than": "1d"}
        expected = matching_items(filters)
        self.assertGreater(len(expected), 1)
        for state, operation, mark in (("reprocessed", "restore-file", "reprocessed"),
                                       ("delivered", "deliver-mail", "delivered")):
            with self.subTest(state=state):
                run, result, requests = self.act(state, filters, check=True, diff=True)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(changing_operations(requests), [])
                self.assertTrue(result["changed"])
                self.assertEqual((result["matched"], result["done"]), (len(expected), 0))
                self.assertEqual(result["diff"]["after"],
                                 "".join("%s (%s)\n" % (diff_line(item), mark) for item in expected))

                run, result, requests = self.act(state, filters)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(set(changing_operations(requests)), {operation})
                self.assertEqual(sorted(item_ids_acted_on(requests, operation, expected)),
                                 sorted(item["item_id"] for item in expected))
                self.assertTrue(result["changed"])
                self.assertEqual((result["matched"], result["done"], result["failures"]),
                                 (len(expected), len(expected), []))
                self.assertEqual(sorted(result["items"], key=lambda item: item["item_id"]),
                                 [brief(item) for item in expected])


if __name__ == "__main__":
    unittest.main()
