"""The manual pages render without a single warning in both languages, and
what they document agrees with the program: its options and commands (from
its help text), its exit statuses, the environment it reads, its socket."""

import glob
import os
import re
import unittest

from shiptest import (MAN_PAGES, ShipTestCase, client_bin, man_section, require_program,
                      run, source_dir, source_path, tp_tags, VERSION)

# Section headings, and words that the rendered page must show (the German
# ones with umlauts prove that the UTF-8 source was read as UTF-8).
HEADINGS = {
    "en": {"NAME": "NAME", "SYNOPSIS": "SYNOPSIS", "DESCRIPTION": "DESCRIPTION",
           "OPTIONS": "OPTIONS", "COMMANDS": "COMMANDS", "INSPECTING": "INSPECTING E-MAILS",
           "SELECTING": "SELECTING ITEMS",
           "DATES": "DATE ARGUMENTS", "MONITORING": "MONITORING",
           "ENVIRONMENT": "ENVIRONMENT", "FILES": "FILES", "EXIT": "EXIT STATUS",
           "AUDIT": "AUDIT RECORD", "SECURITY": "SECURITY", "SEE_ALSO": "SEE ALSO"},
    "de": {"NAME": "BEZEICHNUNG", "SYNOPSIS": "ÜBERSICHT", "DESCRIPTION": "BESCHREIBUNG",
           "OPTIONS": "OPTIONEN", "COMMANDS": "BEFEHLE", "INSPECTING": "E-MAILS UNTERSUCHEN",
           "SELECTING": "OBJEKTE AUSWÄHLEN",
           "DATES": "DATUMSANGABEN", "MONITORING": "ÜBERWACHUNG",
           "ENVIRONMENT": "UMGEBUNG", "FILES": "DATEIEN", "EXIT": "EXIT-STATUS",
           "AUDIT": "AUDIT-EINTRAG", "SECURITY": "SICHERHEIT", "SEE_ALSO": "SIEHE AUCH"},
}
RENDERED_WORDS = {
    "en": ["qzqmc-mgt - manage the e-mails", "delete date:2010-05-01T14:30:00"],
    "de": ["Quarantäne-Manager", "Identitätswechsel", "„Envelope recipients:“"],
}

COMMANDS = ["list", "count", "summary", "check", "search", "view", "delete", "reprocess", "deliver", "export",
            "inspect"]


def read(relative):
    with open(source_path(relative), encoding="utf-8") as f:
        return f.read()


def macro_heading(name):
    """The .SH argument as written in the source (hyphens escaped)."""
    return name.replace("-", "\\-")


class RenderTest(ShipTestCase):
    def test_renders_without_warnings(self):
        renderers = [
            ("groff", lambda path: ["groff", "-k", "-man", "-Tutf8", "-ww", "-z", path], {}),
            ("man", lambda path: ["man", "--warnings", "-l", path],
             {"MANWIDTH": "80", "MAN_DISABLE_SECCOMP": "1"}),
        ]
        for lang, relative in MAN_PAGES.items():
            for name, command, env in renderers:
                with self.subTest(lang=lang, renderer=name):
                    result = run(command(source_path(relative)), env=env)
                    self.assertRan(result)
                    self.assertEqual(result.stderr.decode(errors="replace"), "")

    def test_rendered_page_has_every_section(self):
        for lang, relative in MAN_PAGES.items():
            with self.subTest(lang=lang):
                result = run(["man", "-l", source_path(relative)],
                             env={"MANWIDTH": "80", "MAN_DISABLE_SECCOMP": "1"})
                self.assertRan(result)
                text = result.stdout.decode("utf-8")
                headings = [line for line in text.splitlines() if re.match(r"^[^\s].*[^)]$", line)]
                self.assertEqual(headings, list(HEADINGS[lang].values()))
                flowing = re.sub(r"\s+", " ", text)
                for words in RENDERED_WORDS[lang]:
                    self.assertTrue(words in flowing, "%r is not in the rendered page" % words)


