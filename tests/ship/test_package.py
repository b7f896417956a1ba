"""The Debian package: cpack -G DEB into a scratch folder, then its control
fields, its dependencies (derived from the libraries the program needs),
its files, the program run from a dpkg -x tree, its copyright file, and an
install and purge in a private dpkg root that leave nothing behind."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from shiptest import (ShipTestCase, VERSION, build_dir, env_path, require_program, run)

SHIPPED_FILES = [
    "./usr/bin/qzqmc-mgt",
    "./usr/share/bash-completion/completions/qzqmc-mgt",
    "./usr/share/doc/qzqmc-mgt/copyright",
    "./usr/share/man/de/man1/qzqmc-mgt.1.gz",
    "./usr/share/man/man1/qzqmc-mgt.1.gz",
]

CONTROL_FIELDS = {
    "Package": "qzqmc-mgt",
    "Version": VERSION,
    "Section": "admin",
    "Priority": "optional",
    "Recommends": "bash-completion",
}


def debian_paragraphs(text):
    """The paragraphs of a Debian control-style file as dicts (field ->
    first line of the value)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = {}
        for line in block.splitlines():
            match = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
            if match:
                fields[match.group(1)] = match.group(2)
        paragraphs.append(fields)
    return paragraphs


def system_dpkg_status():
    """The status file of the system's dpkg, as apt is configured to read it."""
    result = run(["apt-config", "shell", "STATUS", "Dir::State::status/f"])
    match = re.search(r"STATUS='([^']+)'", result.stdout.decode())
    return match.group(1) if match else "/var/lib/dpkg/status"


def cpack(output, *defines):
    """cpack -G DEB of the build into output, with -D for each define, under
    umask 000: the package's modes must not follow the builder's umask."""
    args = ["cpack", "-G", "DEB", "--config", os.path.join(build_dir(), "CPackConfig.cmake"), "-B", output]
    for define in defines:
        args += ["-D", define]
    return run(args, preexec_fn=lambda: os.umask(0))


