/* A plugin made from libwebgpu_velt.a as a user makes one (`cc -shared plugin.c libwebgpu_velt.a`
 * and the libraries and options of the static package): webgpu_velt_unload_tests opens it, takes
 * the wgpu* functions it exports with dlsym, uses and unloads it. Its dynamic symbol table must
 * hold its own function and the wgpu* ones only. */
#include <webgpu/webgpu.h>

/* The plugin's own function: its wgpuCreateInstance, as its own code finds it at run time (its
 * own definition, or another copy of Velt that the lookup order put before it). */
WGPUProcCreateInstance veltUnloadModuleCreateInstance(void) {
    return &wgpuCreateInstance;
}
