#!/usr/bin/env python3
"""Writes seed inputs for the catalog loader fuzz target into the given
folder: small bare containers and files with tagged catalogs."""
import os
import struct
import sys
import zlib


def table(highest, messages):
    out = bytearray((highest + 1) * 16)
    for mid, (text, points) in sorted(messages.items()):
        offset = len(out)
        struct.pack_into("<4I", out, mid * 16, offset, len(text), len(text), len(points))
        out += text
        for argument, position in points:
            out += struct.pack("<2I", argument, position)
        out += struct.pack("<I", 0)
    return bytes(out)


def container(tbl, highest):
    blob = zlib.compress(tbl)
    header = b"\0QZR" + struct.pack("<8I", 2, highest, 36, len(blob), len(tbl),
                                    36 + len(blob), len(blob), len(tbl))
    return header + blob + blob


def tag(name):
    block = b"QZR:" + name
    return block + b"\0" * max(1, 32 - len(block))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    en = container(table(8, {3: (b"<> failed ()", [(1, 0), (2, 11)]), 8: (b"last", [])}), 8)
    de = container(table(8, {3: ("fehlgeschlagen \u00e4 ()".encode(), [(1, 0), (2, 19)])}), 8)
    seeds = {
        "bare_container": en,
        "tagged_pair": b"\x7fELF" + b"\0" * 60 + tag(b"resource_en.qzr") + en + tag(b"resource_de.qzr") + de,
        "tag_with_gap": tag(b"resource_de.qzr") + b"\0" * 20 + de,
        "longer_name": tag(b"resource_en.qzr.old") + en,
        "tag_past_first_window": b"\x55" * 3100 + tag(b"resource_en.qzr") + en,
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
