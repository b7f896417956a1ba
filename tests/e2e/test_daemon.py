"""Tests of the development daemon itself, spoken to over its socket with a
raw HTTP client: replies, faults, DIME framing, scripting and recording; and
of the harness's client runner."""

import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import time
import unittest
from unittest import mock
import xml.etree.ElementTree as ET

import harness
from harness import Daemon

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP12_ENV = "http://www.w3.org/2003/05/soap-envelope"
NS = "urn:qzqmd"


def request_bytes(operation, children=()):
    inner = "".join("<%s>%s</%s>" % (n, v, n) for n, v in children)
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:ns="%s"><SOAP-ENV:Body>'
            '<ns:%s>%s</ns:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (SOAP_ENV, NS, operation, inner, operation)).encode("utf-8")
    head = ("POST /qzqmd HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: %d\r\nConnection: close\r\nSOAPAction: \"\"\r\n\r\n" % len(body))
    return head.encode("ascii") + body


def call(operation, children=()):
    """One request over a fresh connection; returns every byte the daemon sent."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(60)
        s.connect(harness.socket_path())
        s.sendall(request_bytes(operation, children))
        data = b""
        while True:
            piece = s.recv(1 << 16)
            if not piece:
                return data
            data += piece


def split_http(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    return status, headers, body


def response_element(body, operation):
    root = ET.fromstring(body)
    element = root.find("{%s}Body/{%s}%sResponse" % (SOAP_ENV, NS, operation))
    assert element is not None, body
    return element


def array_members(body, operation):
    array = response_element(body, operation).find("array")
    return [] if array is None else [m.text for m in array]


def fault_of(data):
    """(HTTP status, faultcode text, faultcode element tag) of a fault reply."""
    status, _, body = split_http(data)
    fault = ET.fromstring(body).find("{%s}Body/{%s}Fault" % (SOAP_ENV, SOAP_ENV))
    assert fault is not None, body
    code = fault.find("faultcode")
    return status, code.text, code.tag


def parse_dime(data):
    """Records of a DIME message as dicts; checks the header version and the
    4-byte padding of every field, and that nothing trails the last record."""
    records, pos = [], 0
    while pos < len(data):
        first, second, optlen, idlen, typelen, datalen = struct.unpack_from(">BBHHHI", data, pos)
        assert first >> 3 == 1, "DIME version %d" % (first >> 3)
        pos += 12
        fields = []
        for length in (optlen, idlen, typelen, datalen):
            fields.append(data[pos:pos + length])
            padded = (length + 3) // 4 * 4
            assert data[pos + length:pos + padded] == b"\0" * (padded - length), "bad padding"
            pos += padded
        records.append({"mb": bool(first & 4), "me": bool(first & 2), "cf": bool(first & 1),
                        "tnf": second >> 4, "options": fields[0], "id": fields[1],
                        "type": fields[2], "data": fields[3]})
        if first & 2:
            break
    assert pos == len(data), "%d bytes after the last record" % (len(data) - pos)
    return records


class DaemonRepliesTest(unittest.TestCase):
    def test_sample_item_ids_count_and_fields(self):
        with Daemon(sample=True) as d:
            status, headers, body = split_http(call("get-item-ids"))
            self.assertEqual(status, 200)
            self.assertEqual(int(headers["content-length"]), len(body))
            self.assertEqual(array_members(body, "get-item-ids"), ["1", "2", "3", "4", "5"])
            # The record of a request is on disk by the time its reply arrives.
            self.assertEqual(d.operations(), ["get-item-ids"])

            _, _, body = split_http(call("get-mgt-item", [("id", "2")]))
            members = array_members(body, "get-mgt-item")
            self.assertEqual(len(members), 22)
            fields = dict(zip(members[:11], members[11:]))
            self.assertEqual(fields["subject"], "Grüße aus München: Änderungen für Öl & Gas")
            self.assertEqual(fields["timestamp"], "1272724200")
            self.assertEqual(fields["queue_id"], "16402-aZq8Rt")

            _, _, body = split_http(call("get-alerts-by-item-id", [("id", "2")]))
            self.assertEqual(array_members(body, "get-alerts-by-item-id"),
                             ["Worm/Mydoom.A", "worm", "2", "HEUR/Macro.Downloader", "heuristic", "1"])

    def test_handshake_modes(self):
        cases = [(None, ["0"]), (32, ["32"]), ("omit", [])]
        for handshake, codes in cases:
            with self.subTest(handshake), Daemon(sample=False, handshake=handshake):
                _, _, body = split_http(call("contact-server", [("version-number", harness.client_version())]))
                element = response_element(body, "contact-server")
                self.assertEqual([c.text for c in element.findall("error-code")], codes)
                self.assertEqual(len(element), len(codes))
        with Daemon(sample=False, handshake=("fault", 5)):
            self.assertEqual(fault_of(call("contact-server", [("version-number", harness.client_version())]))[:2],
                             (500, "5"))

    def test_faults_carry_the_bare_result_code(self):
        cases = [
            ("unknown item", True, "get-mgt-item", [("id", "99")], "8"),
            ("unknown queue id", True, "get-file", [("cond-type", "2"), ("value", "1-nope")], "8"),
            ("unknown search key", True, "get-item-ids-by", [("key", "subject"), ("value", "x")], "35"),
            ("empty quarantine", False, "get-item-ids", [], "30"),
        ]
        for name, sample, operation, children, code in cases:
            with self.subTest(name), Daemon(sample=sample):
                data = call(operation, children)
                status, text, tag = fault_of(data)
                self.assertEqual((status, text), (500, code))
                # Unqualified and without a default namespace in scope.
                self.assertEqual(tag, "faultcode")
                self.assertNotIn(b'xmlns="', data)

    def test_search_deletion_and_time_span_bounds(self):
        # Sample times: 1272701700, 1272724200 (both 2010-05-01), 1272790800,
        # 1276646399, 1294660800.
        cases = [
            ("whole day: start inclusive, end exclusive", "1272672000", "1272758400", ["3", "4", "5"]),
            ("end bound excludes an item exactly at it", "1272700000", "1272724200", ["2", "3", "4", "5"]),
            ("single instant", "1272724200", "1272724200", ["1", "3", "4", "5"]),
            ("nothing in span", "0", "1000", ["1", "2", "3", "4", "5"]),
        ]
        for name, time_a, time_b, left in cases:
            with self.subTest(name), Daemon():
                call("delete-item-time-span", [("time-a", time_a), ("time-b", time_b)])
                self.assertEqual(array_members(split_http(call("get-item-ids"))[2], "get-item-ids"), left)
        with Daemon():
            _, _, body = split_http(call("get-item-ids-by", [("key", "alert_name"), ("value", "eicar-*")]))
            self.assertEqual(array_members(body, "get-item-ids-by"), ["1", "4"])
            _, _, body = split_http(call("get-item-ids-by", [("key", "alert_type"), ("value", "w?rm")]))
            self.assertEqual(array_members(body, "get-item-ids-by"), ["2", "5"])
            call("delete-item-by-cond", [("cond-type", "2"), ("value", "16358-mHMeQX")])
            call("delete-item-by-cond", [("cond-type", "1"), ("value", "3")])
            _, _, body = split_http(call("get-item-count"))
            self.assertEqual(response_element(body, "get-item-count").find("count").text, "3")
            self.assertEqual(fault_of(call("delete-item-by-cond", [("cond-type", "1"), ("value", "3")]))[1], "8")


class DimeTest(unittest.TestCase):
    def check_message(self, data, content, chunk_size):
        status, headers, body = split_http(data)
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/dime")
        self.assertEqual(int(headers["content-length"]), len(body))
        records = parse_dime(body)
        envelope, chunks = records[0], records[1:]
        self.assertEqual((envelope["mb"], envelope["cf"], envelope["tnf"]), (True, False, 2))
        self.assertEqual(envelope["type"], SOAP_ENV.encode())
        file_element = response_element(envelope["data"], "get-file").find("file")
        self.assertEqual(file_element.get("href").encode(), chunks[0]["id"])
        self.assertEqual(chunks[0]["tnf"], 1)
        self.assertTrue(chunks[0]["type"])
        for chunk in chunks[1:]:
            self.assertEqual((chunk["tnf"], chunk["id"], chunk["type"]), (0, b"", b""))
        self.assertEqual([c["cf"] for c in chunks], [True] * (len(chunks) - 1) + [False])
        self.assertEqual([r["me"] for r in records], [False] * (len(records) - 1) + [True])
        self.assertEqual([r["mb"] for r in records[1:]], [False] * len(chunks))
        self.assertTrue(all(len(c["data"]) <= chunk_size for c in chunks))
        self.assertEqual(b"".join(c["data"] for c in chunks), content)
        return chunks

    def test_stored_mail_streams_in_chunks(self):
        module = harness.daemon_module()
        item = dict(module.SAMPLE_ITEMS[3], id=4)
        expected = module.sample_mail(item)
        self.assertGreater(len(expected), 3 << 20)
        with Daemon(chunk_size=65535):
            chunks = self.check_message(call("get-file", [("cond-type", "1"), ("value", "4")]),
                                        expected, 65535)
        self.assertEqual(len(chunks), -(-len(expected) // 65535))

    def test_reader_leaving_mid_attachment_does_not_stop_the_daemon(self):
        with Daemon(chunk_size=4096):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(harness.socket_path())
                s.sendall(request_bytes("get-file", [("cond-type", "1"), ("value", "4")]))
                self.assertTrue(s.recv(100))
            _, _, body = split_http(call("get-item-count"))
            self.assertEqual(response_element(body, "get-item-count").find("count").text, "5")

    def test_scripted_attachments(self):
        cases = [("odd size, small chunks", 1001, 64), ("exactly one chunk", 512, 512),
                 ("empty", 0, 100)]
        for name, size, chunk_size in cases:
            script = {"get-file": [{"kind": "file", "size": size, "chunk_size": chunk_size}]}
            with self.subTest(name), Daemon(script=script):
                self.check_message(call("get-file", [("cond-type", "1"), ("value", "1")]),
                                   harness.generated_bytes(size), chunk_size)


class ScriptAndRecordTest(unittest.TestCase):
    def test_replies_are_consumed_in_order_then_default(self):
        script = {
            "get-item-count": [
                {"kind": "fault", "code": 11},
                {"kind": "response", "children": [["count", "7"], ["extra", "x"]]},
            ],
            "get-item-ids": {"replies": [{"kind": "fault12", "code": "30"}],
                             "default": {"kind": "response", "children": [["array", ["9", None]]]}},
            "delete-all": [{"kind": "close", "after": 10}, {"kind": "raw", "data": "HTTP/1.1 200 OK\r\n\r\nx"}],
        }
        with Daemon(script=script):
            self.assertEqual(fault_of(call("get-item-count"))[1], "11")
            element = response_element(split_http(call("get-item-count"))[2], "get-item-count")
            self.assertEqual([c.tag for c in element], ["count", "extra"])
            # Queue used up: normal behaviour again (five sample items).
            element = response_element(split_http(call("get-item-count"))[2], "get-item-count")
            self.assertEqual(element.find("count").text, "5")

            status, _, body = split_http(call("get-item-ids"))
            code = ET.fromstring(body).find("{0}Body/{0}Fault/{0}Code/{0}Value".format("{%s}" % SOAP12_ENV))
            self.assertEqual((status, code.text), (500, "30"))
            for _ in range(2):
                element = response_element(split_http(call("get-item-ids"))[2], "get-item-ids")
                members = list(element.find("array"))
                self.assertEqual(members[0].text, "9")
                self.assertEqual(members[1].get("{http://www.w3.org/2001/XMLSchema-instance}nil"), "true")

            self.assertEqual(len(call("delete-all")), 10)
            self.assertEqual(call("delete-all"), b"HTTP/1.1 200 OK\r\n\r\nx")

    def test_unbuildable_scripted_reply_fails_the_with_block(self):
        script = {"get-item-count": [{"kind": "response", "children": [["count", {"bogus": 1}]]}]}
        with self.assertRaisesRegex(AssertionError, "could not answer"):
            with Daemon(script=script):
                self.assertEqual(call("get-item-count"), b"")

    def test_record_tells_absent_from_empty_children(self):
        with Daemon() as d:
            call("get-item-ids-by", [("key", "alert_type")])
            call("get-item-ids-by", [("key", "alert_type"), ("value", "")])
            call("contact-server", [("version-number", harness.client_version())])
        first, second, third = d.requests()
        self.assertEqual(first["children"], {"key": "alert_type", "value": None})
        self.assertEqual(first["child_order"], ["key"])
        self.assertEqual(second["children"], {"key": "alert_type", "value": ""})
        self.assertEqual(third["operation"], "contact-server")
        self.assertEqual(third["raw"], request_bytes("contact-server", [("version-number", harness.client_version())]))
        self.assertEqual(third["path"], "/qzqmd")


def mgt_fields(item_id):
    """The fields of an item as get-mgt-item answers them."""
    members = array_members(split_http(call("get-mgt-item", [("id", str(item_id))]))[2], "get-mgt-item")
    return dict(zip(members[:11], members[11:]))


def item_count():
    return int(response_element(split_http(call("get-item-count"))[2], "get-item-count").find("count").text)


def send_only(operation, children=()):
    """A connection that has sent one request and reads nothing yet."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(harness.socket_path())
    s.sendall(request_bytes(operation, children))
    return s


