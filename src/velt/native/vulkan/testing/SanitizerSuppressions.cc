// The sanitizers' suppressions of the Vulkan test binaries (the whole set and
// scripts/test's ThreadSanitizer lane): what the system's driver and
// validation layer do wrong is not ours to find.

// The Khronos validation layer of the system (1.3.239) leaks the state it
// keeps for command buffers when their pool is destroyed; that is not ours
// to find. lavapipe (Mesa 22.3) leaks the shader variants it JIT-compiles
// with a dispatch's uniform values inlined, one per distinct set of values
// (the texture-to-buffer blit's packed shaders make them): the objects form
// a cycle no pointer of ours reaches, while the validation layer's object
// tracker sees every pipeline destroyed.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\nleak:libvulkan_lvp.so\n";
}

// The ThreadSanitizer run: lavapipe and the validation layer are not built
// with it, so it sees only their calls into the C library, and reported
// their own threads' mutex teardown (lavapipe's queue thread destroying a
// mutex its other thread had locked) as a race of ours. The Vulkan loader
// opens and closes its layers' libraries as instances come and go, and an
// instance may go on a pipeline's worker (the worker drops the last
// reference to its device) while a test makes the next one: the dynamic
// linker orders dlopen and dlclose with a lock of its own that
// ThreadSanitizer does not see, so its bookkeeping's allocations in
// _dl_close_worker looked unordered between the two threads.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libvulkan_lvp.so\ncalled_from_lib:libVkLayer_khronos_validation.so\n"
           "race:libvulkan_lvp.so\nrace:libVkLayer_khronos_validation.so\n"
           "race:_dl_close_worker\n";
}
