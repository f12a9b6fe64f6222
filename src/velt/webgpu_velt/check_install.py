#!/usr/bin/env python3
"""Installs the build into a temporary prefix and uses it as Velt's users do: UseFromC_test.c is
compiled with `cc -std=c99 -pedantic` and only the flags of `pkg-config --cflags --libs
webgpu_velt` (run with LD_LIBRARY_PATH naming the prefix's lib folder) and of `pkg-config --cflags
--libs webgpu_velt_static`, then built again by a CMake project through find_package(Velt); every
program must run to exit code 0, and the static ones must need exactly the C and C++ runtimes
(`readelf -d`: no libwebgpu_velt.so, no Abseil) and run without LD_LIBRARY_PATH. A plugin
(--module-source) is linked into a shared module with `pkg-config --cflags --libs
webgpu_velt_module` and through the CMake project: it must export only its own symbols and the
wgpu* functions, none of them STB_GNU_UNIQUE. No installed file
may hold the path of the source tree (--source-root) or of the build folder. InitMacros_test.c
(--init-source), with a file written from the installed header that initializes every structure
from its WGPU_*_INIT macro, is built as C99 and as C++ with every warning an error and runs on the
null backend and on Vulkan.

A sanitized build (--sanitize 1) installs sanitized libraries: their users must be built by the
same compilers (--cc, --cxx: each compiler has its own sanitizer runtime) with the same -fsanitize
flags, so that the sanitizer runtime is loaded first and checks for leaks at exit.

  check_install.py --build-dir B --source-root S --source UseFromC_test.c --consumer consumer/
                   --cc cc --cxx c++
                   --cmake cmake --generator Ninja --sanitize 0|1

With --wine the build is the Windows build (scripts/test-windows runs this): the tree is installed
into WORK/prefix (--work-dir, kept for its logs), its layout and webgpu_velt.dll's export and import
tables are checked (check_exports.py), no installed file may hold the source tree's or the build
folder's path, and the program, compiled by the mingw-w64 --cc against
the prefix alone (through pkg-config, then through find_package(Velt)) and linked once with the
import library and once with the static library, runs under Wine on each Direct3D and Vulkan
backend as the README says: from a folder that holds beside it the --beside files (the tests'
d3dcompiler_47.dll) and, for a program linked through the import library, the prefix's
webgpu_velt.dll; nothing of Velt's is on Wine's search path. InitMacros_test.c is built as C (run
the same way) and compiled as C++. Each of those is one test: "ok NAME" or "FAIL NAME: ...", then
"N passed, N failed, N skipped" last, as the stage counts them.

  check_install.py --wine WINE --build-dir B --source-root S --source UseFromC_test.c
                   --consumer consumer/
                   --cc x86_64-w64-mingw32-gcc --cxx x86_64-w64-mingw32-g++ --cmake cmake
                   --generator Ninja --linker lld --work-dir W --objdump OBJDUMP
                   --system-dir WINEPREFIX/drive_c/windows/system32 --beside FILE...
"""

import argparse
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import check_exports

SANITIZE_FLAGS = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all"]


def run(command, env=None, cwd=None, quiet=False):
    """Runs @p command and returns its output; @p quiet leaves its output out of the log."""
    print("+ " + " ".join(shlex.quote(c) for c in command), flush=True)
    result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)
    if not quiet or result.returncode != 0:
        sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.returncode != 0:
        raise RuntimeError("exit code %d from %s" % (result.returncode, command[0]))
    return result.stdout


# The warnings every program is built with.
WARNING_FLAGS = ["-pedantic", "-Wall", "-Wextra", "-Werror"]
# The languages InitMacros_test.c is built as: C99, and C++11, the first C++ the macros serve.
INIT_LANGUAGES = [("c", ["-std=c99"]), ("c++", ["-x", "c++", "-std=c++11"])]


