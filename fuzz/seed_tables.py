"""Shared by the fuzz targets' seed scripts: message tables as the catalog
loader and the formatter read them, and writing a set of named seeds."""
import os
import struct


def table(highest, messages):
    """A message table with entries 0..highest; messages:
    {id: (bytes text, [(argument, position), ...])}"""
    out = bytearray((highest + 1) * 16)
    for mid, (text, points) in sorted(messages.items()):
        offset = len(out)
        struct.pack_into("<4I", out, mid * 16, offset, len(text), len(text), len(points))
        out += text
        for argument, position in points:
            out += struct.pack("<2I", argument, position)
        out += struct.pack("<I", 0)
    return bytes(out)


def write_seeds(folder, seeds):
    """Writes each {file name: bytes} of seeds into folder (made if missing)."""
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