class AgreementTest(ShipTestCase):
    """What the pages document against what the program is."""

    def test_exit_statuses_are_the_programs(self):
        with open(source_path("client/core/client.h"), encoding="utf-8") as f:
            statuses = sorted({int(v) for v in re.findall(r"EXIT_\w+\s*=\s*(\d+)", f.read())})
        self.assertEqual(statuses, [0, 1, 2, 3, 4, 5, 6, 64, 70, 74, 141])
        for lang, relative in MAN_PAGES.items():
            with self.subTest(lang=lang):
                section = man_section(read(relative), macro_heading(HEADINGS[lang]["EXIT"]))
                self.assertEqual(sorted(int(t) for t in tp_tags(section)), statuses)

    def test_every_environment_variable_read_is_documented(self):
        read_vars = set()
        for folder in ["client", "messages", "protocol", "util", "qzlogger", "catalogs"]:
            for path in glob.glob(os.path.join(source_dir(), folder, "**", "*.cpp"), recursive=True):
                with open(path, encoding="utf-8", errors="replace") as f:
                    read_vars |= set(re.findall(r'getenv\("([A-Za-z_0-9]+)"\)', f.read()))
        # The locale variables are read by setlocale too, not only by name.
        expected = read_vars | {"LC_ALL", "LC_MESSAGES", "LANG", "PAGER", "QZMRES_BINARY"}
        for lang, relative in MAN_PAGES.items():
            with self.subTest(lang=lang):
                section = man_section(read(relative), HEADINGS[lang]["ENVIRONMENT"])
                documented = set()
                for tag in tp_tags(section):
                    documented |= set(re.findall(r"[A-Z_]{2,}", tag))
                self.assertLessEqual(expected, documented)

    def test_socket_path_is_the_shipped_one(self):
        with open(source_path("CMakeLists.txt"), encoding="utf-8") as f:
            default = re.search(r'set\(QZQMD_SOCKET_PATH "([^"]+)"', f.read()).group(1)
        for lang, relative in MAN_PAGES.items():
            with self.subTest(lang=lang):
                section = man_section(read(relative), HEADINGS[lang]["FILES"])
                self.assertEqual(tp_tags(section), [default])

    def test_version_is_the_programs(self):
        for lang, relative in MAN_PAGES.items():
            with self.subTest(lang=lang):
                th = [l for l in read(relative).splitlines() if l.startswith(".TH ")][0]
                self.assertIn('"qzqmc-mgt %s"' % VERSION, th)
        require_program(self)
        result = run([client_bin(), "--version"], env={"LANG": "C"})
        self.assertEqual(result.stdout.decode(), VERSION + "\n")

    def test_options_and_commands_are_those_of_the_help_text(self):
        require_program(self)
        result = run([client_bin(), "--help"], env={"LANG": "C"})
        self.assertRan(result)
        help_text = result.stdout.decode()
        help_options = set()
        help_commands = set()
        for line in help_text.splitlines():
            match = re.match(r"^  (-\S+(?: \| -\S+)*)", line)
            if match:
                help_options |= set(re.findall(r"-[\w-]+", match.group(1)))
            match = re.match(r"^  ([a-z]+)\b", line)
            if match:
                help_commands.add(match.group(1))
        self.assertEqual(help_commands, set(COMMANDS))
        for lang, relative in MAN_PAGES.items():
            with self.subTest(lang=lang):
                source = read(relative)
                options = set()
                for tag in tp_tags(man_section(source, HEADINGS[lang]["OPTIONS"])):
                    options |= set(re.findall(r"(?<![\w-])-[\w-]+", tag))
                self.assertEqual(options, help_options)
                commands = {t.split()[0] for t in tp_tags(man_section(source, HEADINGS[lang]["COMMANDS"]))}
                self.assertEqual(commands, set(COMMANDS))


if __name__ == "__main__":
    unittest.main()