def write_every_init(header, path):
    """Writes InitEveryStructure: each structure of the installed header initialized from its
    WGPU_*_INIT macro and assigned from it again, so that every macro compiles where the program
    is built. A structure without a macro fails here."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    structures = [name for name in re.findall(r"^(?:typedef )?struct (WGPU\w+) \{", text, re.M)
                  if name != "WGPUChainedStruct"]
    macros = {}
    for macro, type_name in re.findall(r"^#define (WGPU_\w+_INIT) \w+\((WGPU\w+),", text, re.M):
        macros[type_name] = macro
    missing = [name for name in structures if name not in macros]
    if missing or not structures:
        raise RuntimeError("structures without an initializer macro: %s" % " ".join(missing))
    lines = ["/* Written by check_install.py from the installed webgpu/webgpu.h. */",
             "#include <webgpu/webgpu.h>", "", "size_t InitEveryStructure(void);", "",
             "size_t InitEveryStructure(void) {", "    size_t count = 0;"]
    for name in structures:
        lines += ["    {",
                  "        %s value = %s;" % (name, macros[name]),
                  "        value = %s;" % macros[name],
                  "        (void)value;",
                  "        ++count;",
                  "    }"]
    lines += ["    return count;", "}", ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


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


# The backends the Windows programs run on (the program's arguments: Direct3D 11 asked for at the
# Core and the Compatibility feature level in one run), with the DLL overrides of the d3d11 and
# dxgi runtimes each needs under Wine: Direct3D 12 on Wine's own dxgi, Direct3D 11 on DXVK's d3d11
# and dxgi (Wine's d3d11 lacks ID3D11Device3), Vulkan through Wine's vulkan-1.dll.
WINDOWS_BACKENDS = [("d3d12", ["d3d12"], "d3d11,dxgi=b"),
                    ("d3d11", ["d3d11", "d3d11-compatibility"], "d3d11,dxgi=n"),
                    ("vulkan", ["vulkan"], "d3d11,dxgi=b")]

# The installed files a Windows user links and loads.
WINDOWS_LAYOUT = ["bin/webgpu_velt.dll", "lib/libwebgpu_velt.dll.a", "lib/libwebgpu_velt.a",
                  "include/webgpu/webgpu.h", "lib/pkgconfig/webgpu_velt.pc",
                  "lib/cmake/Velt/VeltConfig.cmake"]

# The collect2 of a mingw-w64 GCC whose -fuse-ld=lld would be ignored (cmake/BuildSpeed.cmake).
LLD_COLLECT2 = """#!/usr/bin/env bash
args=()
for arg in "$@"; do
  case "$arg" in
    -fuse-ld=*) ;;
    *) args+=("$arg") ;;
  esac
done
exec ld.lld "${args[@]}"
"""


class Results:
    """The Windows run's tests, counted as the stage counts them."""

    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def test(self, name, body):
        """Runs body(); a RuntimeError it raises fails the test. Returns whether it passed."""
        try:
            body()
        except RuntimeError as e:
            self.failed += 1
            print("FAIL %s: %s" % (name, e), flush=True)
            return False
        self.passed += 1
        print("ok   %s" % name, flush=True)
        return True

    def skip(self, name, reason):
        self.skipped += 1
        print("skip %s: %s" % (name, reason), flush=True)