def wait_for(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("still not so after %d s: %s" % (seconds, what))
        time.sleep(0.05)


class ClientTestAidsTest(unittest.TestCase):
    """Options for tests of the client: items near a chosen time, calls
    that are never answered, a slow changing call."""

    def test_items_start_moves_the_times_and_keeps_the_rest(self):
        ids = [1, 2, 17, 40]
        with Daemon(sample=False, args=["--items", "40"]):
            default = {i: mgt_fields(i) for i in ids}
        start = int(time.time()) - 3 * 86400
        with Daemon(sample=False, args=["--items", "40", "--items-start", str(start)]):
            moved = {i: mgt_fields(i) for i in ids}
        first_default = int(default[1]["timestamp"])
        self.assertTrue(1262304000 < first_default <= 1262304000 + 120, first_default)
        self.assertEqual(int(moved[1]["timestamp"]), start)
        shift = start - first_default
        for i in ids:
            with self.subTest(item=i):
                self.assertEqual(int(moved[i]["timestamp"]), int(default[i]["timestamp"]) + shift)
                self.assertLess(int(moved[i]["timestamp"]), time.time())
                for field in ("queue_id", "sender", "subject", "header_from", "header_to"):
                    self.assertEqual(moved[i][field], default[i][field])
        # 40 items are at most 39 gaps of 120 s apart.
        self.assertLessEqual(int(moved[40]["timestamp"]) - start, 39 * 120)

    def test_hang_records_but_never_answers_until_the_client_closes(self):
        cases = [
            ("--hang", {"args": ["--hang", "get-mgt-item,delete-item-by-cond"]}, 0),
            ("scripted hang after one answer", {"script": {"delete-item-by-cond": [{"kind": "normal"},
                                                                                   {"kind": "hang"}]}}, 1),
        ]
        for name, daemon_options, answered_first in cases:
            with self.subTest(name), Daemon(**daemon_options) as d:
                for _ in range(answered_first):
                    self.assertIn(b"<error-code>0</error-code>",
                                  call("delete-item-by-cond", [("cond-type", "1"), ("value", "5")]))
                hung = send_only("delete-item-by-cond", [("cond-type", "1"), ("value", "1")])
                wait_for(lambda: "delete-item-by-cond" in d.operations()[answered_first:], "the request recorded")
                # Its client's half-close is no close: still nothing comes.
                hung.shutdown(socket.SHUT_WR)
                hung.settimeout(1)
                with self.assertRaises(socket.timeout):
                    hung.recv(1)
                # Meanwhile the daemon answers others; the hung request is in flight.
                self.assertEqual(item_count(), 5 - answered_first)
                self.assertEqual(d.requests()[-1]["in_flight"], 2)
                hung.close()
                # Once its client has gone, it is no longer in flight; it changed nothing.
                wait_for(lambda: item_count() == 5 - answered_first and d.requests()[-1]["in_flight"] == 1,
                         "the hung request ended")

    def test_latency_of_one_operation(self):
        with Daemon(args=["--latency-of", "delete-item-by-cond=4000"]) as d:
            slow = send_only("delete-item-by-cond", [("cond-type", "1"), ("value", "1")])
            with slow:
                wait_for(lambda: "delete-item-by-cond" in d.operations(), "the delete recorded")
                # Recorded, not yet carried out, while other calls are answered at once.
                self.assertEqual(item_count(), 5)
                slow.settimeout(60)
                self.assertIn(b"<error-code>0</error-code>", slow.makefile("rb").read())
            self.assertEqual(item_count(), 4)


class SocketPathSafetyTest(unittest.TestCase):
    """The daemon takes only a path that is free or holds a dead socket, and at
    exit removes only the socket it made itself, so that it can never take the
    place of a live daemon or delete another program's file."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qzd-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.path = os.path.join(self.tmp, "qzqmd.sock")

    def start(self):
        """The daemon on self.path: (process, first line of its output)."""
        proc = subprocess.Popen([harness.daemon_script(), "--socket", self.path],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        return proc, proc.stdout.readline()

    def stop(self, proc):
        if proc.poll() is None:
            proc.terminate()
        proc.communicate(timeout=30)

    def assertRefused(self, why):
        proc, line = self.start()
        self.assertEqual(line, b"", "the daemon started on " + self.path)
        _, err = proc.communicate(timeout=30)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"refusing --socket " + self.path.encode() + b": " + why, err)

    def listener(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(self.path)
        s.listen(1)
        return s

    def test_regular_file_and_links_are_refused_and_kept(self):
        target = os.path.join(self.tmp, "precious")
        with open(target, "w") as f:
            f.write("keep me\n")
        for plant in ("file", "symlink", "dangling"):
            with self.subTest(plant=plant):
                if plant == "file":
                    shutil.copy(target, self.path)
                else:
                    os.symlink(target if plant == "symlink" else target + ".gone", self.path)
                self.assertRefused(b"it exists and is not a socket")
                self.assertTrue(os.path.lexists(self.path))
                with open(target) as f:
                    self.assertEqual(f.read(), "keep me\n")
                os.unlink(self.path)

    def test_live_socket_is_refused_and_keeps_answering(self):
        live = self.listener()
        self.addCleanup(live.close)
        self.assertRefused(b"a daemon is listening there")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.path)

    def test_stale_socket_is_replaced_and_own_socket_removed_at_exit(self):
        self.listener().close()  # leaves a socket file that nothing listens on
        proc, line = self.start()
        self.assertEqual(line.strip(), b"ready")
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.path).st_mode))
        self.stop(proc)
        self.assertFalse(os.path.lexists(self.path))

    def test_exit_leaves_a_socket_that_is_not_its_own(self):
        proc, line = self.start()
        self.assertEqual(line.strip(), b"ready")
        os.unlink(self.path)
        successor = self.listener()  # another daemon took over the path
        self.addCleanup(successor.close)
        self.stop(proc)
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.path).st_mode))
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.path)


NOBODY_UID, NOBODY_GID = 65534, 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY_GID)
    os.setuid(NOBODY_UID)


def tree_state(top):
    """Owner, mode and content of every entry under top, links unfollowed."""
    state = {}
    for folder, dirs, files in os.walk(top):
        for name in [""] + dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            content = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            elif stat.S_ISLNK(st.st_mode):
                content = os.readlink(path)
            state[os.path.relpath(path, top)] = (st.st_uid, st.st_gid, st.st_mode, content)
    return state


@unittest.skipUnless(os.geteuid() == 0, "the daemon gives up root only when started by root")
class RunAsAfterPlantedLinksTest(unittest.TestCase):
    """--run-as hands the service user what the daemon made, never a folder it
    did not make; links that user plants do not lead a later run as root to
    change, remove or write anything outside."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qzd-runas-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o755)  # nobody must reach the folders inside
        self.outside = os.path.join(self.tmp, "outside")
        os.mkdir(self.outside, 0o755)
        for name in ("victim", "1.eml"):
            with open(os.path.join(self.outside, name), "w") as f:
                f.write("keep me\n")
        self.before = tree_state(self.outside)

    def run_daemon(self, db):
        """Starts the daemon as root with --run-as nobody on a sample quarantine
        in db, stops it once ready: (first line of output, status, stderr)."""
        proc = subprocess.Popen([harness.daemon_script(), "--socket", os.path.join(self.tmp, "s.sock"),
                                 "--db", db, "--sample", "--run-as", "nobody"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = proc.stdout.readline()
        if proc.poll() is None:
            proc.terminate()
        _, err = proc.communicate(timeout=30)
        return line, proc.returncode, err

    def plant(self, target, link):
        """Replaces link by a link to target, as nobody: True if nobody could."""
        pid = os.fork()
        if pid == 0:
            try:
                as_nobody()
                if os.path.isdir(link) and not os.path.islink(link):
                    shutil.rmtree(link)
                elif os.path.lexists(link):
                    os.unlink(link)
                os.symlink(target, link)
                os._exit(0)
            except BaseException:
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status) == 0

    def test_links_in_the_mail_folder_of_a_root_folder(self):
        folder = os.path.join(self.tmp, "db")
        os.mkdir(folder, 0o755)
        db = os.path.join(folder, "q.db")
        mails = db + ".mails"
        line, _, err = self.run_daemon(db)
        self.assertEqual(line, b"ready\n", err)
        owners = {p: (os.lstat(p).st_uid, os.lstat(p).st_gid) for p in (folder, db, mails, mails + "/1.eml")}
        self.assertEqual(owners, {folder: (0, 0), db: (NOBODY_UID, NOBODY_GID),
                                  mails: (NOBODY_UID, NOBODY_GID), mails + "/1.eml": (NOBODY_UID, NOBODY_GID)})
        # The folder the daemon did not make stays root's: nobody cannot swap the mail folder.
        self.assertFalse(self.plant(self.outside, mails))
        # In the mail folder nobody owns, links to a file and a folder outside.
        self.assertTrue(self.plant(os.path.join(self.outside, "victim"), mails + "/1.eml"))
        self.assertTrue(self.plant(self.outside, mails + "/2.eml"))
        line, _, err = self.run_daemon(db)
        self.assertEqual(line, b"ready\n", err)
        self.assertEqual(tree_state(self.outside), self.before)
        for number in (1, 2):
            st = os.lstat("%s/%d.eml" % (mails, number))
            self.assertTrue(stat.S_ISREG(st.st_mode))
            self.assertEqual((st.st_uid, st.st_nlink), (NOBODY_UID, 1))

    def test_links_in_a_folder_of_the_service_user_are_refused(self):
        folder = os.path.join(self.tmp, "nobodys")
        os.mkdir(folder, 0o755)
        os.chown(folder, NOBODY_UID, NOBODY_GID)
        db = os.path.join(folder, "q.db")
        cases = [
            # (link planted by nobody, its target)
            (db + ".mails", self.outside),
            (db, os.path.join(self.outside, "victim")),
        ]
        for link, target in cases:
            with self.subTest(link=os.path.basename(link)):
                self.assertTrue(self.plant(target, link))
                line, status, err = self.run_daemon(db)
                os.unlink(link)
                for leftover in (db, db + ".mails"):
                    if os.path.isdir(leftover) and not os.path.islink(leftover):
                        shutil.rmtree(leftover)
                    elif os.path.lexists(leftover):
                        os.unlink(leftover)
                self.assertEqual(tree_state(self.outside), self.before)
                self.assertEqual((line, status), (b"", 1))
                self.assertIn(b"qzqmd-dev: refusing --db " + db.encode(), err)


def peer_uid(path):
    """The user ID of the process that accepts a connection on path (SO_PEERCRED)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(path)
        creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", creds)[1]


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(child) for child in f.read().split()]


def running(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@unittest.skipUnless(os.geteuid() == 0, "the daemon gives up root only when started by root")
class RunAsRemovesItsSocketTest(unittest.TestCase):
    """A daemon that serves as the account (--run-as) keeps a part that stays
    root, which removes the socket from root's folder when the daemon ends or
    goes away (--stop-after), and only the socket it made."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qzd-runas-sock-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o755)
        self.path = os.path.join(self.tmp, "qzqmd.sock")

    def start(self, *args):
        proc = subprocess.Popen([harness.daemon_script(), "--socket", self.path, "--sample", "--run-as", "nobody"]
                                + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(harness.end_process, proc)
        self.assertEqual(proc.stdout.readline(), b"ready\n")
        [served_by] = children(proc.pid)
        self.assertEqual(os.stat("/proc/%d" % served_by).st_uid, NOBODY_UID)
        self.assertEqual(peer_uid(self.path), NOBODY_UID)
        return proc, served_by

    def test_the_socket_goes_when_the_daemon_ends(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                proc, served_by = self.start()
                proc.send_signal(signum)
                _, err = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, err), (0, b""))
                self.assertFalse(os.path.lexists(self.path))
                self.assertFalse(running(served_by))

    def test_the_socket_goes_at_once_with_stop_after(self):
        proc, _ = self.start("--stop-after", "1")
        self.assertIn(b"<count>5</count>", call_at(self.path, "get-item-count"))
        self.assertFalse(os.path.lexists(self.path))
        proc.terminate()
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_a_socket_that_took_its_place_stays(self):
        proc, _ = self.start()
        os.unlink(self.path)
        successor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(successor.close)
        successor.bind(self.path)
        successor.listen(1)
        proc.terminate()
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.path).st_mode))

    def test_the_daemon_ends_with_the_part_that_stays_root(self):
        proc, served_by = self.start()
        proc.kill()
        proc.wait(timeout=30)
        wait_for(lambda: not running(served_by), "the daemon ended", seconds=30)


