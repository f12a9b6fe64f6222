#!/usr/bin/env python3
"""Writes the XID_Start and XID_Continue range tables of Unicode 14.0 as C++ initialisers.

Python's str.isidentifier() is defined by the XID_Start / XID_Continue properties of its own
character database (with '_' added as a start character), so the tables are read from there.
Usage: gen_xid_tables.py TABLES_OUTPUT SAMPLES_OUTPUT

SAMPLES_OUTPUT lists code points with their two properties, taken straight from Python rather than
from the merged tables, for a test of the C++ lookups.
"""

import sys
import unicodedata

EXPECTED_VERSION = "14.0.0"
MAX_CODE_POINT = 0x10FFFF


def is_xid_start(c):
    ch = chr(c)
    # '_' is an identifier start for Python but not XID_Start.
    return ch != "_" and ch.isidentifier()


def is_xid_continue(c):
    return ("a" + chr(c)).isidentifier()


def ranges(predicate):
    out = []
    first = None
    for c in range(MAX_CODE_POINT + 2):
        hit = c <= MAX_CODE_POINT and predicate(c)
        if hit and first is None:
            first = c
        elif not hit and first is not None:
            out.append((first, c - 1))
            first = None
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_xid_tables.py TABLES_OUTPUT SAMPLES_OUTPUT")
    if unicodedata.unidata_version != EXPECTED_VERSION:
        sys.exit(
            "gen_xid_tables.py: the XID tables must come from Unicode %s, but this Python (%s) "
            "has Unicode %s; run the build with a Python whose unicodedata is %s (Python 3.11)"
            % (EXPECTED_VERSION, sys.version.split()[0], unicodedata.unidata_version,
               EXPECTED_VERSION))

    start = ranges(is_xid_start)
    cont = ranges(lambda c: is_xid_continue(c) and not is_xid_start(c))

    lines = [
        "// generated from the Unicode %s character database (Python unicodedata) by "
        "src/lumo/utils/unicode/gen_xid_tables.py; do not edit" % EXPECTED_VERSION,
        "",
        "// XID_Start: %d ranges." % len(start),
        "constexpr CodePointRange kXIDStartRanges[] = {",
    ]
    lines += ["    {0x%X, 0x%X}," % r for r in start]
    lines += [
        "};",
        "",
        "// XID_Continue code points that are not XID_Start: %d ranges." % len(cont),
        "constexpr CodePointRange kXIDContinueRanges[] = {",
    ]
    lines += ["    {0x%X, 0x%X}," % r for r in cont]
    lines += ["};", ""]

    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))

    # Every code point below 0x400, every 97th above, and both sides of every range boundary.
    samples = set(range(0x400)) | set(range(0x400, MAX_CODE_POINT + 1, 97))
    for first, last in start + cont:
        samples |= {first - 1, first, last, last + 1}
    samples = sorted(c for c in samples if 0 <= c <= MAX_CODE_POINT)
    out = [
        "// generated from the Unicode %s character database (Python unicodedata) by "
        "src/lumo/utils/unicode/gen_xid_tables.py; do not edit" % EXPECTED_VERSION,
        "// {code point, XID_Start, XID_Continue}",
    ]
    out += ["{0x%X, %s, %s}," % (c, "true" if is_xid_start(c) else "false",
                                 "true" if is_xid_continue(c) else "false") for c in samples]
    out.append("")
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
