"""state=query and the info module against the development daemon: the
summary rows (and the total) are those of the client's own `-j summary`, the
listed items those of its `-j list`, cut at limit and saying so; nothing
changes. qzqmc_quarantine_info gives the same results, also in check mode,
and is never changed."""

import unittest

from ansible_run import Ansible, changing_operations, client_json, filter_args, harness, matching_items

WORMS = {"alert_type": ["WORM"], "sender": ["*@example.org", "*@example.net"]}


class QueryTest(harness.E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()
        cls.daemon = harness.Daemon(args=["--items", "120"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()
        cls.ansible.cleanup()

    def test_summary_and_items_are_the_clients(self):
        worm_count = len(matching_items(WORMS))
        self.assertGreater(worm_count, 5)
        cases = [
            {},
            dict(WORMS, by="sender-domain", list=True, limit=worm_count),
            dict(WORMS, by="sender", list=True, limit=worm_count - 1),
            {"by": "day", "alert": ["eicar*", "Phish.*"], "older_than": "1d", "list": True, "limit": 0},
            {"by": "recipient-domain", "subject": ["no such subject *"], "list": True},
            {"by": "alert-type", "recipient": ["*@shop.example.biz"], "newer_than": "1000w", "list": True},
            {"by": "alert", "parallel": 4, "list": True, "limit": 3},
        ]
        before = len(self.daemon.requests())
        run = self.ansible.playbook("query.yml", {"cases": cases})
        self.assertEqual(run.returncode, 0, run)
        results = run.result("Query")["results"]
        self.assertEqual(len(results), len(cases))
        self.assertEqual(changing_operations(self.daemon.requests()[before:]), [])

        for case, result in zip(cases, results):
            with self.subTest(case=case):
                self.assertFalse(result["failed"], result)
                self.assertFalse(result["changed"])
                by = case.get("by", "alert")
                rows = client_json(filter_args(case) + ["--by", by, "summary"])
                self.assertEqual(result["by"], by)
                self.assertEqual(result["summary"] + [result["total"]], rows)
                self.assertIsNone(result["total"]["group"])
                if not case.get("list"):
                    self.assertNotIn("items", result)
                    continue
                items = matching_items(case)
                limit = case.get("limit", 1000)
                kept = items[:limit] if limit else items
                self.assertEqual(result["items"], kept)
                self.assertEqual(result["truncated"], len(kept) < len(items))

        # The info module: the same results, in check mode too.
        for task in ("Query with the info module", "Query with the info module in check mode"):
            info = run.result(task)["results"]
            self.assertEqual(len(info), len(cases))
            for case, result, own in zip(cases, results, info):
                with self.subTest(task=task, case=case):
                    self.assertFalse(own["failed"], own)
                    self.assertFalse(own["changed"])
                    for key in ("by", "summary", "total", "items", "truncated", "cmd"):
                        self.assertEqual(own.get(key), result.get(key), key)
        self.assertEqual(changing_operations(self.daemon.requests()[before:]), [])

        self.assertTrue(results[2]["truncated"])
        self.assertFalse(results[1]["truncated"])
        self.assertEqual(results[4]["items"], [])


if __name__ == "__main__":
    unittest.main()
