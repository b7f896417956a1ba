"""state=exported against the development daemon's sample items (they have
stored e-mails): the mailbox is the client's own `export matching`, splits
back into the selected e-mails with Python's mailbox module, is written only
when it differs, never in check mode, and a failed export leaves the file
that was there untouched and no temporary file behind."""

import hashlib
import mailbox
import os
import shutil
import stat
import tempfile
import unittest

from ansible_run import Ansible, filter_args, harness, matching_items

WORMS = {"alert_type": ["worm"]}
VIRUSES = {"alert_type": ["virus"]}


class ExportTestCase(harness.E2ETestCase):
    script = None

    @classmethod
    def setUpClass(cls):
        cls.ansible = Ansible()
        cls.daemon = harness.Daemon(script=cls.script).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.cleanup()
        cls.ansible.cleanup()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qz-export-")
        self.dest = os.path.join(self.folder, "worms.mbox")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def export(self, check=False):
        return self.ansible.playbook("export.yml", {"alert_type": WORMS["alert_type"],
                                                    "other_alert_type": VIRUSES["alert_type"],
                                                    "dest": self.dest}, check=check)


class ExportTest(ExportTestCase):
    def test_export_writes_once_and_previews_without_writing(self):
        own = harness.run_client(filter_args(WORMS) + ["export", "matching"])
        self.assertExit(own, 0)
        worms = matching_items(WORMS)
        self.assertEqual(len(worms), 2)

        run = self.export()
        self.assertEqual(run.returncode, 0, run)
        with open(self.dest, "rb") as f:
            written = f.read()
        self.assertEqual(written, own.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(self.dest).st_mode), 0o600)
        self.assertEqual(os.listdir(self.folder), ["worms.mbox"])
        box = mailbox.mbox(self.dest, create=False)
        self.assertEqual([message["Message-ID"] for message in box], [item["message_id"] for item in worms])
        box.close()

        first = run.result("Export")
        self.assertTrue(first["changed"])
        self.assertEqual((first["dest"], first["messages"], first["checksum"]),
                         (self.dest, 2, hashlib.sha1(written).hexdigest()))
        again = run.result("Export again")
        self.assertFalse(again["changed"])
        self.assertEqual(again["checksum"], first["checksum"])
        other = run.result("Preview another export")
        self.assertTrue(other["changed"])
        self.assertEqual(other["messages"], len(matching_items(VIRUSES)))
        self.assertFalse(run.result("Preview the same export")["changed"])

        # Check mode of a new file: reported as a change, nothing written.
        os.unlink(self.dest)
        run = self.export(check=True)
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(run.result("Export")["changed"])
        self.assertEqual(os.listdir(self.folder), [])


class FailedExportTest(ExportTestCase):
    # The second e-mail cannot be read: the client fails halfway through.
    script = {"get-file": [{"kind": "normal"}, {"kind": "fault", "code": 14}]}

    def test_failed_export_keeps_the_old_mailbox(self):
        with open(self.dest, "wb") as f:
            f.write(b"the mailbox of yesterday\n")
        run = self.export()
        self.assertNotEqual(run.returncode, 0, run)
        self.assertEqual(run.status("Export"), "failed")
        result = run.result("Export")
        self.assertFalse(result["changed"])
        self.assertEqual(result["rc"], 70)
        self.assertEqual(result["msg"], result["stderr"].strip())
        self.assertNotEqual(result["msg"], "")
        with open(self.dest, "rb") as f:
            self.assertEqual(f.read(), b"the mailbox of yesterday\n")
        self.assertEqual(os.listdir(self.folder), ["worms.mbox"])


if __name__ == "__main__":
    unittest.main()
