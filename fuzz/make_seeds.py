#!/usr/bin/env python3
"""Writes a fuzz target's seed corpus at run time from the shared test data beside the source
root (nothing of it is copied into the repository): for the WGSL target, every conformance case's
WGSL text and every example program of the WGSL specification, and a few generated programs at the
nesting and size limits.

usage: make_seeds.py wgsl SHARED_DIR OUT_DIR [MAX]

MAX keeps that many seeds, taken evenly across all of them (libFuzzer runs every seed before it
starts mutating, whatever its time limit: a short run needs a smaller seed corpus).
"""
import hashlib
import html
import json
import os
import re
import sys


def write(out_dir, text):
    data = text.encode("utf-8")
    name = hashlib.sha1(data).hexdigest()
    path = os.path.join(out_dir, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)


def conformance_cases(shared):
    folder = os.path.join(shared, "conformance", "wgsl")
    if not os.path.isdir(folder):
        return
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".jsonl"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    text = json.loads(line).get("wgsl")
                    if text:
                        yield text


def spec_examples(shared):
    path = os.path.join(shared, "reference", "wgsl-spec.bs")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        spec = f.read()
    for match in re.finditer(r"<xmp highlight=wgsl>(.*?)</xmp>", spec, re.S):
        yield html.unescape(match.group(1))


def deep_inputs():
    """Valid programs at the limits the reader and the back end must handle: statements nested as
    deep as WGSL requires, expressions as deep as the parser takes, long call chains and functions
    of many constructs. Kept small enough that one run stays quick under the sanitizers."""
    head = "@group(0) @binding(0) var<storage, read_write> out : array<u32, 4>;\n"
    # 126 nested `if`s inside the function body: 127 brace-enclosed statements.
    body = "".join("  " * i + "if (out[0] > %du) {\n" % i for i in range(126))
    body += "out[1] = 1u;\n" + "}\n" * 126
    yield head + "@compute @workgroup_size(1) fn main() {\n" + body + "}\n"
    # An expression nested in parentheses near the parser's depth limit.
    yield (head + "@compute @workgroup_size(1) fn main() {\n  out[0] = " + "(" * 100 + "out[1]" +
           " + 1u)" * 100 + ";\n}\n")
    # A chain of calls, each function calling the next.
    chain = head + "fn f0(x : u32) -> u32 { return x + out[2]; }\n"
    for i in range(1, 200):
        chain += "fn f%d(x : u32) -> u32 { return f%d(x + 1u); }\n" % (i, i - 1)
    yield chain + "@compute @workgroup_size(1) fn main() { out[0] = f199(0u); }\n"
    # One function of many sequential loops, switches and branches.
    loops = head + "@compute @workgroup_size(1) fn main() {\n  var acc = 0u;\n"
    for i in range(200):
        loops += ("  for (var i = 0u; i < %du; i++) { switch (i %% 3u) { case 0u: { acc += i; } "
                  "default: { if (acc > 9u) { break; } } } }\n" % (i % 7 + 1))
    yield loops + "  out[3] = acc;\n}\n"


def main():
    target, shared, out_dir = sys.argv[1:4]
    limit = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    os.makedirs(out_dir, exist_ok=True)
    if target != "wgsl":
        return
    texts = list(conformance_cases(shared)) + list(spec_examples(shared))
    if 0 < limit < len(texts):
        texts = [texts[i * len(texts) // limit] for i in range(limit)]
    texts += list(deep_inputs())
    count = 0
    for text in texts:
        write(out_dir, text)
        count += 1
    print(f"{count} seeds in {out_dir}")


if __name__ == "__main__":
    main()
