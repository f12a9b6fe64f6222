#!/usr/bin/env python3
"""Checks the sample's command line: help text, exit codes and error messages, its start-up: the
adapter line on the null and Vulkan backends, and its windows: the first window is configured at
400x400 and draws frames until VELT_SAMPLE_CLOSE_AFTER_FRAMES closes it, when the sample prints the
window's last title and exits 0. On the Vulkan backend (lavapipe) the run has the validation layers
on (VELT_SAMPLE_BACKEND_VALIDATION=1), nothing on standard error may be an Error line or a
validation message, and the screenshot of the window the sample writes
(VELT_SAMPLE_SCREENSHOT) must show the triangle (checked by velt_sample_image_check).

The start-up cases need a display for GLFW: run the checker under xvfb-run when there is none.

With --wine it checks the Windows build's sample instead (scripts/test-windows runs it under its
Wine prefix and display, with Wine 10's Direct3D DLLs, in a Wine virtual desktop): on the
Direct3D 12 backend (vkd3d over lavapipe, Wine 10's dxgi) and on the Direct3D 11 backend (DXVK's
d3d11 and dxgi: Wine 10's d3d11 lacks ID3D11Device3, which the backend needs) the adapter line
and the window's format, present mode and alpha mode (what the system's runtimes report, asked
by velt_sample_runtime_query.exe: on the Direct3D backends the surface's capabilities, judged by
the backend's runtime), the window closed after its frames, exit code 0 within the
time limit, no Error line on standard error, and the screenshot of the window (taken from the
screen by the Windows build) showing the triangle, checked by the Windows build of
velt_sample_image_check, on both Direct3D backends. The Vulkan backend is checked the same way,
through Wine's vulkan-1.dll and the host's lavapipe.

Usage: check_command_line.py <path to the sample binary> <path to velt_sample_image_check>
       check_command_line.py --wine <wine64> <path to velt_sample.exe> \
           <path to velt_sample_image_check.exe> <path to velt_sample_runtime_query.exe>
"""

import os
import re
import subprocess
import sys
import tempfile

# The option list the sample's --help prints: the text `scripts/run --help` shows too when the
# sample is not built.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "options.txt"),
          encoding="utf-8") as options_file:
    HELP_LIST = options_file.read()


NULL_ADAPTER_LINE = 'Using adapter "Null backend" on BackendType::Null.\n'
# The null backend offers BGRA8Unorm, Fifo and Opaque; the window is 400x400.
NULL_WINDOW_LINE = 'Closed window "0 (RenderAttachment 400x400 BGRA8Unorm Fifo Opaque )"\n'
NULL_RUN = NULL_ADAPTER_LINE + NULL_WINDOW_LINE
# Any adapter, or one of the Vulkan backend (lavapipe here), whatever its name.
ANY_ADAPTER_LINE = re.compile(r'Using adapter ".*" on BackendType::\w+\.\n(Closed window ".*"\n)?')
# lavapipe under Xvfb lists B8G8R8A8_SRGB, IMMEDIATE and OPAQUE first.
VULKAN_RUN = re.compile(r'Using adapter ".*" on BackendType::Vulkan\.\n'
                        r'Closed window "0 \(RenderAttachment 400x400 BGRA8UnormSrgb Immediate '
                        r'Opaque \)"\n')


class CleanStderr:
    """Standard error without Error lines and without validation messages (the driver may print
    its own notes)."""

    pattern = re.compile(r"^Error|VUID|[Vv]alidation")

    def problems(self, text):
        bad = [line for line in text.splitlines() if self.pattern.search(line)]
        return ["stderr has %r" % line for line in bad[:5]]


def cases(binary):
    help_text = "Usage: " + binary + " <options>\n\noptions\n" + HELP_LIST
    # (name, arguments, exit code, standard output, standard error); None
    # leaves a stream unchecked.
    return [
        # Without --backend every backend may serve. The Vulkan driver may print its own
        # notes on standard error.
        ("NoArguments", [], 0, ANY_ADAPTER_LINE, None),
        ("NullBackend", ["--backend", "null"], 0, NULL_RUN, ""),
        ("Help", ["--help"], 0, help_text, ""),
        ("HelpShort", ["-h"], 0, help_text, ""),
        ("HelpWithValidOptions", ["-b", "null", "-e", "a,b", "--help"], 0, help_text, ""),
        ("UnknownPlainWord", ["foo"], 1, "", 'Unknown option "foo"\n'),
        ("BackendWithoutValue", ["--backend"], 1, "",
         'Failure while parsing "backend": expected a value\n'),
        ("HelpWithInvalidBackend", ["--help", "--backend", "nope"], 1, "",
         'Failure while parsing "backend": unknown value "nope". Expected one of d3d11, d3d12, '
         "metal, null, opengl, opengles, vulkan.\n"),
        ("NullBackendWithToggles", ["--backend=null", "-e", "a,,b", "-d", "c"], 0, NULL_RUN, ""),
        # The triangle on lavapipe, with the validation layers on and a screenshot to compare.
        ("VulkanBackend", ["-b", "vulkan"], 0, VULKAN_RUN, CleanStderr()),
        # No Direct3D backend exists on this platform: no adapter, exit code 1.
        ("BackendWithoutAdapter", ["-b", "d3d12"], 1, "",
         "Error: Failed to get an adapter: No supported adapters\n"),
    ]


