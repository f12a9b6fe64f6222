#!/usr/bin/env python3
"""Writes test vectors for the compiler's float and double printing, formatted by Python.

Each value is printed with Python's '%.20f'; when that text reads back to the same value, trailing
zeros are trimmed down to one digit after the point, otherwise the value is printed with '%.9g'
(float) or '%.17g' (double). The values are random (fixed seed) bit patterns and random values of
moderate magnitude, plus a few fixed ones.
Usage: gen_float_vectors.py OUTPUT
"""

import random
import struct
import sys

COUNT = 1500


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def f64(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def to_f32(value):
    try:
        return struct.unpack("<f", struct.pack("<f", value))[0]
    except OverflowError:
        return None


def trimmed(text):
    while len(text) >= 2 and text[-1] == "0" and text[-2] != ".":
        text = text[:-1]
    return text


def expected_float(value):
    text = "%.20f" % value
    if to_f32(float(text)) == value:
        return trimmed(text)
    return "%.9g" % value


def expected_double(value):
    text = "%.20f" % value
    if float(text) == value:
        return trimmed(text)
    return "%.17g" % value


def finite(value):
    return value == value and value not in (float("inf"), float("-inf"))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_float_vectors.py OUTPUT")
    rng = random.Random(20240612)

    floats = [0x40200000, 0x42C80000, 0x3DCCCCCD, 0x80000000, 0x0DA24260, 0x7F7FFFFF, 0x00000001]
    while len(floats) < COUNT:
        if rng.random() < 0.5:
            bits = rng.getrandbits(32)
        else:
            bits = f32_bits(rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-8, 4) / 1e4)
        if finite(f32(bits)):
            floats.append(bits)

    doubles = [0x3FB999999999999A, 0x4059000000000000, 0x8000000000000000, 0x01A56E1FC2F8F359]
    while len(doubles) < COUNT:
        if rng.random() < 0.5:
            bits = rng.getrandbits(64)
        else:
            bits = struct.unpack("<Q", struct.pack(
                "<d", rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-14, 8)))[0]
        if finite(f64(bits)):
            doubles.append(bits)

    lines = [
        "// generated from Python's %-formatting by src/lumo/utils/text/gen_float_vectors.py; "
        "do not edit",
        "constexpr FloatVector kFloatVectors[] = {",
    ]
    lines += ['    {0x%08Xu, "%s"},' % (b, expected_float(f32(b))) for b in floats]
    lines += ["};", "constexpr DoubleVector kDoubleVectors[] = {"]
    lines += ['    {0x%016Xull, "%s"},' % (b, expected_double(f64(b))) for b in doubles]
    lines += ["};", ""]
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
