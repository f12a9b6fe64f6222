#!/usr/bin/env python3
"""Generates the C interface of Velt from its API description (src/velt/api/webgpu.json).

Outputs, under --output-dir:
  webgpu/webgpu.h                          the public C header (C99 and C++)
  webgpu/webgpu_enums.h                    the wgpu:: enum classes used inside Velt
  velt/proc/velt_proc_autogen.cc           the C layer: one wgpu* function per entry, the tables
  velt/native/ProcForwarders_autogen.h     the native forwarders, templated over their Api
  velt/native/NativeEntries_autogen.{h,cc} NativeEntry<kId>::Call of every served entry
  velt/native/ProcTable_autogen.cc         NativeProcTable and the sorted name map kProcMap
  velt/webgpu_velt/WebGPUVelt_autogen.cc   libwebgpu_velt's wgpu* functions, calling the forwarders
  velt/native/ApiStructs_autogen.h         the API structures' names in velt::native
  velt/native/EnumNames_autogen.{h,cc}     value names of the formatted enums and flag bits
  velt/native/EnumFormat_autogen.{h,cc}    message formatters of those enums and flag sets
  velt/native/ValidationUtils_autogen.{h,cc}  the enum and flag-set validators
  velt/native/ChainUtils_autogen.{h,cc}    chained-structure tables and unpacking entry points

Standard library only; the output depends only on the description and this script.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from webgpu_model import load_model  # noqa: E402
import webgpu_c  # noqa: E402
import webgpu_native  # noqa: E402
import webgpu_native_utils  # noqa: E402


def write_if_changed(path, text):
    """Rewrites the file only when its text changes, so unchanged outputs do not rebuild."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--description", required=True, help="the API description (JSON)")
    parser.add_argument("--output-dir", required=True, help="root of the generated files")
    parser.add_argument("--source-root", required=True,
                        help="repository root; the first output line names paths relative to it")
    args = parser.parse_args()

    model = load_model(args.description)
    rel_description = os.path.relpath(os.path.abspath(args.description), args.source_root)
    rel_script = os.path.relpath(os.path.abspath(__file__), args.source_root)
    banner = "generated from %s by %s; do not edit" % (rel_description, rel_script)

    outputs = {}
    outputs.update(webgpu_c.generate(model, banner))
    outputs.update(webgpu_native.generate(model, banner))
    outputs.update(webgpu_native_utils.generate(model, banner))
    for rel_path, text in sorted(outputs.items()):
        write_if_changed(os.path.join(args.output_dir, rel_path), text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
