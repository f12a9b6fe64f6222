// Velt's native entry table, its name map and the lookup behind wgpuGetProcAddress.
#ifndef VELT_NATIVE_PROCTABLE_H_
#define VELT_NATIVE_PROCTABLE_H_

#include <cstddef>
#include <cstdint>

#include "webgpu/webgpu.h"

namespace velt::native {

// One row of the name map: a method entry's proc and its name (not NUL-terminated for lookup
// purposes; `length` bytes are compared).
struct ProcEntry {
    WGPUProc proc;
    const char* name;
    uint64_t length;
};

inline constexpr size_t kProcMapSize = 241;

// The method entries (slots 12 to 252, no free function), sorted byte-wise by name.
extern const ProcEntry kProcMap[kProcMapSize];

// The native forwarders in slot order; constant for the whole process.
extern const VeltProcTable NativeProcTable;

// Returns &NativeProcTable, never null; hand it to veltProcSetProcs.
const VeltProcTable* GetProcs();

// The native proc named `procName`, or null: null data gives null whatever the length; a length
// of WGPU_STRLEN means the name ends at its NUL. The match is exact and case-sensitive. The free
// functions are found too, each as its table slot ("wgpuGetProcAddress" gives the slot that leads
// back here).
WGPUProc NativeGetProcAddress(WGPUStringView procName);

}  // namespace velt::native

#endif  // VELT_NATIVE_PROCTABLE_H_
