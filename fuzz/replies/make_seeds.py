"""Writes a few real replies of the quarantine service as seeds of the
replies fuzz target: one per session call (first byte: the call)."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from seed_tables import write_seeds  # noqa: E402

ENV = ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope '
       'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
       'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:ns="urn:qzqmd">'
       '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')


def http(body, status="200 OK", ctype="text/xml; charset=utf-8"):
    return (("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
             % (status, ctype, len(body))).encode() + body)


def array(op, members):
    items = "".join("<item>%s</item>" % m for m in members)
    return http((ENV % ("<ns:%sResponse><array>%s</array></ns:%sResponse>" % (op, items, op))).encode())


def dime_record(flags, tnf, rid, rtype, data):
    pad = lambda n: b"\0" * ((-n) % 4)
    head = struct.pack(">BBHHHI", 0x08 | flags, tnf, 0, len(rid), len(rtype), len(data))
    return head + rid + pad(len(rid)) + rtype + pad(len(rtype)) + data + pad(len(data))


def dime_file():
    env = (ENV % '<ns:get-fileResponse><file href="cid:id1"/></ns:get-fileResponse>').encode()
    body = (dime_record(0x04, 0x20, b"", b"http://schemas.xmlsoap.org/soap/envelope/", env)
            + dime_record(0x01, 0x10, b"cid:id1", b"message/rfc822", b"Subject: hi\r\n\r\n")
            + dime_record(0x02, 0x00, b"", b"", b"body\r\n"))
    return http(body, ctype="application/dime")


def stated_length(reply, length):
    """The reply with its Content-Length replaced by length."""
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = [line if not line.lower().startswith(b"content-length:") else b"Content-Length: %d" % length
             for line in head.split(b"\r\n")]
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def dime_huge_record():
    """A DIME reply to a call that streams nothing, whose attachment record
    states 4 GiB: the runtime would keep it in memory at that length."""
    env = (ENV % '<ns:delete-item-by-condResponse><error-code>0</error-code>'
           '</ns:delete-item-by-condResponse>').encode()
    first = dime_record(0x04, 0x20, b"", b"http://schemas.xmlsoap.org/soap/envelope/", env)
    attachment = bytearray(dime_record(0x02, 0x10, b"cid:id1", b"text/plain", b"x"))
    attachment[8:12] = struct.pack(">I", 0xfffffff0)
    return http(first + bytes(attachment), ctype="application/dime")


# Stated lengths far beyond the reply bound: a status whose body the runtime
# reads whole (300), a fault and the get-file reply, and a DIME record.
HUGE = 354555555555555
BOUND_SEEDS = {
    "seed_huge_length_300": bytes([7]) + stated_length(http(b"<a/>", "300 OK"), HUGE),
    "seed_huge_length_fault": bytes([1]) + stated_length(
        http((ENV % "<SOAP-ENV:Fault><faultcode>8</faultcode></SOAP-ENV:Fault>").encode(),
             "500 Internal Server Error"), HUGE),
    "seed_huge_length_file": bytes([6]) + stated_length(dime_file(), HUGE),
    "seed_huge_dime_record": bytes([7]) + dime_huge_record(),
    # The runtime's header names match with '-' as a wildcard.
    "seed_huge_length_misspelt": bytes([7]) + b"HTTP/1.1 300 OK\r\nContent\xe5Length: %d\r\n\r\n<a/>" % HUGE,
    "seed_fault_zero": bytes([7]) + http((ENV % "<SOAP-ENV:Fault><faultcode>0</faultcode></SOAP-ENV:Fault>").encode(),
                                          "500 Internal Server Error"),
}

SEEDS = {
    0: array("get-item-ids", ["17", "42"]),
    1: http((ENV % "<SOAP-ENV:Fault><faultcode>35</faultcode><faultstring>x</faultstring>"
             "</SOAP-ENV:Fault>").encode(), "500 Internal Server Error"),
    2: http((ENV % "<ns:get-item-countResponse><count>5</count></ns:get-item-countResponse>").encode()),
    3: array("get-mgt-item", ["timestamp", "subject", "qze_version", "86400", "Hello", "1.2.3.4"]),
    4: array("get-recipients-by-item-id", ["a@example.org", "b@example.org"]),
    5: array("get-alerts-by-item-id", ["Eicar", "virus", "0", "x", "y", "2"]),
    6: dime_file(),
    7: http((ENV % "<ns:delete-item-by-condResponse><error-code>0</error-code>"
             "</ns:delete-item-by-condResponse>").encode()),
}

seeds = {"seed%d" % call: bytes([call]) + reply for call, reply in SEEDS.items()}
seeds.update(BOUND_SEEDS)
write_seeds(sys.argv[1], seeds)
