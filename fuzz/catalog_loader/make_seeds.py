#!/usr/bin/env python3
"""Writes seed inputs for the catalog loader fuzz target into the given
folder: small bare containers and files with tagged catalogs."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from seed_tables import table, write_seeds  # noqa: E402


def container(tbl, highest):
    blob = zlib.compress(tbl)
    header = b"\0QZR" + struct.pack("<8I", 2, highest, 36, len(blob), len(tbl),
                                    36 + len(blob), len(blob), len(tbl))
    return header + blob + blob


def tag(name):
    block = b"QZR:" + name
    return block + b"\0" * max(1, 32 - len(block))


def main(folder):
    en = container(table(8, {3: (b"<> failed ()", [(1, 0), (2, 11)]), 8: (b"last", [])}), 8)
    de = container(table(8, {3: ("fehlgeschlagen \u00e4 ()".encode(), [(1, 0), (2, 19)])}), 8)
    seeds = {
        "bare_container": en,
        "tagged_pair": b"\x7fELF" + b"\0" * 60 + tag(b"resource_en.qzr") + en + tag(b"resource_de.qzr") + de,
        "tag_with_gap": tag(b"resource_de.qzr") + b"\0" * 20 + de,
        "longer_name": tag(b"resource_en.qzr.old") + en,
        "tag_past_first_window": b"\x55" * 3100 + tag(b"resource_en.qzr") + en,
        # bare zlib streams, for the comparison of the two decoders
        "stream_zeros_then_text": zlib.compress(b"\0" * 100000 + b"text \x01\0\0\0", 9),
        "stream_fixed_codes": zlib.compress(b"abcabcabcabc\0\0\0\0", 1),
        "stream_stored": zlib.compress(b"stored bytes", 0),
    }
    write_seeds(folder, seeds)


if __name__ == "__main__":
    main(sys.argv[1])
