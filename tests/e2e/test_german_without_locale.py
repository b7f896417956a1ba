"""German asked for on a machine without a German locale (LANG=de_DE.UTF-8,
LOCPATH an empty folder): the client still speaks German, in ASCII with the
umlauts spelt out, instead of printing nothing."""

import tempfile
import unittest

from harness import Daemon, E2ETestCase, run_client, run_client_german

SPELT_OUT = {"ä": "ae", "ö": "oe", "ü": "ue", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", "ß": "ss"}


def spelt_out(text):
    for letter, letters in SPELT_OUT.items():
        text = text.replace(letter, letters)
    return text


class GermanWithoutLocale(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.no_locales = tempfile.TemporaryDirectory(prefix="qz-no-locales-")

    @classmethod
    def tearDownClass(cls):
        cls.no_locales.cleanup()

    def run_without_locale(self, args):
        return run_client(args, lang="de_DE.UTF-8", env={"LOCPATH": self.no_locales.name})

    def assertSameAsInstalledGerman(self, args, status):
        installed = run_client_german(args)
        missing = self.run_without_locale(args)
        self.assertExit(installed, status)
        self.assertExit(missing, status)
        # The German texts, not the English ones, and not nothing.
        self.assertNotEqual(missing.stdout + missing.stderr, b"", missing)
        self.assertEqual(missing.out, spelt_out(installed.out))
        self.assertEqual(missing.err, spelt_out(installed.err))
        (missing.stdout + missing.stderr).decode("ascii")

    def test_help_and_option_errors(self):
        for args, status in [(["--help"], 0), (["--bogus"], 64), (["-u"], 64)]:
            with self.subTest(args=args):
                self.assertSameAsInstalledGerman(args, status)

    def test_help_names_the_spelt_out_words(self):
        r = self.run_without_locale(["--help"])
        self.assertIn("Verwendung:", r.out)
        self.assertIn("in die Quarantaene verschobenen Mails", r.out)

    def test_messages_of_a_command(self):
        with Daemon():
            for args, status in [(["delete", "date:2010-02-30"], 70), (["delete", "999"], 70)]:
                with self.subTest(args=args):
                    self.assertSameAsInstalledGerman(args, status)


if __name__ == "__main__":
    unittest.main()
