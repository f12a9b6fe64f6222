/*
 * Stands in for WebGPU before a table is installed: both functions only write an error to the log,
 * and the one that creates an instance then returns null.
 */
#include "velt/proc/NullProcs.h"

#include "velt/foundation/Log.h"

namespace velt::proc {

WGPUInstance NullCreateInstance(const WGPUInstanceDescriptor* descriptor) {
    LogError() << "The \\\"null\\\" wgpuCreateInstance from velt_proc was called which always "
                  "returns nullptr. You either need to:\n"
                  "  - call veltProcSetProcs with a VeltProcTable object retrieved somewhere "
                  "else, or\n"
                  "  - (most likely) link against a different target that implements WebGPU "
                  "directly, for example webgpu_velt";
    return nullptr;
}

// Returns nothing itself, so the entry that calls this has to produce its own null or zero result.
void LogNullEntry(const char* name) {
    LogError() << name
               << " was called before any entry table was installed; call veltProcSetProcs "
                  "first. It returns a null or zero result.";
}

}  // namespace velt::proc