class PackageTest(ShipTestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="qzqmc-package-")
        # The test build's socket lies in its build tree: asked for explicitly.
        result = cpack(cls.scratch, "CPACK_QZ_ALLOW_ANY_SOCKET_PATH=ON")
        cls.cpack = result
        debs = glob.glob(os.path.join(cls.scratch, "*.deb"))
        cls.deb = debs[0] if len(debs) == 1 else None
        cls.root = os.path.join(cls.scratch, "root")
        if cls.deb:
            subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.assertRan(self.cpack)
        self.assertIsNotNone(self.deb, "cpack made no single .deb")

    def field(self, name):
        result = run(["dpkg-deb", "--field", self.deb, name])
        self.assertRan(result)
        return result.stdout.decode().strip()

    def test_file_name_and_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        self.assertEqual(os.path.basename(self.deb), "qzqmc-mgt_%s_%s.deb" % (VERSION, arch))
        for name, value in CONTROL_FIELDS.items():
            with self.subTest(field=name):
                self.assertEqual(self.field(name), value)
        self.assertEqual(self.field("Architecture"), arch)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>\s]+>$")
        description = self.field("Description").splitlines()
        self.assertGreater(len(description), 1, "no long description")
        self.assertNotEqual(description[0].strip(), description[1].strip(),
                            "the synopsis is repeated as the first line of the description")

    def test_depends_names_the_package_of_every_needed_library(self):
        depends = {d.strip().split()[0] for d in self.field("Depends").split(",")}
        dynamic = subprocess.run(["readelf", "-d", os.path.join(self.root, "usr/bin/qzqmc-mgt")],
                                 stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertIn("libc.so.6", needed)
        for library in needed:
            with self.subTest(library=library):
                owners = run(["dpkg", "-S", "*/" + library])
                self.assertRan(owners)
                packages = {line.split(":")[0] for line in owners.stdout.decode().splitlines()}
                self.assertTrue(packages & depends, "%s (from %s) not in Depends %s"
                                % (library, sorted(packages), sorted(depends)))

    def test_ships_exactly_its_files(self):
        result = run(["dpkg-deb", "--contents", self.deb])
        self.assertRan(result)
        files = sorted(line.split()[-1] for line in result.stdout.decode().splitlines()
                       if line.startswith("-"))
        self.assertEqual(files, SHIPPED_FILES)
        for line in result.stdout.decode().splitlines():
            self.assertIn(" root/root ", line)

    def test_modes_whatever_the_umask(self):
        result = run(["dpkg-deb", "--contents", self.deb])
        self.assertRan(result)
        modes = {line.split()[-1]: line.split()[0] for line in result.stdout.decode().splitlines()}
        self.assertIn("./usr/share/man/de/man1/", modes)
        for path, mode in modes.items():
            with self.subTest(path=path):
                if path.endswith("/"):
                    self.assertEqual(mode, "drwxr-xr-x")
                elif path == "./usr/bin/qzqmc-mgt":
                    self.assertEqual(mode, "-rwxr-xr-x")
                else:
                    self.assertEqual(mode, "-rw-r--r--")

    def test_socket_outside_the_run_folders_is_refused_unless_asked_for(self):
        cases = [
            # (socket path the package is said to be for, asked for explicitly, packaged)
            ("/tmp/qz-root/qzqmd.sock", False, False),
            ("/var/running/qzqmd.sock", False, False),
            ("/run/../tmp/qzqmd.sock", False, False),
            ("run/qzqmd/qzqmd.sock", False, False),
            ("/run/qzqmd/qzqmd.sock", False, True),
            ("/tmp/qz-root/qzqmd.sock", True, True),
        ]
        for number, (path, allow, packaged) in enumerate(cases):
            with self.subTest(path=path, allow=allow):
                output = os.path.join(self.scratch, "socket-%d" % number)
                result = cpack(output, "CPACK_QZ_SOCKET_PATH=" + path,
                               "CPACK_QZ_ALLOW_ANY_SOCKET_PATH=" + ("ON" if allow else "OFF"))
                debs = glob.glob(os.path.join(output, "*.deb"))
                if packaged:
                    self.assertRan(result)
                    self.assertEqual(len(debs), 1)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(debs, [])
                    self.assertIn("Refusing to package a client built for the socket " + path,
                                  " ".join((result.stdout + result.stderr).decode().split()))

    def test_installed_program_runs_from_the_package(self):
        require_program(self)
        program = os.path.join(self.root, "usr/bin/qzqmc-mgt")
        locpath = env_path("QZ_LOCPATH")
        cases = [
            # args, environment, first line of stdout
            (["--version"], {"LANG": "C"}, VERSION),
            (["--help"], {"LANG": "C"},
             "Usage: qzqmc-mgt [ARGUMENTS] [COMMAND] [COMMAND ARGUMENTS]"),
            (["-h"], {"LANG": "de_DE.UTF-8", "LOCPATH": locpath},
             "Verwendung: qzqmc-mgt [ARGUMENTE] [BEFEHL] [BEFEHLSARGUMENTE]"),
            (["--print-alert-types"], {"LANG": "C"}, "virus"),
        ]
        for args, env, first_line in cases:
            with self.subTest(args=args, env=env):
                result = run([program] + args, env=dict(env, LC_ALL=""))
                self.assertRan(result)
                self.assertEqual(result.stdout.decode("utf-8").splitlines()[0], first_line)
                self.assertEqual(result.stderr, b"")

    def test_copyright_states_the_licence(self):
        with open(os.path.join(self.root, "usr/share/doc/qzqmc-mgt/copyright"), encoding="utf-8") as f:
            paragraphs = debian_paragraphs(f.read())
        header = paragraphs[0]
        self.assertEqual(header.get("Format"),
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header.get("Upstream-Name"), "qzqmc-mgt")
        files = [p for p in paragraphs if "Files" in p]
        self.assertEqual([(p["Files"], p.get("License")) for p in files], [("*", "GPL-2.0-or-later")])
        self.assertTrue(files[0].get("Copyright"))
        licences = [p for p in paragraphs if "License" in p and "Files" not in p]
        self.assertEqual([p["License"] for p in licences], ["GPL-2.0-or-later"])

    def test_apt_accepts_it_on_this_system(self):
        # apt resolves the dependencies against the packages of this system,
        # read from a private copy of dpkg's status without qzqmc-mgt: the
        # same check whether or not a build of it is installed system-wide.
        status = os.path.join(self.scratch, "dpkg-status")
        with open(system_dpkg_status(), encoding="utf-8") as f:
            paragraphs = re.split(r"\n\s*\n", f.read().strip())
        with open(status, "w", encoding="utf-8") as f:
            f.write("".join(p + "\n\n" for p in paragraphs
                            if debian_paragraphs(p)[0].get("Package") != "qzqmc-mgt"))
        result = run(["apt-get", "-o", "Dir::State::status=" + status, "--simulate",
                      "--no-install-recommends", "install", self.deb],
                     env={"DEBIAN_FRONTEND": "noninteractive"}, stdin=subprocess.DEVNULL)
        self.assertRan(result)
        self.assertRegex(result.stdout.decode(), r"(?m)^Inst qzqmc-mgt \(%s\b" % re.escape(VERSION))

    def test_install_and_purge_leave_nothing_behind(self):
        root = os.path.join(self.scratch, "dpkg-root")
        admin = os.path.join(root, "var/lib/dpkg")
        for folder in ["info", "updates", "triggers"]:
            os.makedirs(os.path.join(admin, folder))
        for name in ["status", "available"]:
            open(os.path.join(admin, name), "w").close()
        # The private root has no libc6 and friends: only the files are at stake here.
        dpkg = ["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless",
                "--force-not-root"]
        result = run(dpkg + ["--install", self.deb], stdin=subprocess.DEVNULL)
        self.assertRan(result)
        installed = {os.path.relpath(os.path.join(d, n), root)
                     for d, _, names in os.walk(root) for n in names}
        self.assertEqual({p for p in installed if not p.startswith("var/")},
                         {p[2:] for p in SHIPPED_FILES})
        result = run(dpkg + ["--purge", "qzqmc-mgt"], stdin=subprocess.DEVNULL)
        self.assertRan(result)
        left = sorted(os.path.relpath(os.path.join(d, n), root)
                      for d, dirs, names in os.walk(root) for n in dirs + names)
        self.assertEqual([p for p in left if not p.startswith("var")], [])


if __name__ == "__main__":
    unittest.main()
