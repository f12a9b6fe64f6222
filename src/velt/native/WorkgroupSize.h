// The checks of a compute entry point's workgroup size and workgroup storage
// against the device's compute limits, run once override constants have
// fixed the size.
#ifndef VELT_NATIVE_WORKGROUPSIZE_H_
#define VELT_NATIVE_WORKGROUPSIZE_H_

#include <cstdint>

#include "velt/native/ErrorData.h"
#include "velt/native/Limits.h"

namespace lumo {
class Program;
}  // namespace lumo

namespace velt::native {

struct WorkgroupSize {
    uint32_t x = 1;
    uint32_t y = 1;
    uint32_t z = 1;
};

// Each dimension at least 1 and within its limit, the invocation count
// (computed in 64 bits) and the workgroup storage within their limits, and
// with a subgroup matrix x a multiple of `maxSubgroupSize`. A
// `maxSubgroupSize` of 0 (an adapter that reports no subgroup sizes) puts no
// constraint on x. `adapterLimits` only choose whether the messages end with
// the hint that the adapter allows more. Returns the size on success.
ResultOrError<WorkgroupSize> ValidateComputeStageWorkgroupSize(
    uint32_t x,
    uint32_t y,
    uint32_t z,
    uint64_t workgroupStorageSize,
    bool usesSubgroupMatrix,
    uint32_t maxSubgroupSize,
    const WorkgroupLimits& limits,
    const WorkgroupLimits& adapterLimits);

// The same checks on compute entry point `entryPointName` of `program`, whose
// workgroup size must be constant by now (overrides substituted); a size that
// is not, or a missing entry point, is an internal error.
ResultOrError<WorkgroupSize> ValidateComputeStageWorkgroupSize(
    const lumo::Program& program,
    const char* entryPointName,
    bool usesSubgroupMatrix,
    uint32_t maxSubgroupSize,
    const WorkgroupLimits& limits,
    const WorkgroupLimits& adapterLimits);

}  // namespace velt::native

#endif  // VELT_NATIVE_WORKGROUPSIZE_H_
