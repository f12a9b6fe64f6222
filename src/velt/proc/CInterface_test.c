/* The C interface used from C: webgpu/webgpu.h compiles as C99, tables install, and calls go
 * through the C layer to the installed entries. Prints one line per failure and, last,
 * "N passed, N failed". */
/* dup, dup2 and fileno, for capturing standard error. */
#define _POSIX_C_SOURCE 200809L

#include "webgpu/webgpu.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Defined by the C++ shim linked into this test. */
const VeltProcTable* veltTestNativeProcs(void);

static int gPassed = 0;
static int gFailed = 0;

/* A failure is counted and printed but does not stop the run, so later checks still execute and
   main turns the totals into the exit status. */
static void Check(int condition, const char* what) {
    if (condition) {
        ++gPassed;
    } else {
        ++gFailed;
        printf("FAILED: %s\n", what);
    }
}

/* Standard error of the calls between BeginCapture and EndCapture, collected in `text`. */
static FILE* gCapture = NULL;
static int gSavedStderr = -1;

/* Redirects at descriptor level, so text written by the library is caught too. The flush comes
   first, so that output buffered earlier still goes to the real stderr. Captures cannot nest: the
   saved descriptor and the file are single globals. */
static void BeginCapture(void) {
    fflush(stderr);
    gCapture = tmpfile();
    gSavedStderr = dup(fileno(stderr));
    dup2(fileno(gCapture), fileno(stderr));
}

static void EndCapture(char* text, size_t size) {
    size_t length;
    /* Flushed while stderr still points at the file; buffered text would otherwise miss the
       capture. */
    fflush(stderr);
    dup2(gSavedStderr, fileno(stderr));
    close(gSavedStderr);
    /* The duplicated descriptor shares its file offset with gCapture, so after the writes it
       stands at the end of the text. */
    rewind(gCapture);
    /* Leaves one byte for the terminator: a 1024-byte buffer takes at most 1023 bytes, and longer
       output is cut. */
    length = fread(text, 1, size - 1, gCapture);
    text[length] = '\0';
    fclose(gCapture);
}

/* Compared byte for byte, including the literal backslash before each quote around null and the
   final newline. */
static const char kHelpText[] =
    "Error: The \\\"null\\\" wgpuCreateInstance from velt_proc was called which always returns "
    "nullptr. You either need to:\n"
    "  - call veltProcSetProcs with a VeltProcTable object retrieved somewhere else, or\n"
    "  - (most likely) link against a different target that implements WebGPU directly, for "
    "example webgpu_velt\n";

static int gAppCreateInstanceCalls = 0;
static WGPUInstance AppCreateInstance(WGPUInstanceDescriptor const* descriptor) {
    (void)descriptor;
    ++gAppCreateInstanceCalls;
    /* The counter's address serves as a recognisable non-null handle; the test only compares it
       and never passes it on for use. */
    return (WGPUInstance)(void*)&gAppCreateInstanceCalls;
}

/* Has to run before anything calls veltProcSetProcs, because the installed table outlasts each
   test function. */
static void TestBeforeInstallation(void) {
    char text[1024];
    WGPUInstance instance;
    BeginCapture();
    instance = wgpuCreateInstance(NULL);
    EndCapture(text, sizeof(text));
    Check(instance == NULL, "wgpuCreateInstance before installation returns null");
    Check(strcmp(text, kHelpText) == 0, "wgpuCreateInstance before installation logs the help");
}

static void TestApplicationTable(void) {
    VeltProcTable table;
    WGPUInstanceDescriptor descriptor;
    memset(&table, 0, sizeof(table));
    memset(&descriptor, 0, sizeof(descriptor));
    table.createInstance = AppCreateInstance;
    veltProcSetProcs(&table);
    /* Wiped after installation: a layer that kept the pointer would now find a null
       createInstance. */
    memset(&table, 0, sizeof(table));
    Check(wgpuCreateInstance(&descriptor) == (WGPUInstance)(void*)&gAppCreateInstanceCalls,
          "an application's table is installed by copy");
    Check(gAppCreateInstanceCalls == 1, "the application's wgpuCreateInstance ran once");
}

static void TestNativeTable(void) {
    const VeltProcTable* native = veltTestNativeProcs();
    WGPUInstanceDescriptor descriptor;
    WGPUInstance instance;
    WGPUStringView name;
    char text[1024];

    Check(native != NULL, "the native table exists");
    veltProcSetProcs(native);

    name.data = "wgpuGetProcAddress";
    name.length = WGPU_STRLEN;
    Check(wgpuGetProcAddress(name) == (WGPUProc)native->getProcAddress,
          "wgpuGetProcAddress finds itself through the C layer");
    name.data = "wgpuDeviceCreateCommandEncoder";
    name.length = 30;
    Check(wgpuGetProcAddress(name) == (WGPUProc)native->deviceCreateCommandEncoder,
          "wgpuGetProcAddress finds slot 82");
    /* The data still holds the full 30-character name, so a lookup that ignored the length would
       find the entry and fail this check. */
    name.length = 29;
    Check(wgpuGetProcAddress(name) == NULL, "a prefix is not found");

    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.capabilities.timedWaitAnyEnable = 1;
    descriptor.capabilities.timedWaitAnyMaxCount = 1;
    BeginCapture();
    instance = wgpuCreateInstance(&descriptor);
    EndCapture(text, sizeof(text));
    /* Only the absence of the help text is checked, since the native call may log something else
       or return null. */
    Check(strstr(text, "velt_proc was called") == NULL,
          "wgpuCreateInstance reaches the native table");
    /* Released while the native table is still installed, as TestRestore replaces it next. */
    if (instance != NULL) {
        wgpuInstanceRelease(instance);
    }
}

static void TestRestore(void) {
    char text[1024];
    WGPUInstance instance;
    veltProcSetProcs(NULL);
    BeginCapture();
    instance = wgpuCreateInstance(NULL);
    EndCapture(text, sizeof(text));
    Check(instance == NULL, "after veltProcSetProcs(NULL) wgpuCreateInstance returns null");
    Check(strcmp(text, kHelpText) == 0, "after veltProcSetProcs(NULL) the help is logged again");
}

int main(void) {
    TestBeforeInstallation();
    TestApplicationTable();
    TestNativeTable();
    TestRestore();
    printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
