// Workgroup size and workgroup storage limits of compute entry points.
#include "velt/native/WorkgroupSize.h"

#include <string>

#include "absl/strings/str_format.h"
#include "lumo/lang/wgsl/inspector/inspector.h"
#include "velt/native/Error.h"

namespace velt::native {

namespace {

// " This adapter supports a higher ..." when the adapter's own value of the
// limit allows `value`, else nothing.
std::string IncreaseLimitHint(const char* limitName, uint32_t adapterValue, uint64_t value) {
    // Equality still earns the hint, since an adapter value equal to `value` could be requested
    // and would then admit it. Above it no device limit can help, so the empty string leaves the
    // error message ending at its own full stop.
    if (value > adapterValue) {
        return {};
    }
    // The leading space is needed because callers append this text through a %s placed directly
    // after the full stop of their message.
    return absl::StrFormat(
        " This adapter supports a higher %s of %u, which can be specified in requiredLimits when "
        "calling requestDevice(). Limits differ by hardware, so always check the adapter limits "
        "prior to requesting a higher limit.",
        limitName, adapterValue);
}

}  // namespace

// The checks run in a fixed order and the first failure is the one reported, so a size that breaks
// several rules gets a single message. The order also matters for correctness: the invocation
// count below divides by z, which relies on the zero check having passed.
ResultOrError<WorkgroupSize> ValidateComputeStageWorkgroupSize(
    uint32_t x,
    uint32_t y,
    uint32_t z,
    uint64_t workgroupStorageSize,
    bool usesSubgroupMatrix,
    uint32_t maxSubgroupSize,
    const WorkgroupLimits& limits,
    const WorkgroupLimits& adapterLimits) {
    VELT_INVALID_IF(x < 1 || y < 1 || z < 1,
                    "Entry-point uses workgroup_size(%u, %u, %u) that are below the minimum "
                    "allowed (1, 1, 1).",
                    x, y, z);

    // Each limit is inclusive, so x equal to maxComputeWorkgroupSizeX passes.
    if (x > limits.maxComputeWorkgroupSizeX || y > limits.maxComputeWorkgroupSizeY ||
        z > limits.maxComputeWorkgroupSizeZ) {
        std::string hint;
        // The hint is given only when the adapter admits all three dimensions together. With
        // adapter limits (1024, 1024, 64), a size of (512, 1, 128) gets none: x would fit after
        // raising the limit, but z would still fail.
        if (x <= adapterLimits.maxComputeWorkgroupSizeX &&
            y <= adapterLimits.maxComputeWorkgroupSizeY &&
            z <= adapterLimits.maxComputeWorkgroupSizeZ) {
            hint = absl::StrFormat(
                " This adapter supports higher maxComputeWorkgroupSizeX of %u, "
                "maxComputeWorkgroupSizeY of %u, and maxComputeWorkgroupSizeZ of %u, which can be "
                "specified in requiredLimits when calling requestDevice(). Limits differ by "
                "hardware, so always check the adapter limits prior to requesting a higher limit.",
                adapterLimits.maxComputeWorkgroupSizeX, adapterLimits.maxComputeWorkgroupSizeY,
                adapterLimits.maxComputeWorkgroupSizeZ);
        }
        return VELT_VALIDATION_ERROR(
            "Entry-point uses workgroup_size(%u, %u, %u) that exceeds the maximum allowed (%u, "
            "%u, %u).%s",
            x, y, z, limits.maxComputeWorkgroupSizeX, limits.maxComputeWorkgroupSizeY,
            limits.maxComputeWorkgroupSizeZ, hint);
    }

    // Two 32-bit factors fit in 64 bits; the third can only wrap a product
    // that is over any limit already, so it saturates.
    const uint64_t xy = uint64_t{x} * y;
    // Dividing first detects the wrap without causing it. For 0x80000000 * 0x80000000 * 4, xy is
    // 2^62 and UINT64_MAX / 4 is 2^62 - 1, so the count becomes UINT64_MAX. A plain product would
    // be 2^64, which wraps to 0 and would pass the limit.
    const uint64_t invocations = xy > UINT64_MAX / z ? UINT64_MAX : xy * z;
    const uint64_t maxInvocations = limits.maxComputeInvocationsPerWorkgroup;
    // Dimensions that are each within their limit can still fail here: 16 * 16 * 2 gives 512
    // invocations against a limit of 256.
    VELT_INVALID_IF(
        invocations > maxInvocations,
        "The total number of workgroup invocations (%u) exceeds the maximum allowed "
        "(%u).%s",
        invocations, maxInvocations,
        IncreaseLimitHint("maxComputeInvocationsPerWorkgroup",
                          adapterLimits.maxComputeInvocationsPerWorkgroup, invocations));

    // Storage exactly at the limit is accepted: with 16384 bytes allowed, 16384 passes and 16388
    // fails.
    VELT_INVALID_IF(
        workgroupStorageSize > limits.maxComputeWorkgroupStorageSize,
        "The total use of workgroup storage (%u bytes) is larger than the maximum "
        "allowed (%u bytes).%s",
        workgroupStorageSize, limits.maxComputeWorkgroupStorageSize,
        IncreaseLimitHint("maxComputeWorkgroupStorageSize",
                          adapterLimits.maxComputeWorkgroupStorageSize, workgroupStorageSize));

    // An adapter without subgroups reports a maximum subgroup size of 0; a
    // multiple of 0 means nothing, so there is nothing to check then.
    VELT_INVALID_IF(usesSubgroupMatrix && maxSubgroupSize != 0 && x % maxSubgroupSize != 0,
                    "The x-dimension of workgroup_size (%u) must be a multiple of the device "
                    "maxSubgroupSize (%u) when the shader uses a subgroup matrix",
                    x, maxSubgroupSize);
    // The size is handed back unchanged; nothing is clamped or rounded to make it fit.
    return WorkgroupSize{x, y, z};
}

// Reads the size and storage use from the program by reflection, then leaves the limit checks to
// the overload above, so both entry points give the same messages.
ResultOrError<WorkgroupSize> ValidateComputeStageWorkgroupSize(
    const lumo::Program& program,
    const char* entryPointName,
    bool usesSubgroupMatrix,
    uint32_t maxSubgroupSize,
    const WorkgroupLimits& limits,
    const WorkgroupLimits& adapterLimits) {
    lumo::inspector::Inspector inspector(program);
    lumo::inspector::EntryPoint entryPoint = inspector.GetEntryPoint(entryPointName);
    // The inspector reports a failed lookup through its own error state, so that is tested before
    // a field of `entryPoint` is used.
    if (inspector.HasError()) {
        return VELT_INTERNAL_ERROR("Reflecting entry point %s failed: %s", entryPointName,
                                   inspector.Error());
    }
    // The size is an optional, and the call below dereferences it without a further test, so an
    // empty one has to return here.
    if (!entryPoint.workgroup_size.has_value()) {
        return VELT_INTERNAL_ERROR("The workgroup size of entry point %s is not constant.",
                                   entryPointName);
    }
    return ValidateComputeStageWorkgroupSize(
        entryPoint.workgroup_size->x, entryPoint.workgroup_size->y, entryPoint.workgroup_size->z,
        entryPoint.workgroup_storage_size, usesSubgroupMatrix, maxSubgroupSize, limits,
        adapterLimits);
}

}  // namespace velt::native