def main_windows(args):
    results = Results()
    work = os.path.abspath(args.work_dir)
    prefix = os.path.join(work, "prefix")
    programs = os.path.join(work, "programs")
    for folder in (prefix, programs):
        shutil.rmtree(folder, ignore_errors=True)
    # A folder for the programs linked through webgpu_velt.dll, which gets the DLL beside them,
    # and one for the static ones, which must need no DLL of ours.
    shared_programs = os.path.join(programs, "shared")
    static_programs = os.path.join(programs, "static")
    os.makedirs(shared_programs)
    os.makedirs(static_programs)
    linker_flags = []
    if args.linker == "lld":
        # The static program links all of Velt: lld takes seconds where GNU ld takes minutes.
        driver = os.path.join(work, "lld-driver")
        os.makedirs(driver, exist_ok=True)
        with open(os.path.join(driver, "collect2"), "w") as f:
            f.write(LLD_COLLECT2)
        os.chmod(os.path.join(driver, "collect2"), 0o755)
        linker_flags = ["-B" + driver + "/"]
    for name in args.beside:
        shutil.copy(name, shared_programs)
        shutil.copy(name, static_programs)

    def install():
        run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
        missing = [f for f in WINDOWS_LAYOUT if not os.path.isfile(os.path.join(prefix, f))]
        if missing:
            raise RuntimeError("not installed: %s" % " ".join(missing))
        shutil.copy(os.path.join(prefix, "bin", "webgpu_velt.dll"), shared_programs)

    if not results.test("install", install):
        return results

    def exports():
        command = ["--library", os.path.join(prefix, "bin", "webgpu_velt.dll"),
                   "--header", os.path.join(prefix, "include", "webgpu", "webgpu.h"),
                   "--objdump", args.objdump]
        if args.system_dir:
            command += ["--system-dir", args.system_dir]
        print("+ check_exports.py " + " ".join(command), flush=True)
        saved = sys.argv
        sys.argv = ["check_exports.py"] + command
        try:
            rc = check_exports.main()
        finally:
            sys.argv = saved
        sys.stdout.flush()
        if rc != 0:
            raise RuntimeError("webgpu_velt.dll's tables are not as they should be")

    results.test("exports", exports)
    results.test("no build paths", lambda: check_no_build_paths(prefix, build_paths(args)))

    env = dict(os.environ)
    # Only the installed .pc file, none of the build machine's.
    env["PKG_CONFIG_LIBDIR"] = os.path.join(prefix, "lib", "pkgconfig")
    env.pop("PKG_CONFIG_PATH", None)
    c_flags = ["-std=c99"] + WARNING_FLAGS

    def imports_of(program):
        return [name.lower() for name in check_exports.pe_tables(program, args.objdump)[1]]

    def build_pkgconfig_shared():
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "webgpu_velt"], env=env))
        program = os.path.join(shared_programs, "use_velt_pkgconfig.exe")
        run([args.cc] + c_flags + [args.source, "-o", program] + flags, env=env)
        if "webgpu_velt.dll" not in imports_of(program):
            raise RuntimeError("%s does not import webgpu_velt.dll" % program)
        return program

    def build_pkgconfig_static():
        # -static: the linker takes libwebgpu_velt.a rather than the import library beside it.
        flags = shlex.split(run(["pkg-config", "--static", "--cflags", "--libs", "webgpu_velt"],
                                env=env))
        program = os.path.join(static_programs, "use_velt_pkgconfig_static.exe")
        run([args.cc] + c_flags + [args.source, "-o", program, "-static"] + flags + linker_flags,
            env=env)
        if "webgpu_velt.dll" in imports_of(program):
            raise RuntimeError("%s imports webgpu_velt.dll" % program)
        return program

    def build_cmake():
        consumer_build = os.path.join(work, "consumer")
        shutil.rmtree(consumer_build, ignore_errors=True)
        run([args.cmake, "-S", args.consumer, "-B", consumer_build, "-G", args.generator,
             "-DCMAKE_SYSTEM_NAME=Windows", "-DCMAKE_C_COMPILER=" + args.cc,
             "-DCMAKE_CXX_COMPILER=" + args.cxx, "-DCMAKE_PREFIX_PATH=" + prefix,
             "-DUSE_FROM_C_SOURCE=" + args.source,
             "-DCMAKE_EXE_LINKER_FLAGS=" + " ".join(linker_flags)], env=env)
        run([args.cmake, "--build", consumer_build], env=env)
        built = []
        for name, folder in (("use_velt_shared", shared_programs),
                             ("use_velt_static", static_programs)):
            program = os.path.join(folder, "cmake_%s.exe" % name)
            shutil.copy(os.path.join(consumer_build, name + ".exe"), program)
            built.append(program)
        if "webgpu_velt.dll" not in imports_of(built[0]):
            raise RuntimeError("%s does not import webgpu_velt.dll" % built[0])
        if "webgpu_velt.dll" in imports_of(built[1]):
            raise RuntimeError("%s imports webgpu_velt.dll" % built[1])
        return built

    built = {}
    for name, build in (("pkgconfig-shared", build_pkgconfig_shared),
                        ("pkgconfig-static", build_pkgconfig_static)):
        def build_one(name=name, build=build):
            built[name] = build()
        results.test("build " + name, build_one)

    def build_both():
        built["cmake-shared"], built["cmake-static"] = build_cmake()

    results.test("build cmake-shared+static", build_both)

    # InitMacros_test.c: as C, linked through the import library and run on each backend; as
    # C++, compiled (a linked C++ program would need MinGW's C++ runtime DLLs beside it).
    every_init = os.path.join(work, "init_every_structure.c")

    def build_init_macros():
        write_every_init(os.path.join(prefix, "include", "webgpu", "webgpu.h"), every_init)
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "webgpu_velt"], env=env))
        for language, language_flags in INIT_LANGUAGES:
            if language == "c":
                program = os.path.join(shared_programs, "init_macros.exe")
                run([args.cc] + language_flags + WARNING_FLAGS +
                    [args.init_source, every_init, "-x", "none", "-o", program] + flags, env=env)
                built["init-macros"] = program
            else:
                cflags = shlex.split(run(["pkg-config", "--cflags", "webgpu_velt"], env=env))
                for source in (args.init_source, every_init):
                    run([args.cxx] + language_flags + WARNING_FLAGS + cflags +
                        ["-c", source, "-o", os.path.join(work, os.path.basename(source) + ".o")],
                        env=env)

    results.test("build init-macros (C, C++)", build_init_macros)

    for name in ("pkgconfig-shared", "pkgconfig-static", "cmake-shared", "cmake-static",
                 "init-macros"):
        for backend, arguments, overrides in WINDOWS_BACKENDS:
            test = "%s on %s" % (name, backend)
            if name not in built:
                results.skip(test, "the program was not built")
                continue
            if backend == "vulkan" and os.environ.get("VELT_WINE_SPIRV_VALIDATION") == "0":
                results.skip(test, "the build has no SPIR-V validator (SPIRV-Tools), so no "
                             "Vulkan pipeline")
                continue
            results.test(test, lambda program=built[name], arguments=arguments,
                         overrides=overrides: run_wine(args.wine, program, arguments, overrides))
    return results


