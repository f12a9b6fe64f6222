#!/usr/bin/env python3
"""Checks webgpu_velt's exports: the shared library defines exactly the wgpu* functions that
webgpu/webgpu.h declares, so no C++ symbol (Velt's, Abseil's or the C++ runtime's) leaks. Reads
the dynamic symbol table of libwebgpu_velt.so, or the export table of webgpu_velt.dll; of a DLL
it also checks that every DLL it imports is one of the system's (--system-dir, a clean Windows
system folder), so that it loads with nothing installed beside it.

  check_exports.py --library libwebgpu_velt.so --header webgpu/webgpu.h
  check_exports.py --library webgpu_velt.dll --header webgpu/webgpu.h --objdump OBJDUMP
                   --system-dir C:/windows/system32
  check_exports.py --header webgpu/webgpu.h --write-def webgpu_velt.def --library-name NAME
      writes the module-definition file that makes the DLL export those functions
"""

import argparse
import os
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


def pe_tables(library, objdump):
    """The names a PE file exports and the DLLs it imports, from `objdump -p`."""
    out = subprocess.run([objdump, "-p", library], check=True, capture_output=True,
                         text=True).stdout
    exports = set()
    imports = []
    in_names = False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            match = re.match(r"^\s+\[\s*\d+\]\s+(\S+)\s*$", line)
            if match:
                exports.add(match.group(1))
                continue
            in_names = False
        match = re.match(r"^\s+DLL Name:\s+(\S+)\s*$", line)
        if match:
            imports.append(match.group(1))
    return exports, imports


def is_pe(library):
    with open(library, "rb") as f:
        return f.read(2) == b"MZ"


def write_def(declared, path, library_name):
    text = "LIBRARY %s\nEXPORTS\n" % library_name + "".join(
        "    %s\n" % name for name in sorted(declared))
    # Written only when it changes, so that the library is not linked again for nothing.
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library")
    parser.add_argument("--header", required=True)
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump",
                        help="the objdump that reads a DLL's tables")
    parser.add_argument("--system-dir",
                        help="a DLL's imports must all be files of this folder")
    parser.add_argument("--write-def")
    parser.add_argument("--library-name", default="webgpu_velt.dll")
    args = parser.parse_args()

    declared = declared_functions(args.header)
    failures = []
    if len(declared) < 200:
        failures.append("only %d functions found in %s" % (len(declared), args.header))
    if args.write_def:
        if failures:
            print(failures[0])
            return 1
        write_def(declared, args.write_def, args.library_name)
        return 0
    if not args.library:
        parser.error("--library or --write-def is required")

    if is_pe(args.library):
        exports, imports = pe_tables(args.library, args.objdump)
        symbols = {name: "T" for name in exports}
        if args.system_dir:
            present = {name.lower() for name in os.listdir(args.system_dir)}
            for name in imports:
                if name.lower() not in present:
                    failures.append("imports %s, which %s does not hold" % (name, args.system_dir))
        print("imports: %s" % " ".join(imports))
    else:
        symbols = defined_dynamic_symbols(args.library)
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
