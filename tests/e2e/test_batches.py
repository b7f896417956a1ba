"""Batches of IDs: without -k the first failing ID ends delete, reprocess and
deliver; with -k every ID is tried, each failure reported, and the summary
line ends the command, whose status is 70 when any ID failed. The summary
also appears without -k when standard error is a terminal."""

import os
import pty
import subprocess
import unittest

import harness
from harness import Daemon, E2ETestCase, run_client, run_client_german

CHANGING = ("delete-item-by-cond", "restore-file", "deliver-mail")
INVALID = ("Invalid ID '{}' specified.\nPlease specify either an ID (e.g. 123) or a Queue-ID "
           "(e.g. 16358-mHMeQX).\nYou can use the command 'list' to get a list of quarantined emails.\n")


def deleted(*ids):
    return "".join("Deleted quarantine object %s\n" % i for i in ids)


def delete_failed(i):
    return "Failed to delete the email with queue ID %s (No such quarantine item)\n" % i


class KeepGoing(E2ETestCase):
    def test_batches(self):
        cases = [
            # (arguments, standard input, stdout, stderr, status, the changing calls' IDs)
            (["delete", "1", "99", "2"], None, deleted(1), delete_failed(99), 70, ["1", "99"]),
            (["-k", "delete", "1", "99", "2", "98"], None, deleted(1, 2),
             delete_failed(99) + delete_failed(98) + "Deleted 2 of 4 quarantine objects; 2 failed\n", 70,
             ["1", "99", "2", "98"]),
            (["--keep-going", "delete", "-"], "1\n99\nabc\n16402-aZq8Rt\n", deleted(1, "16402-aZq8Rt"),
             delete_failed(99) + INVALID.format("abc") + "Deleted 2 of 4 quarantine objects; 2 failed\n", 70,
             ["1", "99", "16402-aZq8Rt"]),
            (["delete", "-"], "1\n99\n2\n", deleted(1), delete_failed(99), 70, ["1", "99"]),
            (["-k", "delete", "1", "2"], None, deleted(1, 2), "Deleted 2 of 2 quarantine objects; 0 failed\n", 0,
             ["1", "2"]),
            (["-k", "delete", "99"], None, "", delete_failed(99), 70, ["99"]),
            (["-k", "reprocess", "97", "3"], None, "",
             "Failed to reprocess the email with ID 97 (No such quarantine item)\n"
             "Reprocessed 1 of 2 quarantine objects; 1 failed\n", 70, ["97", "3"]),
            (["-f", "-k", "deliver", "3", "97"], None, "Initiated delivery of email with ID 3\n",
             "Delivery of the email with ID 97 failed (No such quarantine item)\n"
             "Initiated delivery of 1 of 2 quarantine objects; 1 failed\n", 70, ["3", "97"]),
        ]
        for args, stdin, out, err, status, calls in cases:
            with self.subTest(args=args, stdin=stdin):
                with Daemon() as d:
                    r = run_client(args, stdin=stdin)
                self.assertEqual((r.out, r.err), (out, err))
                self.assertExit(r, status)
                self.assertEqual([q["children"]["value"] for q in d.requests() if q["operation"] in CHANGING],
                                 calls)

    def test_german_summary(self):
        with Daemon():
            r = run_client_german(["-k", "delete", "99", "1"])
        self.assertEqual((r.out, r.err), ("Quarantäne-Objekt 1 gelöscht\n",
                                          "Mail mit der Queue-ID 99 konnte nicht gelöscht werden (Quarantäne-Element wurde nicht gefunden)\n"
                                          "1 von 2 Quarantäne-Objekten gelöscht; 1 fehlgeschlagen\n"))
        self.assertExit(r, 70)

    def test_summary_on_a_terminal_without_keep_going(self):
        master, slave = pty.openpty()
        try:
            with Daemon():
                proc = subprocess.run([harness.client_bin(), "delete", "1", "2"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=slave, env=harness.client_env(),
                                      timeout=harness.CLIENT_TIMEOUT)
            os.close(slave)
            slave = -1
            err = b""
            while True:
                try:
                    piece = os.read(master, 4096)
                except OSError:
                    break
                if not piece:
                    break
                err += piece
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout.decode(), deleted(1, 2))
        self.assertEqual(err.replace(b"\r\n", b"\n"), b"Deleted 2 of 2 quarantine objects; 0 failed\n")


if __name__ == "__main__":
    unittest.main()