def run_wine(wine, program, arguments, overrides):
    env = dict(os.environ)
    env["WINEDLLOVERRIDES"] = ";".join(
        part for part in (os.environ.get("WINEDLLOVERRIDES", ""), overrides) if part)
    # Only what is beside the program: Wine's own search path holds nothing of Velt's.
    env.pop("WINEPATH", None)
    command = [wine, program] + arguments
    print("+ " + " ".join(shlex.quote(c) for c in command), flush=True)
    try:
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=180,
                                stdin=subprocess.DEVNULL, cwd=os.path.dirname(program))
    except subprocess.TimeoutExpired:
        raise RuntimeError("no exit within 180 s")
    out = result.stdout.replace("\r\n", "\n")
    sys.stdout.write(out)
    sys.stdout.write(result.stderr.replace("\r\n", "\n")[-3000:])
    last = out.strip().splitlines()[-1:] or [""]
    if result.returncode != 0 or not last[0].endswith(" 0 failed"):
        raise RuntimeError("exit code %d, last line %r" % (result.returncode, last[0]))


def build_paths(args):
    """The folders the build was made in, as bytes: its source tree, its build folder and the
    --machine-path folders, each as given and with its links resolved."""
    paths = set()
    for folder in [args.source_root, args.build_dir] + args.machine_path:
        if folder:
            for form in (os.path.abspath(folder), os.path.realpath(folder)):
                paths.add(form.rstrip("/").encode())
    return sorted(paths)


# The sections of an ELF object or archive that name source files in a sanitized build: the
# debug information.
DEBUG_SECTIONS = [".debug_info", ".debug_str", ".debug_line", ".debug_line_str"]


def debug_strings(path):
    """The strings of @p path's debug sections (each member's, for an archive), as bytes."""
    command = ["readelf", "-W"]
    for section in DEBUG_SECTIONS:
        command += ["-p", section]
    # readelf warns of each section a member lacks; the strings are what it prints, under headers
    # naming the file as it was given (hence its name alone, from its folder).
    return subprocess.run(command + [os.path.basename(path)], capture_output=True,
                          cwd=os.path.dirname(path) or ".").stdout


def check_no_build_paths(prefix, paths, debug_only=False):
    """Fails when an installed file under @p prefix holds one of @p paths: the libraries, archives
    and DLLs name their sources relative to the source tree. With @p debug_only the libraries'
    debug information is checked rather than their every byte: a sanitized build's libraries
    name their files, as the compiler was given them, in the sanitizers' own data too (clang 14's
    AddressSanitizer module names and UndefinedBehaviorSanitizer check sites, which no prefix map
    reaches)."""
    found = []
    for folder, _, files in os.walk(prefix):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            if debug_only and (data.startswith(b"\x7fELF") or data.startswith(b"!<arch>\n")):
                data = debug_strings(path)
            for build_path in paths:
                count = data.count(build_path)
                if count:
                    found.append("%s holds %s %d times" % (os.path.relpath(path, prefix),
                                                          build_path.decode(), count))
    if found:
        raise RuntimeError("installed files hold the build's paths: " + "; ".join(found))
    print("no installed file holds %s%s" % (" or ".join(p.decode() for p in paths),
                                           " in its debug information" if debug_only else ""),
          flush=True)


