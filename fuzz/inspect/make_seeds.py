#!/usr/bin/env python3
"""Writes seed e-mails for the inspector's fuzz target into the given folder,
built with Python's email package: encodings and structures that the unit
tests' e-mails (written by the seed tool beside them) do not show."""
import os
import sys
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from seed_tables import write_seeds  # noqa: E402


def multipart_built():
    m = EmailMessage()
    m["From"] = "Jörg <j@example.de>"
    m["Subject"] = "Grüße – ✓"
    m.set_content("Text mit Umlauten: äöü https://example.com/x\n", charset="utf-8", cte="base64")
    m.add_alternative('<p>HTML <a href="https://a.example/">a</a><img src="cid:x"></p>', subtype="html")
    m.add_attachment(b"\x1f\x8b\x08\x00" + bytes(20), maintype="application", subtype="gzip",
                     filename="Übersicht.tar.gz")
    return bytes(m)


def uuencoded():
    return (b"From: a@example.com\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 f.bin\r\n#86)C\r\n`\r\nend\r\n")


def main(folder):
    write_seeds(folder, {"multipart_built": multipart_built(), "uuencoded": uuencoded()})


if __name__ == "__main__":
    main(sys.argv[1])