def call_at(path, operation):
    """One request to the daemon on path and its whole answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(path)
        s.sendall(request_bytes(operation))
        return s.makefile("rb").read()


class RunClientTest(unittest.TestCase):
    """run_client with a stand-in client that shows what it was given."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.fake = os.path.join(self.tmp, "fake-client")
        with open(self.fake, "w") as f:
            f.write('#!/bin/sh\necho "argv0=$0"\nenv | sort\ncat >&2\nexit 3\n')
        os.chmod(self.fake, 0o755)
        patcher = mock.patch.dict(os.environ, {"QZQMC_BIN": self.fake, "LC_ALL": "de_DE.UTF-8",
                                               "PAGER": "more"})
        patcher.start()
        self.addCleanup(patcher.stop)
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_minimal_environment_locales_and_link_name(self):
        r = harness.run_client([], stdin="ja\n", env={"PAGER": "cat"})
        self.assertEqual((r.returncode, r.stderr), (3, b"ja\n"))
        lines = r.out.splitlines()
        self.assertEqual(lines[0], "argv0=" + self.fake)
        variables = dict(l.split("=", 1) for l in lines[1:])
        variables.pop("PWD", None)  # set by the shell itself
        variables.pop("SHLVL", None)
        variables.pop("_", None)
        self.assertEqual(variables, {"PATH": os.environ["PATH"], "LANG": "C", "TZ": "UTC",
                                     "PAGER": "cat"})

        r = harness.run_client_german([], codeset="ISO-8859-1", argv0="qzqmc")
        lines = r.out.splitlines()
        self.assertTrue(lines[0].startswith("argv0=/") and lines[0].endswith("/qzqmc"), lines[0])
        self.assertIn("LANG=de_DE.ISO-8859-1", lines)
        self.assertIn("LOCPATH=" + harness.locpath(), lines)
        self.assertFalse(any(l.startswith("LC_") for l in lines))


if __name__ == "__main__":
    unittest.main(verbosity=2)
