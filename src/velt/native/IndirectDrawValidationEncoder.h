// The GPU validation of a render pass's indirect draws: a compute pre-pass
// reads each draw's parameters from the application's indirect buffer,
// checks them, and writes either a copy or zeros into the device's indirect
// scratch buffer, at which each draw's record is then pointed.
#ifndef VELT_NATIVE_INDIRECTDRAWVALIDATIONENCODER_H_
#define VELT_NATIVE_INDIRECTDRAWVALIDATIONENCODER_H_

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ErrorData.h"

namespace velt::native {

class CommandEncoder;
class ComputePipelineBase;
class DeviceBase;
class IndirectDrawMetadata;
class RenderPassResourceUsageTracker;

// The pass flags the validation shader reads (BatchInfo.flags and
// MultiDrawConstants.flags).
enum IndirectDrawValidationFlag : uint32_t {
    kIndirectFlagDuplicateBaseVertexInstance = 1,
    kIndirectFlagIndexedDraw = 2,
    kIndirectFlagValidationEnabled = 4,
    kIndirectFlagIndirectFirstInstanceEnabled = 8,
    kIndirectFlagUseFirstIndexToEmulateIndexBufferOffset = 16,
    kIndirectFlagIndirectDrawCountBuffer = 32,
};

// Invocations per workgroup of both validation entry points.
inline constexpr uint32_t kIndirectDrawValidationWorkgroupSize = 64;

// The constants of one multi-draw, written at offset 0 of the batch-data
// scratch buffer right before its pass (24 bytes, in the shader's order).
struct MultiDrawConstants {
    uint32_t maxDrawCount;
    uint32_t indirectOffsetInElements;
    uint32_t drawCountOffsetInElements;
    uint32_t numIndexBufferElementsLow;
    uint32_t numIndexBufferElementsHigh;
    uint32_t flags;
};

// The WGSL of both validation entry points ("validate_single_draw" and
// "validate_multi_draw"), for tests that compile it themselves.
const char* GetIndirectDrawValidationShaderSource();

// The workgroup grid of a multi-draw validation of `maxDrawCount` slots: one
// dimension while the workgroup count fits in `maxWorkgroupsPerDimension`,
// else rows of that many workgroups (the shader numbers draws row by row).
struct MultiDrawDispatchSize {
    uint32_t x;
    uint32_t y;
};
MultiDrawDispatchSize GetMultiDrawValidationDispatchSize(uint32_t maxDrawCount,
                                                         uint32_t maxWorkgroupsPerDimension);

// The two validation pipelines, made on first use (with the shared module)
// and kept in the device's internal pipeline store; a failure is returned
// and no pipeline is kept. Called with the device lock held.
ResultOrError<Ref<ComputePipelineBase>> GetOrCreateSingleDrawValidationPipeline(DeviceBase* device);
ResultOrError<Ref<ComputePipelineBase>> GetOrCreateMultiDrawValidationPipeline(DeviceBase* device);

// Records, through `commandEncoder`, the validation passes of the pass whose
// usage is `usageTracker` and whose indirect draws are `indirectDrawMetadata`,
// and points every registered draw record (and every validated multi-draw)
// at its checked parameters in the device's indirect scratch buffer. Called
// when the render pass ends, with the device lock held; the caller puts the
// recorded commands ahead of the pass's. Returns the device-lost error, an
// internal error when a pass has more draws than one storage binding of
// parameters holds, or the errors of buffer, pipeline and bind group
// creation; draw records not yet pointed keep an empty indirect buffer.
MaybeError EncodeIndirectDrawValidationCommands(DeviceBase* device,
                                                CommandEncoder* commandEncoder,
                                                RenderPassResourceUsageTracker* usageTracker,
                                                IndirectDrawMetadata* indirectDrawMetadata);

}  // namespace velt::native

#endif  // VELT_NATIVE_INDIRECTDRAWVALIDATIONENCODER_H_
