"""state=query and the info module against the development daemon: the
summary rows (and the total) are those of the client's own `-j summary`, the
listed items those of its `-j list`, cut at limit and saying so; nothing
changes. qzqmc_quarantine_info gives the same results, also in check mode,
and is never changed."""

import unittest

from ansible_run import Ansible, changing_operations, client_has_option, client_json, filter_args, harness, matching_items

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


    @unittest.skipUnless(client_has_option("--not"), "the client has no --not, --from, --after ... (filters added later)")
    def test_the_filters_added_later_and_their_negations(self):
        everything = client_json(["list"])
        # (module parameters, the client's filter options when they are not
        # filter_args' own: an instant with a zone becomes the gateway's local
        # time, UTC here)
        cases = [
            ({"not_sender": ["*@example.org"], "by": "alert-type"}, None),
            ({"queue_id": ["1*", "2*"], "not_alert_type": ["worm"]}, None),
            ({"from": ["*@*"], "not_to": ["*shop*"], "message_id": ["<*>"]}, None),
            ({"not_recipient": ["*@example.org"], "not_alert": ["Worm/*"], "not_subject": ["*invoice*"]}, None),
            ({"not_from": ["*a*"], "not_message_id": ["*1*"], "not_queue_id": ["*9*"]}, None),
            ({"after": "2000-01-01", "not_before": "2001-01-01T00:00:00", "not_older_than": "1000w"}, None),
            ({"before": "2030-01-01T01:00:00+01:00", "not_after": "2029-01-01", "not_newer_than": "1s"},
             ["--before", "2030-01-01T00:00:00", "--not", "--newer-than", "1s", "--not", "--after", "2029-01-01"]),
        ]
        for case, _ in cases:
            case.update(list=True, limit=0)
        run = self.ansible.playbook("query.yml", {"cases": [case for case, _ in cases]})
        self.assertEqual(run.returncode, 0, run)
        sizes = []
        for (case, options), result in zip(cases, run.result("Query with the info module")["results"]):
            with self.subTest(case=case):
                options = options if options is not None else filter_args(case)
                self.assertEqual(result["cmd"][-len(options) - 1:], options + ["summary"])
                self.assertEqual(result["items"], client_json(options + ["list"]))
                self.assertEqual(result["summary"] + [result["total"]],
                                 client_json(options + ["--by", case.get("by", "alert"), "summary"]))
                sizes.append(len(result["items"]))
        # The filters select: some items but not all, in most cases.
        self.assertTrue(any(0 < size < len(everything) for size in sizes), sizes)


if __name__ == "__main__":
    unittest.main()