# What a program linked with libwebgpu_velt.a needs at run time: the C runtime (glibc's libc and
# libm) and the C++ runtime (libstdc++ and the unwinder it calls, libgcc_s), nothing else. Abseil
# and SPIRV-Tools are linked from their archives, and the Vulkan loader is opened with dlopen.
# glibc's dynamic loader is named too when the program calls one of its functions
# (__tls_get_addr, for the thread-local variables of position-independent code).
STATIC_PROGRAM_NEEDED = ["libc.so.6", "libgcc_s.so.1", "libm.so.6", "libstdc++.so.6"]


def dynamic_symbols(path, defined):
    """The names of @p path's dynamic symbols that it defines (or, with defined false, needs)."""
    names = set()
    for line in run(["nm", "-D", "--defined-only" if defined else "--undefined-only",
                     path], quiet=True).splitlines():
        fields = line.split()
        if fields:
            names.add(fields[-1].split("@")[0])
    return names


def expected_needed(program):
    """STATIC_PROGRAM_NEEDED, with the program's interpreter when it calls the interpreter's own
    functions."""
    expected = list(STATIC_PROGRAM_NEEDED)
    headers = run(["readelf", "-l", program], quiet=True)
    interpreter = re.search(r"Requesting program interpreter: ([^\]]+)\]", headers)
    if interpreter:
        loader = os.path.realpath(interpreter.group(1))
        if dynamic_symbols(program, False) & dynamic_symbols(loader, True):
            expected.append(os.path.basename(interpreter.group(1)))
    return sorted(expected)


def check_static(program, env):
    """Checks that @p program needs exactly the C and C++ runtimes (no libwebgpu_velt.so, no
    Abseil), then runs it without LD_LIBRARY_PATH (from another folder: nothing beside it is found
    either)."""
    needed = [line.split("[", 1)[1].rstrip("]")
              for line in run(["readelf", "-d", program]).splitlines()
              if "(NEEDED)" in line and "[" in line]
    expected = expected_needed(program)
    if sorted(needed) != expected:
        raise RuntimeError("%s needs %s, not exactly %s" % (program, " ".join(needed),
                                                            " ".join(expected)))
    print("%s needs exactly %s" % (os.path.basename(program), " ".join(expected)), flush=True)
    run_env = dict(env)
    run_env.pop("LD_LIBRARY_PATH", None)
    run([program], env=run_env, cwd="/")


def check_module(module, own):
    """Checks that the shared module @p module, made of libwebgpu_velt.a, defines as dynamic
    symbols only the wgpu* functions and @p own (its own), and none with an STB_GNU_UNIQUE binding
    (which would keep it loaded after its dlclose)."""
    defined = dynamic_symbols(module, True)
    others = sorted(name for name in defined if not name.startswith("wgpu") and name not in own)
    if others:
        raise RuntimeError("%s exports %d symbols besides its own and the wgpu* ones: %s" %
                           (module, len(others), " ".join(others[:10])))
    if not any(name.startswith("wgpu") for name in defined):
        raise RuntimeError("%s exports no wgpu* function" % module)
    unique = [line for line in run(["readelf", "--dyn-syms", "-W", module], quiet=True).splitlines()
              if " UNIQUE " in line]
    if unique:
        raise RuntimeError("%s holds %d STB_GNU_UNIQUE symbols: %s" %
                           (module, len(unique), unique[0].split()[-1]))
    print("%s exports its own symbols and the wgpu* functions only" % os.path.basename(module),
          flush=True)


