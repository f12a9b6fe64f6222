#!/usr/bin/env python3
"""Checks the sample's command line: help text, exit codes and error messages, its start-up: the
adapter line on the null and Vulkan backends, and its windows: on the null backend the first
window is configured at 400x400 and draws frames until VELT_SAMPLE_CLOSE_AFTER_FRAMES closes it,
when the sample prints the window's last title and exits 0; an adapter that offers nothing to
present with skips the window with an Error line.

The start-up cases need a display for GLFW: run the checker under xvfb-run when there is none.

Usage: check_command_line.py <path to the sample binary>
"""

import os
import re
import subprocess
import sys

HELP_LIST = (
    "--backend <d3d11|d3d12|metal|null|opengl|opengles|vulkan>"
    "  The backend to get an adapter from\n"
    "-b  alias for --backend\n"
    "--disable-toggles <comma separated list>  Toggles to disable in Velt\n"
    "-d  alias for --disable-toggles\n"
    "--enable-toggles <comma separated list>  Toggles to enable in Velt\n"
    "-e  alias for --enable-toggles\n"
    "--help  Shows the help\n"
    "-h  alias for --help\n"
)


NULL_ADAPTER_LINE = 'Using adapter "Null backend" on BackendType::Null.\n'
# The null backend offers BGRA8Unorm, Fifo and Opaque; the window is 400x400.
NULL_WINDOW_LINE = 'Closed window "0 (RenderAttachment 400x400 BGRA8Unorm Fifo Opaque )"\n'
NULL_RUN = NULL_ADAPTER_LINE + NULL_WINDOW_LINE
SKIPPED_WINDOW = re.compile(
    r"Error: The surface offers no format, present mode or alpha mode for this adapter; the "
    r"window is closed\.\n")
# Any adapter, or one of the Vulkan backend (lavapipe here), whatever its name.
ANY_ADAPTER_LINE = re.compile(r'Using adapter ".*" on BackendType::\w+\.\n(Closed window ".*"\n)?')
VULKAN_ADAPTER_LINE = re.compile(r'Using adapter ".*" on BackendType::Vulkan\.\n')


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
        # Velt's Vulkan backend does not present yet: the window is skipped and the sample ends.
        ("VulkanBackend", ["-b", "vulkan"], 0, VULKAN_ADAPTER_LINE, SKIPPED_WINDOW),
        # No Direct3D backend exists on this platform: no adapter, exit code 1.
        ("BackendWithoutAdapter", ["-b", "d3d12"], 1, "",
         "Error: Failed to get an adapter: No supported adapters\n"),
    ]


def main():
    if len(sys.argv) != 2:
        print("usage: check_command_line.py <sample binary>", file=sys.stderr)
        return 2
    binary = sys.argv[1]
    passed = 0
    failed = 0
    for name, args, want_code, want_out, want_err in cases(binary):
        # The Vulkan backend runs on lavapipe, the software driver, whatever the machine has.
        env = dict(os.environ)
        env.setdefault("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
        env["VELT_SAMPLE_CLOSE_AFTER_FRAMES"] = "3"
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
        if isinstance(want_err, re.Pattern):
            if not want_err.search(run.stderr):
                problems.append("stderr %r, expected a match of %r" % (run.stderr, want_err.pattern))
        elif want_err is not None and run.stderr != want_err:
            problems.append("stderr %r, expected %r" % (run.stderr, want_err))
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
