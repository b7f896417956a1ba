"""The Prometheus layout as the real node_exporter (Debian's
prometheus-node-exporter) reads it: the shipped script
contrib/monitoring/qzqmc-mgt-textfile writes the client's output into the
exporter's textfile folder, the test scrapes /metrics and finds every sample
with its labels and value, and node_textfile_scrape_error 0, also for label
values with quotes, backslashes, new lines and non-ASCII text; control
characters from e-mails (tabs, escape sequences) reach neither the file nor
a scrape. Every exposition carries the run's wall time and start
(qzqmc_scrape_duration_seconds, qzqmc_scrape_timestamp_seconds). A run that
fails publishes those and qzqmc_scrape_success 0 alone; a client that cannot
run at all leaves the old file in place."""

import os
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.request

from harness import CLIENT_TIMEOUT, Daemon, E2ETestCase, client_bin, client_env, end_process, run_client

EXPORTER = "prometheus-node-exporter"
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "contrib", "monitoring",
                      "qzqmc-mgt-textfile")
READY_TIMEOUT = 20
HOUR = 3600
DAY = 24 * HOUR


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NodeExporter:
    """node_exporter on 127.0.0.1 and a free port with only the textfile
    collector, reading folder."""

    def __init__(self, folder):
        self.folder = folder
        self.proc = None
        self.url = None

    def __enter__(self):
        for _ in range(5):  # another program may take the port first
            port = free_port()
            self.url = "http://127.0.0.1:%d/metrics" % port
            self.proc = subprocess.Popen(
                [shutil.which(EXPORTER), "--web.listen-address=127.0.0.1:%d" % port,
                 "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + self.folder],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + READY_TIMEOUT
            while self.proc.poll() is None and time.monotonic() < deadline:
                try:
                    self.scrape()
                    return self
                except OSError:
                    time.sleep(0.1)
            end_process(self.proc)
        raise RuntimeError("%s did not start" % EXPORTER)

    def __exit__(self, *exc):
        end_process(self.proc)
        return False

    def scrape(self):
        with urllib.request.urlopen(self.url, timeout=10) as reply:
            return reply.read().decode("utf-8")


def unescape(text, escapes):
    out = []
    i = 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in escapes:
            out.append(escapes[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def parse_labels(text, at):
    """The labels of a sample from text[at] ('{') on: (dict, index after '}')."""
    labels = {}
    at += 1
    while text[at] != "}":
        equals = text.index("=", at)
        name = text[at:equals].strip().lstrip(",").strip()
        assert text[equals + 1] == '"', text
        value = []
        i = equals + 2
        while text[i] != '"':
            if text[i] == "\\":
                value.append({"\\": "\\", '"': '"', "n": "\n"}[text[i + 1]])
                i += 2
            else:
                value.append(text[i])
                i += 1
        labels[name] = "".join(value)
        at = i + 1
        while text[at] in ", ":
            at += 1
    return labels, at + 1


def parse_exposition(text):
    """The samples of a scrape, {(name, frozenset of label items): value},
    and the help texts, {name: text}, as the text format defines them."""
    samples = {}
    helps = {}
    for line in text.split("\n"):
        if line.startswith("# HELP "):
            name, _, help_text = line[len("# HELP "):].partition(" ")
            helps[name] = unescape(help_text, {"\\": "\\", "n": "\n"})
            continue
        if not line or line.startswith("#"):
            continue
        brace = line.find("{")
        blank = line.find(" ")
        if brace != -1 and brace < blank:
            name = line[:brace]
            labels, after = parse_labels(line, brace)
        else:
            name, labels, after = line[:blank], {}, blank
        value = float(line[after:].split()[0])
        key = (name, frozenset(labels.items()))
        assert key not in samples, "sample twice: %r" % line
        samples[key] = value
    return samples, helps


TIMING = ("qzqmc_scrape_duration_seconds", "qzqmc_scrape_timestamp_seconds")


def run_timing(samples):
    """The run's (duration, start) that every exposition must carry."""
    for name in TIMING:
        if (name, frozenset()) not in samples:
            raise AssertionError("%s missing from the exposition" % name)
    return tuple(samples[(name, frozenset())] for name in TIMING)


def ours(samples):
    """The client's samples but the run's timing (which must be there), as
    {(name, labels dict as sorted tuple): value}."""
    run_timing(samples)
    return {(name, tuple(sorted(labels))): value for (name, labels), value in samples.items()
            if name.startswith("qzqmc_") and name not in TIMING}


def scripted_items(now):
    """Items whose alert names hold what label values must escape or keep."""
    def item(ago, alerts, sender="a@example.org"):
        return {"timestamp": str(now - ago), "queue_id": "q-%d" % ago, "sender": sender,
                "recipients": ["r@example.net"], "alerts": alerts}
    return [
        item(600, [['Worm/"Quoted"', "worm", 1], ["Back\\slash", "virus", 1]]),
        item(2 * HOUR, [["Line\nBreak", "trojan", 1], ["Tab\there", "adware", 1]]),
        item(3 * DAY, [["Gr\u00fc\u00dfe/\u65e5\u672c\u8a9e", "virus", 1], ['Worm/"Quoted"', "worm", 2]]),
        item(10 * DAY, [['Worm/"Quoted"', "worm", 1], ['Worm/"Quoted"', "worm", 1]]),
        item(100 * DAY, []),
    ]


def expected_summary(now):
    """The samples of `--prometheus --by alert summary` of scripted_items,
    worked out here from the items themselves."""
    def one(name, value, **labels):
        return (name, tuple(sorted(labels.items()))), float(value)
    groups = {'Worm/"Quoted"': 3, "Back\\slash": 1, "Line\nBreak": 1, "Tab\ufffdhere": 1,
              "Gr\u00fc\u00dfe/\u65e5\u672c\u8a9e": 1, "-": 1}
    samples = [one("qzqmc_quarantine_items", 5), one("qzqmc_scrape_success", 1),
               one("qzqmc_quarantine_oldest_timestamp_seconds", now - 100 * DAY),
               one("qzqmc_quarantine_newest_timestamp_seconds", now - 600)]
    samples += [one("qzqmc_quarantine_group_items", count, alert=key) for key, count in groups.items()]
    samples += [one("qzqmc_quarantine_items_by_age", 1, age=age) for age in ("1h", "1d", "7d", "30d", "older")]
    return dict(samples)


RULES = os.path.join(os.path.dirname(SCRIPT), "qzqmc-mgt.rules.yml")
SELECTOR = re.compile(r'\b((?:qzqmc|node_textfile)_\w+)(?:\{([^}]*)\})?')
MATCHER = re.compile(r'(\w+)(=~|=)"((?:[^"\\]|\\.)*)"')


def rule_selectors():
    """The series selectors of the example rules' expressions: (name, [(label, operator, value)])."""
    with open(RULES, encoding="utf-8") as f:
        text = f.read()
    expressions = re.findall(r"expr: \|\n((?:\s{10,}.*\n)+)|expr: (.*)\n", text)
    selectors = []
    for block, line in expressions:
        for name, matchers in SELECTOR.findall(block or line):
            selectors.append((name, [(label, op, unescape(value, {"\\": "\\", '"': '"'}))
                                     for label, op, value in MATCHER.findall(matchers)]))
    return selectors


def selects(selector, samples):
    """Whether the selector picks a series among samples."""
    name, matchers = selector
    for sample_name, labels in samples:
        labels = dict(labels)
        if sample_name == name and all(
                (re.fullmatch(value, labels.get(label, "")) if op == "=~" else labels.get(label) == value)
                for label, op, value in matchers):
            return True
    return False


@unittest.skipUnless(shutil.which(EXPORTER), "%s is not installed (scripts/setup installs it)" % EXPORTER)
class ReadByNodeExporter(E2ETestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qzqmc-textfile-")
        os.chmod(self.folder, 0o755)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def publish(self, *args, env=None):
        """Runs the shipped script into the folder: its exit status."""
        proc = subprocess.run([SCRIPT, self.folder] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=client_env(env=dict({"QZQMC_MGT": client_bin()}, **(env or {}))),
                              timeout=CLIENT_TIMEOUT)
        self.assertEqual(proc.stdout, b"")
        return proc.returncode

    def published(self):
        with open(os.path.join(self.folder, "qzqmc-mgt.prom"), "rb") as f:
            return f.read()

    def assertFolderHoldsOnly(self, names):
        # No temporary file is left behind, whatever the run did.
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(names))

    def assertScrapedWithoutError(self, exporter):
        samples, helps = parse_exposition(exporter.scrape())
        self.assertEqual(samples[("node_textfile_scrape_error", frozenset())], 0.0)
        return samples, helps

    def test_every_sample_of_summary_with_its_labels_and_value(self):
        now = int(time.time())
        with Daemon(sample=False, script={"items": scripted_items(now)}):
            status = self.publish(env={"QZQMC_SUMMARY_BY": "alert"})
        self.assertEqual(status, 0)
        self.assertFolderHoldsOnly(["qzqmc-mgt.prom"])
        mode = os.stat(os.path.join(self.folder, "qzqmc-mgt.prom")).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o644)  # node_exporter runs as a user of its own
        with NodeExporter(self.folder) as exporter:
            samples, helps = self.assertScrapedWithoutError(exporter)
        self.assertEqual(ours(samples), expected_summary(now))
        self.assertEqual(helps["qzqmc_scrape_success"],
                         "Whether qzqmc-mgt read the quarantine: 1, or 0 when the run failed.")
        for name in ("qzqmc_quarantine_items", "qzqmc_quarantine_group_items", "qzqmc_quarantine_items_by_age",
                     "qzqmc_quarantine_oldest_timestamp_seconds", "qzqmc_quarantine_newest_timestamp_seconds"):
            self.assertIn(name, helps)
        # The exporter's own record of the file, which the stale-figures rule watches.
        self.assertIn(("node_textfile_mtime_seconds",
                       frozenset({("file", os.path.join(self.folder, "qzqmc-mgt.prom"))})), samples)

    def test_the_example_rules_select_series_the_exporter_shows(self):
        with Daemon():
            self.assertEqual(self.publish(), 0)
        with NodeExporter(self.folder) as exporter:
            samples, _ = self.assertScrapedWithoutError(exporter)
        selectors = rule_selectors()
        self.assertEqual(sorted({name for name, _ in selectors}),
                         ["node_textfile_mtime_seconds", "qzqmc_quarantine_items_by_age",
                          "qzqmc_scrape_duration_seconds", "qzqmc_scrape_success"])
        for selector in selectors:
            self.assertTrue(selects(selector, samples), selector)

    def test_the_runs_duration_and_start(self):
        # Every answer waits 40 ms: a summary of the five sample items takes
        # at least its 1 + 5 * 2 calls' worth, one at a time.
        for parallel, calls in (("1", 11), ("4", 4)):
            with self.subTest(parallel=parallel):
                with Daemon(args=["--latency", "40"]):
                    started = time.time()
                    status = self.publish(env={"QZQMC_PARALLEL": parallel})
                    ended = time.time()
                self.assertEqual(status, 0)
                with NodeExporter(self.folder) as exporter:
                    samples, helps = self.assertScrapedWithoutError(exporter)
                duration, start = run_timing(samples)
                self.assertGreaterEqual(start, int(started))
                self.assertLessEqual(start, ended)
                self.assertGreaterEqual(duration, calls * 0.040)
                self.assertLessEqual(start + duration, ended + 0.002)
                self.assertEqual(helps["qzqmc_scrape_duration_seconds"],
                                 "Wall time of the qzqmc-mgt run that wrote these figures, in seconds.")
        # A run that fails still tells when it ran and how long it took.
        self.publish()
        with NodeExporter(self.folder) as exporter:
            samples, _ = self.assertScrapedWithoutError(exporter)
        self.assertEqual(ours(samples), {("qzqmc_scrape_success", ()): 0.0})
        self.assertGreaterEqual(run_timing(samples)[1], int(started))

    def test_each_key_names_its_label(self):
        now = int(time.time())
        labels = {"alert-type": "alert_type", "sender": "sender", "sender-domain": "sender_domain",
                  "recipient-domain": "recipient_domain", "day": "day"}
        with Daemon(sample=False, script={"items": scripted_items(now)}):
            for key, label in labels.items():
                with self.subTest(key=key):
                    self.assertEqual(self.publish(env={"QZQMC_SUMMARY_BY": key}), 0)
                    with NodeExporter(self.folder) as exporter:
                        samples, _ = self.assertScrapedWithoutError(exporter)
                    groups = {labels_: v for (name, labels_), v in ours(samples).items()
                              if name == "qzqmc_quarantine_group_items"}
                    self.assertTrue(groups)
                    self.assertEqual({tuple(name for name, _ in g) for g in groups}, {(label,)})
                    if key != "alert-type":  # the others give each item one group here
                        self.assertEqual(sum(groups.values()), 5)

    def test_control_characters_in_label_values_cannot_act(self):
        # Keys from e-mails: the format has no escape for a control character,
        # so each becomes U+FFFD, and what a scrape shows on a terminal does
        # nothing there (the exporter passes a label value on as it reads it).
        now = int(time.time())
        clipboard = "\x1b]52;c;cm0gLXJmIH4=\x07"
        hostile = [
            # (the summary key, an item's sender, its alert name, the label value shown)
            ("sender-domain", "a@evil" + clipboard + ".example", "x",
             "evil\ufffd]52;c;cm0glxjmih4=\ufffd.example"),  # domains are written in lower case
            ("alert", "a@example.org", "Worm/\x9b6n\x7f\x01", "Worm/\ufffd6n\ufffd\ufffd"),
            ("sender", "\x1b[2J@x.example", "x", "\ufffd[2J@x.example"),
        ]
        for key, sender, alert, shown in hostile:
            with self.subTest(key=key):
                items = [{"timestamp": str(now - 60), "queue_id": "q-1", "sender": sender,
                          "recipients": ["r@example.net"], "alerts": [[alert, "worm", 1]]}]
                with Daemon(sample=False, script={"items": items}):
                    self.assertEqual(self.publish(env={"QZQMC_SUMMARY_BY": key}), 0)
                self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", self.published()))
                with NodeExporter(self.folder) as exporter:
                    text = exporter.scrape()
                    samples, _ = self.assertScrapedWithoutError(exporter)
                self.assertIsNone(re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f]", text))
                groups = {labels: v for (name, labels), v in ours(samples).items()
                          if name == "qzqmc_quarantine_group_items"}
                self.assertEqual(groups, {((key.replace("-", "_"), shown),): 1.0})

    def test_count_and_an_empty_quarantine(self):
        with Daemon(sample=False):
            status = self.publish()
            with open(os.path.join(self.folder, "count.prom"), "wb") as f:
                count = subprocess.run([client_bin(), "--prometheus", "count"], stdout=f, stderr=subprocess.PIPE,
                                       env=client_env(), timeout=CLIENT_TIMEOUT)
        self.assertEqual((status, count.returncode, count.stderr), (0, 0, b""))
        # Both files hold qzqmc_quarantine_items: the exporter reads them one at a time.
        os.rename(os.path.join(self.folder, "count.prom"), os.path.join(self.folder, "count.off"))
        with NodeExporter(self.folder) as exporter:
            summary, _ = self.assertScrapedWithoutError(exporter)
            os.rename(os.path.join(self.folder, "qzqmc-mgt.prom"), os.path.join(self.folder, "summary.off"))
            os.rename(os.path.join(self.folder, "count.off"), os.path.join(self.folder, "count.prom"))
            counted, _ = self.assertScrapedWithoutError(exporter)
        expected = {("qzqmc_quarantine_items", ()): 0.0, ("qzqmc_scrape_success", ()): 1.0}
        expected.update({("qzqmc_quarantine_items_by_age", (("age", age),)): 0.0
                         for age in ("1h", "1d", "7d", "30d", "older")})
        self.assertEqual(ours(summary), expected)
        self.assertEqual(ours(counted), {("qzqmc_quarantine_items", ()): 0.0, ("qzqmc_scrape_success", ()): 1.0})

    def test_a_failed_run_publishes_its_failure_alone(self):
        # No daemon: the client fails before its first call.
        alone = run_client(["--prometheus", "summary"])
        self.assertNotEqual(alone.returncode, 0)
        self.assertTrue(alone.err)
        self.assertEqual(self.publish(), alone.returncode)
        # The same exposition but for the run's own timing.
        published, _ = parse_exposition(self.published().decode("utf-8"))
        self.assertEqual(ours(published), ours(parse_exposition(alone.out)[0]))
        self.assertFolderHoldsOnly(["qzqmc-mgt.prom"])
        with NodeExporter(self.folder) as exporter:
            samples, _ = self.assertScrapedWithoutError(exporter)
        self.assertEqual(ours(samples), {("qzqmc_scrape_success", ()): 0.0})

    def test_a_failed_call_publishes_its_failure_alone(self):
        for operation in ("get-item-ids", "get-item-count"):
            with self.subTest(operation=operation):
                command = "summary" if operation == "get-item-ids" else "count"
                with Daemon(script={operation: {"kind": "fault", "code": 11}}):
                    result = run_client(["--prometheus", command])
                self.assertEqual(result.returncode, 70, result)
                with NodeExporter(self.folder) as exporter:
                    with open(os.path.join(self.folder, "failed.prom"), "wb") as f:
                        f.write(result.stdout)
                    samples, _ = self.assertScrapedWithoutError(exporter)
                self.assertEqual(ours(samples), {("qzqmc_scrape_success", ()): 0.0})

    def test_a_client_that_cannot_run_leaves_the_old_file(self):
        with Daemon():
            self.assertEqual(self.publish(), 0)
        before = self.published()
        self.assertIn(b"\nqzqmc_scrape_success 1\n", before)
        self.assertEqual(self.publish(env={"QZQMC_MGT": "/nonexistent/qzqmc-mgt"}), 127)
        self.assertEqual(self.published(), before)
        self.assertFolderHoldsOnly(["qzqmc-mgt.prom"])


if __name__ == "__main__":
    unittest.main()
