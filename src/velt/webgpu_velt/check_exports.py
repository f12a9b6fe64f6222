#!/usr/bin/env python3
"""Checks libwebgpu_velt's dynamic symbol table: it defines exactly the wgpu* functions that
webgpu/webgpu.h declares, so no C++ symbol (Velt's, Abseil's or the C++ runtime's) leaks.

  check_exports.py --library libwebgpu_velt.so --header webgpu/webgpu.h
"""

import argparse
import re
import subprocess
import sys


def declared_functions(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    return set(re.findall(r"^WGPU_EXPORT [^(]*?\b(wgpu\w+)\(", text, re.MULTILINE))


def defined_dynamic_symbols(library):
    # Defined symbols of the dynamic symbol table only, with their version suffix removed.
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 3:
            symbols[fields[2].split("@")[0]] = fields[1]
    return symbols


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", required=True)
    parser.add_argument("--header", required=True)
    args = parser.parse_args()

    declared = declared_functions(args.header)
    symbols = defined_dynamic_symbols(args.library)
    failures = []
    if len(declared) < 200:
        failures.append("only %d functions found in %s" % (len(declared), args.header))
    for name in sorted(set(symbols) - declared):
        failures.append("exported but not a declared wgpu function: %s (%s)"
                        % (name, symbols[name]))
    for name in sorted(declared - set(symbols)):
        failures.append("declared but not exported: %s" % name)
    for name in sorted(declared & set(symbols)):
        if symbols[name] != "T":
            failures.append("%s is exported as '%s', not as a function" % (name, symbols[name]))
    for failure in failures:
        print(failure)
    print("%d symbols exported, %d functions declared, %d problems"
          % (len(symbols), len(declared), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
