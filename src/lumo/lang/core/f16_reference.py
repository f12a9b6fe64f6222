#!/usr/bin/env python3
"""Writes the binary32 decoding of every IEEE binary16 encoding, one per line.

Python's struct format 'e' is an independent binary16 decoder, so the compiler's own
half-precision decoder is checked against it. Each line holds the 16-bit encoding and the 32-bit
pattern of the decoded float, both in hexadecimal.
"""

import struct
import sys


def main():
    out_path = sys.argv[1]
    lines = ["generated from Python's struct 'e' decoding by f16_reference.py; do not edit"]
    for bits in range(0x10000):
        (value,) = struct.unpack("<e", struct.pack("<H", bits))
        # Every binary16 value is exact in binary32, so packing as 'f' loses nothing.
        (f32_bits,) = struct.unpack("<I", struct.pack("<f", value))
        lines.append("%04x %08x" % (bits, f32_bits))
    with open(out_path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
