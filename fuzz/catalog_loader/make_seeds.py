#!/usr/bin/env python3
"""Writes seed inputs for the catalog loader fuzz target into the given
folder: small bare containers and files with tagged catalogs."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from seed_tables import table, write_seeds  # noqa: E402


def container(tbl, highest, blob=None):
    blob = zlib.compress(tbl) if blob is None else blob
    header = b"\0QZR" + struct.pack("<8I", 2, highest, 36, len(blob), len(tbl),
                                    36 + len(blob), len(blob), len(tbl))
    return header + blob + blob


def tag(name):
    block = b"QZR:" + name
    return block + b"\0" * max(1, 32 - len(block))


def elf_with_section(contents, name=b".qz_catalogs"):
    """A 64-bit little-endian ELF file whose section headers name a section
    of type PROGBITS called name that holds contents, as the loader reads it."""
    names = b"\0" + name + b"\0.shstrtab\0"
    table_at, names_at = 64, 256
    section_at = names_at + len(names)
    header = b"\x7fELF\x02\x01\x01" + b"\0" * 33 + struct.pack("<Q", table_at) + b"\0" * 10
    header += struct.pack("<HHH", 64, 3, 2)

    def section(name_at, kind, offset, size):
        return struct.pack("<IIQQQQ", name_at, kind, 0, 0, offset, size) + b"\0" * 24

    table = b"\0" * 64 + section(1, 1, section_at, len(contents)) + section(len(name) + 2, 3, names_at, len(names))
    return header + table + names + contents


def flushed(pieces, flush, level=6):
    """A zlib stream of pieces, each ended with flush (empty stored blocks
    between them), then finished."""
    packer = zlib.compressobj(level)
    stream = b"".join(packer.compress(piece) + packer.flush(flush) for piece in pieces)
    return stream + packer.flush(zlib.Z_FINISH)


def main(folder):
    en_table = table(8, {3: (b"<> failed ()", [(1, 0), (2, 11)]), 8: (b"last", [])})
    en = container(en_table, 8)
    de = container(table(8, {3: ("fehlgeschlagen \u00e4 ()".encode(), [(1, 0), (2, 19)])}), 8)
    seeds = {
        "bare_container": en,
        "tagged_pair": b"\x7fELF" + b"\0" * 60 + tag(b"resource_en.qzr") + en + tag(b"resource_de.qzr") + de,
        "elf_catalogs_section": elf_with_section(tag(b"resource_en.qzr") + en + tag(b"resource_de.qzr") + de),
        "tag_with_gap": tag(b"resource_de.qzr") + b"\0" * 20 + de,
        "longer_name": tag(b"resource_en.qzr.old") + en,
        "tag_past_first_window": b"\x55" * 3100 + tag(b"resource_en.qzr") + en,
        # bare zlib streams, for the comparison of the two decoders
        "stream_zeros_then_text": zlib.compress(b"\0" * 100000 + b"text \x01\0\0\0", 9),
        "stream_fixed_codes": zlib.compress(b"abcabcabcabc\0\0\0\0", 1),
        "stream_stored": zlib.compress(b"stored bytes", 0),
        "flushed_container": container(en_table, 8, flushed([en_table[:48], en_table[48:144], en_table[144:]],
                                                             zlib.Z_SYNC_FLUSH)),
        "stream_sync_flushed": flushed([b"\0" * 5000, b"text \x01", b"\0" * 300 + b"end"], zlib.Z_SYNC_FLUSH),
        "stream_full_flushed": flushed([b"ab", b"\0" * 70000, b"cd"], zlib.Z_FULL_FLUSH, 9),
        "stream_stored_sync_flushed": flushed([b"stored", b"bytes"], zlib.Z_SYNC_FLUSH, 0),
    }
    write_seeds(folder, seeds)


if __name__ == "__main__":
    main(sys.argv[1])