# The Windows build under Wine: each case's adapter line and the window's first format, present
# mode and alpha mode are what the system's runtimes report under the case's DLL overrides, asked
# by velt_sample_runtime_query.exe in the case's backend's mode: the adapter DXGI enumerates first
# (vkd3d's and DXVK's name lavapipe's device as wined3d's Vulkan renderer and Vulkan do) or
# Vulkan's first physical device, asked without Velt; the first of what Vulkan's surface of a
# Win32 window offers, asked without Velt; and on a Direct3D backend the first of what a Win32
# window's surface offers through wgpuSurfaceGetCapabilities (the Direct3D backends' own list),
# whose format that backend's runtime must make a swap chain of the window in.


def expected_wine_run(wine, query, backend, overrides):
    """The sample's standard output on `backend` ("D3D12", "D3D11" or "Vulkan"), from the runtime
    query under the case's overrides: (the text, None) or (None, why the query failed)."""
    env = dict(os.environ)
    env["WINEDLLOVERRIDES"] = ";".join(
        part for part in (os.environ.get("WINEDLLOVERRIDES", ""), overrides) if part)
    mode = backend.lower()
    try:
        run = subprocess.run([wine, query, mode], capture_output=True, text=True, timeout=60,
                             env=env, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, "the runtime query (%s) did not exit within 60 s" % mode
    answers = {}
    for line in run.stdout.replace("\r\n", "\n").splitlines():
        key, _, value = line.partition(" ")
        answers[key] = value
    if run.returncode != 0 or "adapter" not in answers or "surface" not in answers:
        return None, "the runtime query (%s) failed, exit code %d: %r" % (
            mode, run.returncode, (run.stdout + run.stderr)[-500:])
    return ('Using adapter "%s" on BackendType::%s.\n'
            'Closed window "0 (RenderAttachment 400x400 %s )"\n' % (answers["adapter"], backend,
                                                                     answers["surface"])), None


# Why the Vulkan case is skipped in a build without the SPIR-V validator (the stage says so through
# VELT_WINE_SPIRV_VALIDATION=0): the backend hands no SPIR-V to the driver unvalidated, its own
# shaders included, so the triangle's pipeline cannot be made there.
NO_SPIRV_VALIDATOR = "the build has no SPIR-V validator (SPIRV-Tools), so no Vulkan pipeline"


def windows_cases():
    """(name, arguments, exit code, the backend's name in the adapter line, the DLL overrides of
    the d3d11 and dxgi runtimes)."""
    return [
        ("D3D12Backend", ["--backend", "d3d12"], 0, "D3D12", "d3d11,dxgi=b"),
        ("D3D11Backend", ["--backend", "d3d11"], 0, "D3D11", "d3d11,dxgi=n"),
        ("VulkanBackend", ["--backend", "vulkan"], 0, "Vulkan", "d3d11,dxgi=b"),
    ]


def run_wine_case(wine, binary, image_check, name, args, want_code, want_out, overrides):
    """Runs one case once: (its problems, its standard error)."""
    env = dict(os.environ)
    # More frames than natively: the virtual desktop's first frames may show nothing yet.
    env["VELT_SAMPLE_CLOSE_AFTER_FRAMES"] = "10"
    screenshot = "sample-%s.ppm" % name
    if os.path.exists(screenshot):
        os.remove(screenshot)
    env["VELT_SAMPLE_SCREENSHOT"] = screenshot
    env["WINEDLLOVERRIDES"] = ";".join(
        part for part in (os.environ.get("WINEDLLOVERRIDES", ""), overrides) if part)
    problems = []
    try:
        run = subprocess.run([wine, binary] + args, capture_output=True, text=True,
                             timeout=120, env=env, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return ["no exit within 120 s"], ""
    # Wine's own output ends its lines with CR LF.
    stdout = run.stdout.replace("\r\n", "\n")
    stderr = run.stderr.replace("\r\n", "\n")
    if run.returncode != want_code:
        problems.append("exit code %d, expected %d" % (run.returncode, want_code))
    if stdout != want_out:
        problems.append("stdout %r, expected %r" % (stdout, want_out))
    problems += CleanStderr().problems(stderr)
    if problems:
        return problems, stderr
    check = subprocess.run([wine, image_check, screenshot], capture_output=True,
                           text=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
    if check.returncode != 0:
        return ["screenshot: " + check.stderr.replace("\r\n", "\n").strip()], stderr
    return [], stderr


def main_wine(wine, binary, image_check, query):
    """Runs in the current folder, where the screenshots are left (Wine reads relative paths as
    they are)."""
    passed = 0
    failed = 0
    skipped = 0
    for name, args, want_code, backend, overrides in windows_cases():
        if name == "VulkanBackend" and os.environ.get("VELT_WINE_SPIRV_VALIDATION") == "0":
            skipped += 1
            print("skip %s: %s" % (name, NO_SPIRV_VALIDATOR))
            continue
        want_out, why = expected_wine_run(wine, query, backend, overrides)
        if want_out is None:
            failed += 1
            print("FAIL %s: %s" % (name, why))
            continue
        problems, stderr = run_wine_case(wine, binary, image_check, name, args, want_code,
                                         want_out, overrides)
        screenshot = "sample-%s.ppm" % name
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
            if stderr:
                print("  stderr: %r" % stderr[-2000:])
        else:
            passed += 1
            print("ok   %s (the triangle in %s)" % (name, screenshot))
    print("%d passed, %d failed%s" % (passed, failed,
                                      ", %d skipped" % skipped if skipped else ""))
    return 1 if failed else 0


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--wine":
        return main_wine(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    if len(sys.argv) != 3:
        print("usage: check_command_line.py <sample binary> <image check binary>",
              file=sys.stderr)
        return 2
    binary = sys.argv[1]
    image_check = sys.argv[2]
    screenshot_dir = tempfile.TemporaryDirectory()
    passed = 0
    failed = 0
    for name, args, want_code, want_out, want_err in cases(binary):
        # The Vulkan backend runs on lavapipe, the software driver, whatever the machine has.
        env = dict(os.environ)
        env.setdefault("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
        env["VELT_SAMPLE_CLOSE_AFTER_FRAMES"] = "3"
        screenshot = None
        if "vulkan" in args:
            env["VELT_SAMPLE_BACKEND_VALIDATION"] = "1"
            screenshot = os.path.join(screenshot_dir.name, name + ".ppm")
            env["VELT_SAMPLE_SCREENSHOT"] = screenshot
        if "vulkan" in args or not args:
            # lavapipe's draw path keeps two small blocks the driver never frees; once the loader
            # has unloaded the driver, LeakSanitizer reports them from an unknown module, with no
            # frame a suppression could name. Velt's own leaks on Vulkan are checked by
            # velt_native_vulkan_tests, which keeps the driver loaded.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        # Under the full parallel test run the X server has been seen to refuse a connection
        # now and then ("Failed to open display"); such a run is tried again, up to three times.
        for _ in range(3):
            run = subprocess.run([binary] + args, capture_output=True, text=True, timeout=60,
                                 env=env)
            if "Failed to open display" not in run.stderr:
                break
        problems = []
        if run.returncode != want_code:
            problems.append("exit code %d, expected %d" % (run.returncode, want_code))
        if isinstance(want_out, re.Pattern):
            if not want_out.fullmatch(run.stdout):
                problems.append("stdout %r, expected a match of %r" % (run.stdout, want_out.pattern))
        elif want_out is not None and run.stdout != want_out:
            problems.append("stdout %r, expected %r" % (run.stdout, want_out))
        if isinstance(want_err, CleanStderr):
            problems += want_err.problems(run.stderr)
        elif isinstance(want_err, re.Pattern):
            if not want_err.search(run.stderr):
                problems.append("stderr %r, expected a match of %r" % (run.stderr, want_err.pattern))
        elif want_err is not None and run.stderr != want_err:
            problems.append("stderr %r, expected %r" % (run.stderr, want_err))
        if screenshot is not None and not problems:
            check = subprocess.run([image_check, screenshot], capture_output=True, text=True)
            if check.returncode != 0:
                problems.append("screenshot: " + check.stderr.strip())
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
            if run.stderr:
                print("  stderr: %r" % run.stderr[-2000:])
        else:
            passed += 1
            print("ok   %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
