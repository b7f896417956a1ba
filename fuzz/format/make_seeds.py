#!/usr/bin/env python3
"""Writes seed inputs for the formatter fuzz target into the given folder:
small message tables with texts and insertion points, and argument lists."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from seed_tables import table, write_seeds  # noqa: E402


def arg(kind, value=0, text=None):
    data = struct.pack("<BI", kind, value & 0xFFFFFFFF)
    if kind == 6:
        data += bytes([len(text)]) + text
    return data


def seed(flags, mid, highest, args, tbl, buffer_size=None):
    data = bytes([flags])
    if flags & 4:
        data += bytes([buffer_size])
    data += struct.pack("<II", mid, highest) + bytes([len(args)]) + b"".join(args)
    return data + tbl


def main(folder):
    two = table(5, {3: (b"Failed to open '' ()", [(1, 16), (2, 19)])})
    umlaut = table(5, {2: ("Quarant\u00e4ne-Objekt  gel\u00f6scht".encode(), [(1, 19)])})
    seeds = {
        "two_strings": seed(0, 3, 5, [arg(6, text=b"/var/q"), arg(6, text=b"denied")], two),
        "one_of_two": seed(1, 3, 5, [arg(6, text=b"dir")], two),
        "numbers": seed(0, 3, 5, [arg(1, -2147483648), arg(8, 4294967295)], two),
        "longs_and_char": seed(8, 3, 5, [arg(2, -1), arg(3, 7), arg(4, 65)], two),
        "latin1": seed(2, 2, 5, [arg(8, 12)], umlaut),
        "ascii": seed(3, 2, 5, [arg(8, 12)], umlaut),
        "small_buffer": seed(4, 3, 5, [arg(6, text=b"x"), arg(1, 1)], two, buffer_size=10),
        "invalid_type": seed(0, 3, 5, [arg(1, 1), arg(5, 0)], two),
    }
    write_seeds(folder, seeds)


if __name__ == "__main__":
    main(sys.argv[1])
