// Keeps every shared library a test binary opens mapped until the process exits.
//
// The Vulkan loader unloads its driver and layers when the last instance goes. A driver that keeps
// a pointer to its own allocations in its data (lavapipe does, on some hosts) then leaves blocks
// that no scanned memory reaches, allocated from frames of a module that no longer has a name: the
// leak checker reports them, and its suppressions by library name cannot match them. With the
// libraries kept mapped, their data is scanned and their frames are named. Linked, and exported,
// into the test binaries and the benchmarks' smoke runs only (cmake/Velt.cmake), so that the
// libraries they open at run time call this dlclose instead of the C library's.
extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    (void)handle;
    return 0;
}
