"""cmake --install into a scratch DESTDIR puts the program, both manual
pages (gzipped, reproducibly), the bash completion and the copyright file
where Debian looks for them, and nothing else."""

import gzip
import os
import shutil
import stat
import tempfile
import unittest

from shiptest import (COMPLETION, COPYRIGHT, MAN_PAGES, ShipTestCase, build_dir, env_path,
                      run, source_path)

# Installed path (under the prefix) -> how its content is checked.
INSTALLED = {
    "bin/qzqmc-mgt": "program",
    "share/man/man1/qzqmc-mgt.1.gz": ("gzip", MAN_PAGES["en"]),
    "share/man/de/man1/qzqmc-mgt.1.gz": ("gzip", MAN_PAGES["de"]),
    "share/bash-completion/completions/qzqmc-mgt": ("copy", COMPLETION),
    "share/doc/qzqmc-mgt/copyright": ("copy", COPYRIGHT),
}


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def read_source(relative):
    with open(source_path(relative), "rb") as f:
        return f.read()


class InstallTest(ShipTestCase):
    def setUp(self):
        self.destdir = tempfile.mkdtemp(prefix="qzqmc-install-")

    def tearDown(self):
        shutil.rmtree(self.destdir, ignore_errors=True)

    def install(self, prefix, component=None):
        command = ["cmake", "--install", build_dir(), "--prefix", prefix]
        if component:
            command += ["--component", component]
        result = run(command, env={"DESTDIR": self.destdir})
        self.assertRan(result)
        return os.path.join(self.destdir, prefix.lstrip("/"))

    def check_file(self, root, relative, how):
        path = os.path.join(root, relative)
        with open(path, "rb") as f:
            content = f.read()
        if how == "program":
            mode = os.stat(path).st_mode
            self.assertTrue(mode & stat.S_IXUSR and mode & stat.S_IXOTH, oct(mode))
            self.assertEqual(content[:4], b"\x7fELF")
            return
        kind, source = how
        if kind == "gzip":
            self.assertEqual(gzip.decompress(content), read_source(source))
            # gzip -n: no file name and no time stamp, so the same page gives
            # the same bytes in every build.
            self.assertEqual(content[3] & 0x08, 0, "file name stored")
            self.assertEqual(content[4:8], b"\0\0\0\0", "time stamp stored")
        else:
            self.assertEqual(content, read_source(source))
        self.assertFalse(os.stat(path).st_mode & 0o111, "data file is executable")

    def test_component_installs_exactly_the_shipped_files(self):
        root = self.install("/usr", component="qzqmc-mgt")
        self.assertEqual(files_under(self.destdir),
                         {os.path.join("usr", p) for p in INSTALLED})
        for relative, how in INSTALLED.items():
            with self.subTest(file=relative):
                self.check_file(root, relative, how)

    def test_full_install_under_another_prefix(self):
        root = self.install("/opt/qz")
        for relative, how in INSTALLED.items():
            with self.subTest(file=relative):
                self.check_file(root, relative, how)

    def test_installed_pages_are_found_by_man(self):
        root = self.install("/usr", component="qzqmc-mgt")
        # man picks the German page for a German locale (the build's own).
        cases = [("C.UTF-8", "NAME"), ("de_DE.UTF-8", "BEZEICHNUNG")]
        for lang, heading in cases:
            with self.subTest(lang=lang):
                result = run(["man", "--warnings", "qzqmc-mgt"],
                             env={"MANPATH": os.path.join(root, "share/man"), "LC_ALL": lang,
                                  "LOCPATH": env_path("QZ_LOCPATH"), "MANWIDTH": "80",
                                  "MAN_DISABLE_SECCOMP": "1"})
                self.assertRan(result)
                self.assertEqual(result.stderr.decode(errors="replace"), "")
                lines = result.stdout.decode("utf-8", "replace").splitlines()
                self.assertEqual(lines[2:3], [heading])

if __name__ == "__main__":
    unittest.main()
