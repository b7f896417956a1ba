"""Writes the seeds of the reply reader's differential fuzz target: the
replies fuzzer's seeds (their first byte picks the call there and here
alike; 3, 4 and 5 are the per-item calls), and usual replies of the three
per-item calls with entities, references, UTF-8 and blanks."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from seed_tables import write_seeds  # noqa: E402

folder = sys.argv[1]
subprocess.run([sys.executable, "-B", os.path.join(HERE, "..", "replies", "make_seeds.py"), folder], check=True)

NAMESPACES = ('xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
              'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
              'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
              'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:ns="urn:qzqmd"')


def usual(op, members, blank=""):
    items = "".join(("%s<item>%s</item>" % (blank, m)) if m else blank + "<item/>" for m in members)
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope %s>%s<SOAP-ENV:Body>%s'
            '<ns:%sResponse><array>%s</array></ns:%sResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (NAMESPACES, blank, blank, op, items, op)).encode()
    return (b"HTTP/1.1 200 OK\r\nServer: qzqmd\r\nContent-Type: text/xml; charset=utf-8\r\n"
            b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)) + body


KEYS = ["timestamp", "queue_id", "sender", "header_to", "subject", "header_date", "header_from",
        "message_id", "quarantine_file_name", "qze_version", "vdf_version"]
VALUES = ["1272701700", "16358-mHMeQX", "alice@example.com", "Bob &lt;bob@example.org&gt;",
          "Re: &quot;caf\u00e9&quot; &amp; &#x1b;[31m&#xD;&#9;&#8364;&#xFFFD; \U0001F600", "Sat, 01 May 2010",
          "Alice &lt;alice@example.com&gt;", "&lt;1@x&gt;", "/q/16358-mHMeQX.qua", "8.3.64.2", "8.18.10.116"]

seeds = {
    "seed_usual_fields": bytes([3]) + usual("get-mgt-item", [k for k in KEYS] + VALUES),
    "seed_usual_recipients": bytes([4]) + usual("get-recipients-by-item-id",
                                                ["bob@example.org", "", "&apos;x&apos;@y"], "\n "),
    "seed_usual_alerts": bytes([5]) + usual("get-alerts-by-item-id",
                                            ["Eicar-Test-Signature", "virus", "1", "Worm/Netsky.P", "worm", "0"]),
    "seed_pieces_fields": bytes([0x33]) + usual("get-mgt-item", KEYS[:3] + VALUES[:3]),
}
write_seeds(folder, {name: data for name, data in seeds.items()})
