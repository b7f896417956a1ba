#!/usr/bin/env python3
"""Writes seed inputs for the screen filter fuzz target into the given
folder: a byte of flags (the locale; where the pieces are cut), then the
pager's output: what less draws with, and what a hostile e-mail sends."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from seed_tables import write_seeds  # noqa: E402

UTF8, BYTE_BY_BYTE = 1, 2


def main(folder):
    less = (b"\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\rline 001\r\n\x1b[7m(END)\x1b[27m\x1b[K\x07\x1bM\x1b[L"
            b"\x1b[H\x1b[2J\x1b[1;31mred\x1b[0m\x1b[m\x0f\x1b(B\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0t")
    seeds = {
        "less_screen": bytes([UTF8]) + less,
        "less_screen_latin1": bytes([BYTE_BY_BYTE]) + less,
        "titles": bytes([UTF8 | BYTE_BY_BYTE]) + "\x1b]0;mail\x07\x1b]2;Grüße\x1b\\\x1b]8;;https://x/\x1b\\x".encode(),
        "clipboard": bytes([UTF8]) + b"\x1b]52;c;SGVsbG8=\x07\xc2\x9d52;c;eA==\xc2\x9c\x9d52;c;eA==\x07",
        "c1_in_title": bytes([UTF8]) + b"\x1b]0;t\xc2\x9b6n\x07\x1b]2;x\x05\x9b6n\x07",
        "queries": bytes([0]) + b"\x1b[6n\x1b[c\x1b[>c\x1b[100022t\x1b['|\x1bP$qm\x1b\\\x9b6n\x9d52;c;eA==\x9c",
        "broken_characters": bytes([UTF8]) + b"\xe2\x05\x9d52;c;eA==\x07\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80",
        "modes": bytes([UTF8]) + b"\x1b[?1000;1006h\x1b[?2004h\x1b[?25l\x1b[4h\x1b(0\x1b[38:2::1:2:3m",
    }
    write_seeds(folder, seeds)


if __name__ == "__main__":
    main(sys.argv[1])
