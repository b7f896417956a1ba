"""Reads the hardening of an ELF executable with readelf: position-independent
(ELF type DYN), full RELRO (a GNU_RELRO segment and immediate binding), the
stack protector (__stack_chk_fail imported) and fortified C library calls
(some __*_chk function imported)."""

import re
import subprocess

CHECKS = ["pie", "relro", "bind_now", "stack_protector", "fortify"]


def readelf(options, path):
    result = subprocess.run(["readelf", "-W"] + options + [path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("readelf %s %s failed: %s" % (" ".join(options), path,
                                                          result.stderr.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


def imported_symbols(path):
    names = set()
    for line in readelf(["--dyn-syms"], path).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[6] == "UND":
            names.add(fields[7].split("@")[0])
    return names


def hardening(path):
    """A dict: check name -> True when the executable has it."""
    header = readelf(["--file-header"], path)
    segments = readelf(["--program-headers"], path)
    dynamic = readelf(["--dynamic"], path)
    symbols = imported_symbols(path)
    elf_type = re.search(r"^\s*Type:\s+(\S+)", header, re.M)
    flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+Flags:\s+(.*)$", dynamic, re.M))
    return {
        "pie": bool(elf_type) and elf_type.group(1) == "DYN",
        "relro": re.search(r"^\s*GNU_RELRO\b", segments, re.M) is not None,
        "bind_now": re.search(r"\(BIND_NOW\)", dynamic) is not None
                    or re.search(r"\bNOW\b", flags) is not None,
        "stack_protector": "__stack_chk_fail" in symbols,
        "fortify": any(re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail" for s in symbols),
    }


def missing(path):
    """The names of the checks that path fails, in the order of CHECKS."""
    found = hardening(path)
    return [check for check in CHECKS if not found[check]]
