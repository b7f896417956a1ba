"""Ansible test harness: runs ansible-playbook on localhost (local connection)
with the collection of contrib/ansible, against the development daemon that
tests/e2e/harness.py starts, and reads back every task's result.

ctest provides the environment of the end-to-end tests (QZQMC_BIN,
QZQMD_DEV, QZQMD_SOCKET_PATH). The playbooks of tests/ansible/playbooks get
the client as the variable qzqmc_executable; the callback plugin qz_record
writes each task's result to a file, which PlaybookRun reads.

    with Ansible() as ansible, harness.Daemon() as daemon:
        run = ansible.playbook("act.yml", {"state": "absent", "alert": ["Worm/*"]}, check=True)
    result = run.result("Act")
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402  (the end-to-end harness: daemon and client)

COLLECTION = os.path.normpath(os.path.join(HERE, "..", "..", "contrib", "ansible"))
MODULE_PATH = os.path.join(COLLECTION, "plugins", "modules", "qzqmc_quarantine.py")
MODULE_NAME = "qzqmc.quarantine.qzqmc_quarantine"
INFO_MODULE_PATH = os.path.join(COLLECTION, "plugins", "modules", "qzqmc_quarantine_info.py")
INFO_MODULE_NAME = "qzqmc.quarantine.qzqmc_quarantine_info"
TEST_PLAYBOOKS = os.path.join(HERE, "playbooks")
EXAMPLE_PLAYBOOKS = os.path.join(COLLECTION, "playbooks")
PLAYBOOK_TIMEOUT = 300


def ansible_python():
    """The interpreter the installed Ansible runs on (ansible-test's #! line)."""
    program = shutil.which("ansible-test")
    if program is None:
        raise RuntimeError("ansible-test is not installed: run scripts/setup")
    with open(program, "rb") as f:
        first = f.readline().decode().strip()
    if not first.startswith("#!"):
        raise RuntimeError("%s has no #! line" % program)
    return first[2:].split()[0]


class PlaybookRun:
    def __init__(self, argv, returncode, stdout, stderr, records):
        self.argv = argv
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.records = records

    def __repr__(self):
        return "PlaybookRun(%r, returncode=%r)\n--- stdout\n%s\n--- stderr\n%s" % (
            self.argv, self.returncode, self.stdout, self.stderr)

    def entries(self, task):
        return [r for r in self.records if r["task"] == task]

    def entry(self, task, host="localhost"):
        found = [r for r in self.entries(task) if r["host"] == host]
        if len(found) != 1:
            raise AssertionError("expected one result of %r on %s, got %d:\n%r" % (task, host, len(found), self))
        return found[0]

    def result(self, task, host="localhost"):
        """The module result of task on host; fails when there is not exactly one."""
        return self.entry(task, host)["result"]

    def status(self, task, host="localhost"):
        """ok, failed, skipped or unreachable."""
        return self.entry(task, host)["status"]


class Ansible:
    """A private Ansible set-up for one test class: its own home, temporary
    folders and configuration, the collection found through
    ANSIBLE_COLLECTIONS_PATH, the recording callback enabled."""

    def __init__(self):
        self.tmpdir = tempfile.mkdtemp(prefix="qz-ansible-")
        namespace = os.path.join(self.tmpdir, "collections", "ansible_collections", "qzqmc")
        os.makedirs(namespace)
        os.symlink(COLLECTION, os.path.join(namespace, "quarantine"))
        os.makedirs(os.path.join(self.tmpdir, "home", ".ansible"))
        self.config = os.path.join(self.tmpdir, "ansible.cfg")
        open(self.config, "w").close()
        self.runs = 0

    def env(self, record_file=None):
        home = os.path.join(self.tmpdir, "home")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "LC_ALL": "C.UTF-8",
            "TZ": "UTC",
            "ANSIBLE_CONFIG": self.config,
            "ANSIBLE_HOME": os.path.join(home, ".ansible"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(self.tmpdir, "local-tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(self.tmpdir, "remote-tmp"),
            "ANSIBLE_COLLECTIONS_PATH": os.path.join(self.tmpdir, "collections"),
            "ANSIBLE_CALLBACK_PLUGINS": os.path.join(HERE, "callback_plugins"),
            "ANSIBLE_CALLBACKS_ENABLED": "qz_record",
            "ANSIBLE_PYTHON_INTERPRETER": ansible_python(),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_HOST_KEY_CHECKING": "0",
            "PYTHONDONTWRITEBYTECODE": "1",
        }
        if record_file is not None:
            env["QZ_RECORD_FILE"] = record_file
        return env

    def command(self, argv, timeout=PLAYBOOK_TIMEOUT):
        """Runs an Ansible program (ansible-doc, ...) in this set-up."""
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env(), timeout=timeout,
                              cwd=self.tmpdir, universal_newlines=True)

    def playbook(self, playbook, extra_vars=None, check=False, diff=False, inventory="localhost,",
                 options=()):
        """Runs a playbook (a name in tests/ansible/playbooks, or a path) with
        a local connection; extra_vars are passed as JSON, with the client as
        qzqmc_executable (unless extra_vars sets it to None)."""
        self.runs += 1
        record_file = os.path.join(self.tmpdir, "record-%d.jsonl" % self.runs)
        open(record_file, "w").close()
        variables = {"qzqmc_executable": harness.client_bin()}
        variables.update(extra_vars or {})
        # None leaves a variable out (the inventory's own then holds).
        variables = dict((name, value) for name, value in variables.items() if value is not None)
        path = playbook if os.path.isabs(playbook) else os.path.join(TEST_PLAYBOOKS, playbook)
        argv = ["ansible-playbook", "-i", inventory, "-c", "local", "-e", json.dumps(variables)]
        if check:
            argv.append("--check")
        if diff:
            argv.append("--diff")
        argv += list(options) + [path]
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env(record_file),
                              timeout=PLAYBOOK_TIMEOUT, cwd=self.tmpdir, universal_newlines=True)
        with open(record_file, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        return PlaybookRun(argv, proc.returncode, proc.stdout, proc.stderr, records)

    def cleanup(self):
        shutil.rmtree(self.tmpdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        self.cleanup()
        return False


def client_json(args):
    """Runs the client directly with -j and args; gives the decoded lines."""
    result = harness.run_client(["-j"] + list(args))
    if result.returncode != 0:
        raise AssertionError("qzqmc-mgt %s failed: %r" % (" ".join(args), result))
    return [json.loads(line) for line in result.out.splitlines() if line.strip()]


PATTERN_FILTERS = ("sender", "recipient", "subject", "alert", "alert_type", "from", "to", "message_id", "queue_id")
VALUE_FILTERS = ("older_than", "newer_than", "after", "before")


def filter_args(filters):
    """The client's filter options for a dict of module filter parameters
    (not_<name> for --not --<name>), in the order the module writes them:
    the filters, then their negations."""
    args = []
    for negation in ("", "not_"):
        prefix = ["--not"] if negation else []
        for name in PATTERN_FILTERS + VALUE_FILTERS:
            values = filters.get(negation + name)
            if values is None:
                continue
            for value in (values if name in PATTERN_FILTERS else [values]):
                args += prefix + ["--" + name.replace("_", "-"), value]
    return args


def client_has_option(option):
    """Whether the client's help names option (the filter options added later)."""
    return option in harness.run_client(["--help"]).out


def matching_items(filters):
    """The items the client lists for the filters."""
    return client_json(filter_args(filters) + ["list"])


CHANGING_OPERATIONS = {"delete-item-by-cond", "delete-item-time-span", "delete-all", "restore-file",
                       "deliver-mail"}


def item_ids_acted_on(requests, operation, items):
    """Database IDs of the items that the recorded calls of operation named,
    in order; a call by queue ID is looked up in items (as the client lists them)."""
    by_queue_id = dict((item["queue_id"], item["item_id"]) for item in items)
    ids = []
    for request in requests:
        if request["operation"] != operation:
            continue
        children = request["children"]
        if children["cond-type"] == "1":
            ids.append(int(children["value"]))
        else:
            ids.append(by_queue_id.get(children["value"], children["value"]))
    return ids


def changing_operations(requests):
    return [request["operation"] for request in requests if request["operation"] in CHANGING_OPERATIONS]
