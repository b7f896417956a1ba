"""The module's result where items fail or the client is ended: every
matched item refused fails the task with changed false and the failures
listed; an export with keep_going writes the mailbox of the items that could
be fetched and lists the others, and fails, leaving dest as it was, when none
could; a client ended by a signal gives rc 128 + N and names the signal; past
limit the diff ends with a note, never with a line that reads like an item."""

import hashlib
import mailbox
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest

from ansible_run import Ansible, filter_args, harness, matching_items

WORMS = {"alert_type": ["worm"]}
VIRUSES = {"alert_type": ["virus"]}
FETCH_FAILED = {"kind": "fault", "code": 14}


class DaemonTestCase(harness.E2ETestCase):
    script = None
    args = ()

    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()
        cls.daemon = harness.Daemon(script=cls.script, args=cls.args).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()
        cls.ansible.cleanup()


class EveryItemFailsTest(DaemonTestCase):
    # The daemon refuses every delete and every e-mail.
    script = {"delete-item-by-cond": [{"kind": "fault", "code": 8}] * 10, "get-file": [FETCH_FAILED] * 10}

    def test_every_matched_item_refused_fails_the_task(self):
        worms = matching_items(WORMS)
        self.assertEqual(len(worms), 2)
        run = self.ansible.playbook("act.yml", dict(WORMS, state="absent"))
        self.assertNotEqual(run.returncode, 0, run)
        self.assertEqual(run.status("Act"), "failed")
        result = run.result("Act")
        self.assertFalse(result["changed"])
        self.assertEqual((result["rc"], result["matched"], result["done"], result["items"]), (70, 2, 0, []))
        self.assertEqual([(f["item_id"], f["queue_id"]) for f in result["failures"]],
                         [(item["item_id"], item["queue_id"]) for item in worms])
        self.assertTrue(all(f["error"] for f in result["failures"]))
        self.assertEqual(matching_items(WORMS), worms)

    def test_an_export_of_which_every_item_fails(self):
        folder = tempfile.mkdtemp(prefix="qz-export-")
        try:
            dest = os.path.join(folder, "worms.mbox")
            with open(dest, "wb") as f:
                f.write(b"the mailbox of yesterday\n")
            run = self.ansible.playbook("export.yml", {"alert_type": WORMS["alert_type"], "other_alert_type": ["x"],
                                                       "dest": dest, "keep_going": True})
            self.assertNotEqual(run.returncode, 0, run)
            self.assertEqual(run.status("Export"), "failed")
            result = run.result("Export")
            self.assertFalse(result["changed"])
            self.assertEqual((result["rc"], result["messages"]), (70, 0))
            self.assertEqual([f["item_id"] for f in result["failures"]],
                             [item["item_id"] for item in matching_items(WORMS)])
            self.assertTrue(result["msg"].startswith("None of the 2 matching items could be exported:\n"),
                            result["msg"])
            with open(dest, "rb") as f:
                self.assertEqual(f.read(), b"the mailbox of yesterday\n")
            self.assertEqual(os.listdir(folder), ["worms.mbox"])
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class KeepGoingExportTest(DaemonTestCase):
    # The first e-mail asked for cannot be fetched, the others can.
    script = {"get-file": [FETCH_FAILED]}

    def test_the_mailbox_of_the_items_that_could_be_fetched(self):
        first, second = matching_items(WORMS)
        folder = tempfile.mkdtemp(prefix="qz-export-")
        try:
            dest = os.path.join(folder, "worms.mbox")
            run = self.ansible.playbook("export.yml", {"alert_type": WORMS["alert_type"],
                                                       "other_alert_type": VIRUSES["alert_type"],
                                                       "dest": dest, "keep_going": True})
            self.assertEqual(run.returncode, 0, run)
            result = run.result("Export")
            self.assertTrue(result["changed"])
            self.assertEqual(result["cmd"][-2:], ["export", "matching"])
            self.assertIn("-k", result["cmd"])
            self.assertEqual(result["messages"], 1)
            [failure] = result["failures"]
            self.assertEqual(failure["item_id"], first["item_id"])
            self.assertNotEqual(failure["error"], "")
            # The mailbox written was the client's own of the second item alone.
            own = harness.run_client(["export", "-"], stdin="%d\n" % second["item_id"])
            self.assertExit(own, 0)
            self.assertEqual(result["checksum"], hashlib.sha1(own.stdout).hexdigest())
            # The run again fetches both: a mailbox with both, and no failure.
            again = run.result("Export again")
            self.assertEqual((again["changed"], again["messages"], again["failures"]), (True, 2, []))
            box = mailbox.mbox(dest, create=False)
            self.assertEqual([message["Message-ID"] for message in box], [first["message_id"], second["message_id"]])
            box.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class EndedBySignalTest(DaemonTestCase):
    # The summary's first call never gets an answer: the client waits until it is ended.
    args = ("--hang", "get-item-ids")

    def client_pids(self):
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) == os.path.realpath(harness.client_bin()):
                    pids.append(int(entry))
            except OSError:
                pass
        return pids

    def test_rc_and_message_of_a_client_ended_by_a_signal(self):
        runs = []
        thread = threading.Thread(target=lambda: runs.append(self.ansible.playbook("query.yml", {"cases": [{}]})))
        thread.start()
        try:
            deadline = time.monotonic() + 120
            while not any(r["operation"] == "get-item-ids" for r in self.daemon.requests()):
                self.assertLess(time.monotonic(), deadline, "the client never asked")
                time.sleep(0.1)
            [pid] = self.client_pids()
            os.kill(pid, signal.SIGTERM)
        finally:
            thread.join(300)
        [run] = runs
        self.assertNotEqual(run.returncode, 0, run)
        [result] = run.result("Query")["results"]
        self.assertTrue(result["failed"])
        self.assertEqual(result["rc"], 128 + signal.SIGTERM)
        self.assertEqual(result["msg"], "qzqmc-mgt was ended by SIGTERM")
        self.assertFalse(result["changed"])


class DiffPastLimitTest(DaemonTestCase):
    args = ("--items", "40")

    def test_the_items_not_listed_are_a_note(self):
        items = matching_items(WORMS)
        self.assertGreater(len(items), 3)
        run = self.ansible.playbook("act.yml", dict(WORMS, state="absent", limit=2), check=True, diff=True)
        self.assertEqual(run.returncode, 0, run)
        note = "\u2026 and %d more matching items not listed\n" % (len(items) - 2)
        self.assertIn("\n" + note, run.stdout)
        listed = ["-%d %s %s\n" % (item["item_id"], item["queue_id"], item["envelope_sender"] or "<>")
                  for item in items[:2]]
        self.assertIn("@@ -1,2 +0,0 @@\n" + "".join(listed), run.stdout)
        self.assertNotIn("more\n", run.stdout.replace(note, ""))
        self.assertEqual(run.result("Act")["matched"], len(items))
        self.assertEqual(matching_items(WORMS), items)


if __name__ == "__main__":
    unittest.main()