MODULE_OWN_SYMBOLS = {"veltUnloadModuleCreateInstance"}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--source-root",
                        help="the source tree the build was made from: no installed file may "
                        "hold its path, nor the build folder's")
    parser.add_argument("--init-source",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "InitMacros_test.c"),
                        help="InitMacros_test.c (default: the one beside this script)")
    parser.add_argument("--machine-path", action="append", default=[],
                        help="another folder of the building machine (the dependencies it built) "
                        "that no installed file may hold")
    parser.add_argument("--module-source",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "UnloadModule_test.c"),
                        help="the plugin linked into a shared module with libwebgpu_velt.a "
                        "(default: UnloadModule_test.c beside this script)")
    parser.add_argument("--consumer", required=True)
    parser.add_argument("--sanitizer-support", nargs="*", default=[],
                        help="C++ sources linked into the sanitized programs that run on Vulkan: "
                        "the test binaries' dlclose and leak suppressions")
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--sanitize", required=True)
    parser.add_argument("--linker", default="",
                        help="linker of the programs built (mold, lld; empty: the default)")
    parser.add_argument("--wine", help="Windows build: run the programs with this Wine")
    parser.add_argument("--work-dir", help="Windows build: where the prefix and programs go")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--system-dir", help="Windows build: the clean system folder the DLL's "
                        "imports must all be in")
    parser.add_argument("--beside", nargs="*", default=[],
                        help="Windows build: files copied beside the programs")
    args = parser.parse_args()
    if args.wine:
        results = main_windows(args)
        print("%d passed, %d failed, %d skipped" % (results.passed, results.failed,
                                                     results.skipped))
        return 1 if results.failed else 0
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
        check_no_build_paths(prefix, build_paths(args), debug_only=bool(sanitize))

        env = dict(os.environ)
        env["PKG_CONFIG_PATH"] = pc_dir
        shared = os.path.join(tmp, "use_velt_pkgconfig")
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "webgpu_velt"], env=env))
        run([args.cc, "-std=c99"] + WARNING_FLAGS + sanitize +
            [args.source, "-o", shared] + flags + link_flags)
        run_env = dict(env)
        run_env["LD_LIBRARY_PATH"] = lib_dir
        run([shared], env=run_env)

        # The README's static line: its own package, which names the archive itself.
        static = os.path.join(tmp, "use_velt_pkgconfig_static")
        static_flags = shlex.split(
            run(["pkg-config", "--cflags", "--libs", "webgpu_velt_static"], env=env))
        run([args.cc, "-std=c99"] + WARNING_FLAGS + sanitize +
            [args.source, "-o", static] + static_flags + link_flags)
        check_static(static, env)

        # A plugin made of the archive through its own package.
        module = os.path.join(tmp, "libuse_velt_module.so")
        module_flags = shlex.split(
            run(["pkg-config", "--cflags", "--libs", "webgpu_velt_module"], env=env))
        run([args.cc, "-std=c99", "-shared", "-fPIC"] + WARNING_FLAGS + sanitize +
            [args.module_source, "-o", module] + module_flags + link_flags)
        check_module(module, MODULE_OWN_SYMBOLS)

        consumer_build = os.path.join(tmp, "consumer")
        run([args.cmake, "-S", args.consumer, "-B", consumer_build, "-G", args.generator,
             "-DCMAKE_C_COMPILER=" + args.cc, "-DCMAKE_CXX_COMPILER=" + args.cxx,
             "-DCMAKE_PREFIX_PATH=" + prefix, "-DUSE_FROM_C_SOURCE=" + args.source,
             "-DMODULE_SOURCE=" + args.module_source,
             "-DCMAKE_C_FLAGS=" + " ".join(sanitize),
             "-DCMAKE_EXE_LINKER_FLAGS=" + " ".join(sanitize + link_flags),
             "-DCMAKE_MODULE_LINKER_FLAGS=" + " ".join(sanitize + link_flags)], env=env)
        run([args.cmake, "--build", consumer_build], env=env)
        # The shared program finds the library through the run path CMake gives it.
        run([os.path.join(consumer_build, "use_velt_shared")], env=env)
        check_static(os.path.join(consumer_build, "use_velt_static"), env)
        check_module(os.path.join(consumer_build, "libuse_velt_module.so"), MODULE_OWN_SYMBOLS)

        every_init = os.path.join(tmp, "init_every_structure.c")
        write_every_init(os.path.join(prefix, "include", "webgpu", "webgpu.h"), every_init)
        linker = ["-fuse-ld=" + args.linker] if args.linker else []
        support = []
        if sanitize and args.sanitizer_support:
            # What the Vulkan test binaries link too: a dlclose that keeps the driver and layers
            # mapped, so that the leak checker scans their data, and the suppressions of what
            # they leak themselves.
            for source in args.sanitizer_support:
                support.append(os.path.join(tmp, os.path.basename(source) + ".o"))
                run([args.cxx, "-c", source, "-o", support[-1]])
            support.append("-Wl,--export-dynamic-symbol=dlclose")
        for language, language_flags in INIT_LANGUAGES:
            compiler = args.cc if language == "c" else args.cxx
            compile_flags, compile_link = sanitize_flags(compiler) if sanitize else ([], [])
            program = os.path.join(tmp, "init_macros_" + language.replace("+", "x"))
            # "-x none" after the sources: the flags that follow name no source.
            run([compiler] + language_flags + WARNING_FLAGS + compile_flags +
                [args.init_source, every_init, "-x", "none", "-o", program] + support +
                flags + compile_link + linker)
            run([program, "null", "vulkan"], env=run_env)
    print("the installed webgpu_velt works through pkg-config and find_package(Velt)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print("FAILED: %s" % e)
        sys.exit(1)
