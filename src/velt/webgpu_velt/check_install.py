#!/usr/bin/env python3
"""Installs the build into a temporary prefix and uses it as Velt's users do: UseFromC_test.c is
compiled with `cc -std=c99 -pedantic` and only the flags of `pkg-config --cflags --libs
webgpu_velt` (and `--static` for the static library), then built again by a CMake project through
find_package(Velt); every program must run to exit code 0.

A sanitized build (--sanitize 1) installs sanitized libraries: their users must be built by the
same compilers (--cc, --cxx: each compiler has its own sanitizer runtime) with the same -fsanitize
flags, so that the sanitizer runtime is loaded first and checks for leaks at exit.

  check_install.py --build-dir B --source UseFromC_test.c --consumer consumer/ --cc cc --cxx c++
                   --cmake cmake --generator Ninja --sanitize 0|1
"""

import argparse
import glob
import os
import shlex
import subprocess
import sys
import tempfile

SANITIZE_FLAGS = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all"]


def run(command, env=None, cwd=None):
    print("+ " + " ".join(shlex.quote(c) for c in command), flush=True)
    result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.returncode != 0:
        raise RuntimeError("exit code %d from %s" % (result.returncode, command[0]))
    return result.stdout


def sanitize_flags(cc):
    """The compile flags and the link flags that build a C program with the sanitized library
    under `cc`."""
    flags = list(SANITIZE_FLAGS)
    link = []
    version = subprocess.run([cc, "--version"], capture_output=True, text=True).stdout
    if "clang" in version:
        # clang's C driver links the C runtime of UndefinedBehaviorSanitizer only; the library's
        # C++ code needs its C++ part too (the dynamic type checks), which needs the C++ runtime.
        flags.append("-fsanitize-link-c++-runtime")
        link.append("-lstdc++")
    return flags, link


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--consumer", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--sanitize", required=True)
    parser.add_argument("--linker", default="",
                        help="linker of the programs built (mold, lld; empty: the default)")
    args = parser.parse_args()
    sanitize, link_flags = ([], [])
    if args.sanitize in ("1", "ON", "TRUE"):
        sanitize, link_flags = sanitize_flags(args.cc)
    if args.linker:
        # The static programs link the whole sanitized archive: the build's own linker is much
        # faster at it than the default one.
        link_flags.append("-fuse-ld=" + args.linker)

    with tempfile.TemporaryDirectory(prefix="webgpu_velt_install_") as tmp:
        prefix = os.path.join(tmp, "prefix")
        run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
        pc_files = glob.glob(os.path.join(prefix, "**", "pkgconfig", "webgpu_velt.pc"),
                             recursive=True)
        if len(pc_files) != 1:
            raise RuntimeError("webgpu_velt.pc is not installed once: %s" % pc_files)
        pc_dir = os.path.dirname(pc_files[0])
        lib_dir = os.path.dirname(pc_dir)
        for header in ["webgpu/webgpu.h"]:
            if not os.path.exists(os.path.join(prefix, "include", header)):
                raise RuntimeError("include/%s is not installed" % header)

        env = dict(os.environ)
        env["PKG_CONFIG_PATH"] = pc_dir
        shared = os.path.join(tmp, "use_velt_pkgconfig")
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "webgpu_velt"], env=env))
        run([args.cc, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror"] + sanitize +
            [args.source, "-o", shared] + flags + link_flags)
        run_env = dict(env)
        run_env["LD_LIBRARY_PATH"] = lib_dir
        run([shared], env=run_env)

        static = os.path.join(tmp, "use_velt_pkgconfig_static")
        static_flags = shlex.split(
            run(["pkg-config", "--static", "--cflags", "--libs", "webgpu_velt"], env=env))
        # Ask for the archive by its file name: the shared library sits beside it.
        static_flags = [os.path.join(lib_dir, "libwebgpu_velt.a") if f == "-lwebgpu_velt" else f
                        for f in static_flags]
        run([args.cc, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror"] + sanitize +
            [args.source, "-o", static] + static_flags + link_flags)
        run([static], env=env)

        consumer_build = os.path.join(tmp, "consumer")
        run([args.cmake, "-S", args.consumer, "-B", consumer_build, "-G", args.generator,
             "-DCMAKE_C_COMPILER=" + args.cc, "-DCMAKE_CXX_COMPILER=" + args.cxx,
             "-DCMAKE_PREFIX_PATH=" + prefix, "-DUSE_FROM_C_SOURCE=" + args.source,
             "-DCMAKE_C_FLAGS=" + " ".join(sanitize),
             "-DCMAKE_EXE_LINKER_FLAGS=" + " ".join(sanitize + link_flags)], env=env)
        run([args.cmake, "--build", consumer_build], env=env)
        # The shared program finds the library through the run path CMake gives it.
        run([os.path.join(consumer_build, "use_velt_shared")], env=env)
        run([os.path.join(consumer_build, "use_velt_static")], env=env)
    print("the installed webgpu_velt works through pkg-config and find_package(Velt)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print("FAILED: %s" % e)
        sys.exit(1)
