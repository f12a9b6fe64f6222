// The validation pre-pass of a render pass's indirect draws.
#include "velt/native/IndirectDrawValidationEncoder.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePassEncoder.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/IndirectDrawMetadata.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Limits.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/PassResourceUsageTracker.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/StringViewUtils.h"

namespace velt::native {

namespace {

// The constants are uploaded byte for byte into the shader's MultiDrawConstants, six u32 fields of
// 4 bytes. The size check does not notice reordered fields, so the C++ and WGSL declarations must
// be changed together.
static_assert(sizeof(MultiDrawConstants) == 24, "the validation shader reads 24 bytes");

// An output record is the input record, preceded under duplication by the
// first vertex (or base vertex) and the first instance, which some backends
// read from there. A failed check zeroes the whole output record: a draw of
// 0 vertices, indices or instances draws nothing.
//
// The indexed range check: the bound index buffer holds
// numIndexBufferElements (64 bits, as high and low words); firstIndex and
// indexCount are u32, so their sum is below 2^33 and a high word of 2 or
// more always holds it. With a high word of 1, low - firstIndex in wrapping
// u32 arithmetic is the exact bound when it wraps (low < firstIndex), and the
// bound exceeds every u32 when it does not.
constexpr char kIndirectDrawValidationWgsl[] = R"(
const kWorkgroupSize = 64u;
const kNumDrawIndirectParams = 4u;
const kNumDrawIndexedIndirectParams = 5u;
const kIndexCountEntry = 0u;
const kFirstIndexEntry = 2u;

const kDuplicateBaseVertexInstance = 1u;
const kIndexedDraw = 2u;
const kValidationEnabled = 4u;
const kIndirectFirstInstanceEnabled = 8u;
const kUseFirstIndexToEmulateIndexBufferOffset = 16u;
const kIndirectDrawCountBuffer = 32u;

struct MultiDrawConstants {
  maxDrawCount : u32,
  indirectOffsetInElements : u32,
  drawCountOffsetInElements : u32,
  numIndexBufferElementsLow : u32,
  numIndexBufferElementsHigh : u32,
  flags : u32,
}

struct IndirectDraw {
  indirectOffset : u32,
  numIndexBufferElementsLow : u32,
  numIndexBufferElementsHigh : u32,
  indexOffsetAsNumElements : u32,
}

struct BatchInfo {
  numDraws : u32,
  flags : u32,
  draws : array<IndirectDraw>,
}

struct IndirectParams {
  data : array<u32>,
}

@group(0) @binding(0) var<storage, read> batch : BatchInfo;
@group(0) @binding(0) var<storage, read> drawConstants : MultiDrawConstants;
@group(0) @binding(1) var<storage, read> inputParams : IndirectParams;
@group(0) @binding(2) var<storage, read_write> outputParams : IndirectParams;
@group(0) @binding(3) var<storage, read> indirectDrawCount : IndirectParams;

fn numIndirectParamsPerDrawCallInput(flags : u32) -> u32 {
  if ((flags & kIndexedDraw) != 0u) {
    return kNumDrawIndexedIndirectParams;
  }
  return kNumDrawIndirectParams;
}

fn numIndirectParamsPerDrawCallOutput(flags : u32) -> u32 {
  var count = numIndirectParamsPerDrawCallInput(flags);
  if ((flags & kDuplicateBaseVertexInstance) != 0u) {
    count = count + 2u;
  }
  return count;
}

fn fail(drawIndex : u32, flags : u32) {
  let numParams = numIndirectParamsPerDrawCallOutput(flags);
  let index = drawIndex * numParams;
  for (var i = 0u; i < numParams; i = i + 1u) {
    outputParams.data[index + i] = 0u;
  }
}

fn copyParams(drawIndex : u32, inIndex : u32, flags : u32) -> u32 {
  let numInputParams = numIndirectParamsPerDrawCallInput(flags);
  var outIndex = drawIndex * numIndirectParamsPerDrawCallOutput(flags);
  if ((flags & kDuplicateBaseVertexInstance) != 0u) {
    outputParams.data[outIndex] = inputParams.data[inIndex + numInputParams - 2u];
    outputParams.data[outIndex + 1u] = inputParams.data[inIndex + numInputParams - 1u];
    outIndex = outIndex + 2u;
  }
  for (var i = 0u; i < numInputParams; i = i + 1u) {
    outputParams.data[outIndex + i] = inputParams.data[inIndex + i];
  }
  return outIndex;
}

fn set_pass_single(drawIndex : u32) {
  let flags = batch.flags;
  let inIndex = batch.draws[drawIndex].indirectOffset;
  let outIndex = copyParams(drawIndex, inIndex, flags);
  if ((flags & kUseFirstIndexToEmulateIndexBufferOffset) != 0u) {
    outputParams.data[outIndex + kFirstIndexEntry] =
        inputParams.data[inIndex + kFirstIndexEntry] +
        batch.draws[drawIndex].indexOffsetAsNumElements;
  }
}

fn set_pass_multi(drawIndex : u32) {
  let flags = drawConstants.flags;
  let inIndex = drawConstants.indirectOffsetInElements +
                drawIndex * numIndirectParamsPerDrawCallInput(flags);
  _ = copyParams(drawIndex, inIndex, flags);
}

// Whether an indexed draw's index range fits the bound index buffer.
fn indexRangeFits(firstIndex : u32, indexCount : u32, low : u32, high : u32) -> bool {
  if (high >= 2u) {
    return true;
  }
  if (high == 0u && low < firstIndex) {
    return false;
  }
  if (high == 1u && low >= firstIndex) {
    return true;
  }
  let maxIndexCount = low - firstIndex;
  return indexCount <= maxIndexCount;
}

@compute @workgroup_size(kWorkgroupSize, 1, 1)
fn validate_single_draw(@builtin(global_invocation_id) id : vec3u) {
  let drawIndex = id.x;
  if (drawIndex >= batch.numDraws) {
    return;
  }
  let flags = batch.flags;
  if ((flags & kValidationEnabled) == 0u) {
    set_pass_single(drawIndex);
    return;
  }
  let inIndex = batch.draws[drawIndex].indirectOffset;
  let numInputParams = numIndirectParamsPerDrawCallInput(flags);
  if ((flags & kIndirectFirstInstanceEnabled) == 0u) {
    let firstInstance = inputParams.data[inIndex + numInputParams - 1u];
    if (firstInstance != 0u) {
      fail(drawIndex, flags);
      return;
    }
  }
  if ((flags & kIndexedDraw) == 0u) {
    set_pass_single(drawIndex);
    return;
  }
  let firstIndex = inputParams.data[inIndex + kFirstIndexEntry];
  let indexCount = inputParams.data[inIndex + kIndexCountEntry];
  if (!indexRangeFits(firstIndex, indexCount, batch.draws[drawIndex].numIndexBufferElementsLow,
                      batch.draws[drawIndex].numIndexBufferElementsHigh)) {
    fail(drawIndex, flags);
    return;
  }
  set_pass_single(drawIndex);
}

// Draws are numbered row by row when the dispatch needs more workgroups
// than one dimension allows.
@compute @workgroup_size(kWorkgroupSize, 1, 1)
fn validate_multi_draw(@builtin(global_invocation_id) id : vec3u,
                       @builtin(num_workgroups) numWorkgroups : vec3u) {
  let drawIndex = id.x + id.y * numWorkgroups.x * kWorkgroupSize;
  let flags = drawConstants.flags;
  var drawCount = drawConstants.maxDrawCount;
  if ((flags & kIndirectDrawCountBuffer) != 0u) {
    drawCount = min(indirectDrawCount.data[drawConstants.drawCountOffsetInElements], drawCount);
  }
  if (drawIndex >= drawCount) {
    return;
  }
  if ((flags & kValidationEnabled) == 0u || (flags & kIndexedDraw) == 0u ||
      drawConstants.numIndexBufferElementsHigh >= 2u) {
    set_pass_multi(drawIndex);
    return;
  }
  let inIndex = drawConstants.indirectOffsetInElements +
                drawIndex * numIndirectParamsPerDrawCallInput(flags);
  let firstIndex = inputParams.data[inIndex + kFirstIndexEntry];
  let indexCount = inputParams.data[inIndex + kIndexCountEntry];
  if (!indexRangeFits(firstIndex, indexCount, drawConstants.numIndexBufferElementsLow,
                      drawConstants.numIndexBufferElementsHigh)) {
    fail(drawIndex, flags);
    return;
  }
  set_pass_multi(drawIndex);
}
)";

// Bytes of one draw's parameters in the application's buffer.
constexpr uint64_t kDrawIndirectParamsSize = 16;
// Five 32-bit words, against four for a non-indexed draw. The shader's
// kNumDrawIndexedIndirectParams must agree with this value, or its output would not line up with
// the offsets written into the commands.
constexpr uint64_t kDrawIndexedIndirectParamsSize = 20;
// The first vertex (or base vertex) and first instance put in front.
constexpr uint64_t kDuplicatedParamsSize = 8;
// BatchInfo: numDraws and flags, then one IndirectDraw per draw.
constexpr uint64_t kBatchInfoHeaderSize = 8;
// Four u32 fields, the stride of the shader's draws array. The header is 8 bytes, so draw i starts
// at 8 + 16 * i.
constexpr uint64_t kBatchInfoDrawSize = 16;

// Rounds up by division, so it also works for an alignment that is not a power of two, but the
// alignment must not be zero. With 256, 0 stays 0, 200 becomes 256 and 256 stays 256.
uint64_t AlignUpTo(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Bytes that one draw takes in the input, without the duplicated words, which exist in the output
// alone.
uint64_t ParamsSizeOf(IndirectDrawMetadata::DrawType type) {
    return type == IndirectDrawMetadata::DrawType::Indexed ? kDrawIndexedIndirectParamsSize
                                                           : kDrawIndirectParamsSize;
}

// Gives 16 or 20 bytes, or 24 or 28 with duplication. It must equal four times the shader's
// numIndirectParamsPerDrawCallOutput: the shader places record i at i times its word count, and
// the encoder points command i at i times this stride.
uint64_t OutputStrideOf(IndirectDrawMetadata::DrawType type, bool duplicate) {
    return ParamsSizeOf(type) + (duplicate ? kDuplicatedParamsSize : 0);
}

// One batch of single draws as it will be dispatched.
struct PlannedBatch {
    // Points into the metadata's batch list, so the metadata must not gain or lose draws until
    // encoding is done.
    const IndirectDrawMetadata::ValidationBatch* batch;
    // Where this batch's BatchInfo starts within its pass's upload. It is used as a binding
    // offset, so it has to be a multiple of the storage offset alignment.
    uint64_t dataOffset;
    // The batch's minOffset rounded down to the alignment. The draw offsets given to the shader
    // count from here, not from the start of the buffer.
    uint64_t inputOffset;
    uint64_t inputSize;
    // Start of the batch's slice in the output buffer shared by the whole render pass, aligned for
    // the same reason as dataOffset.
    uint64_t outputOffset;
    uint64_t outputSize;
};

// One compute pass: batches of one indirect buffer, draw type and
// duplication setting, whose BatchInfos share one upload.
struct PlannedPass {
    // Not an owning pointer. The metadata entry's reference keeps the buffer alive, even after the
    // draw commands have been pointed at the output buffer.
    BufferBase* indirectBuffer;
    IndirectDrawMetadata::DrawType drawType;
    // Shared by all batches of the pass and copied into each BatchInfo header, since the shader
    // reads the flags from there.
    uint32_t flags;
    // End of the last BatchInfo without trailing padding. Adding a batch first rounds this up to
    // the alignment.
    uint64_t batchDataSize;
    std::vector<PlannedBatch> batches;
};

// The caller must make sure that offset + 4 lies within the vector, as nothing is checked here.
// memcpy puts no alignment demand on the byte storage.
void StoreWord(std::vector<uint8_t>* data, uint64_t offset, uint32_t word) {
    std::memcpy(data->data() + offset, &word, sizeof(word));
}

// Builds a pipeline for one entry point of the shared shader module. The layout is given
// explicitly, because the internal read-only storage type is a choice of the layout and cannot be
// derived from the WGSL.
ResultOrError<Ref<ComputePipelineBase>> CreateIndirectDrawValidationPipeline(
    DeviceBase* device,
    const char* entryPoint,
    const std::vector<WGPUBindGroupLayoutEntry>& entries) {
    InternalPipelines* store = device->GetInternalPipelines();
    // Both pipelines use this module, so whichever is requested first creates it. The two
    // variables at binding 0 can coexist because each entry point uses just one of them.
    if (store->indirectDrawValidationShaderModule == nullptr) {
        VELT_TRY_ASSIGN(store->indirectDrawValidationShaderModule,
                        utils::CreateShaderModule(device, kIndirectDrawValidationWgsl));
    }
    Ref<BindGroupLayoutBase> bindGroupLayout;
    VELT_TRY_ASSIGN(bindGroupLayout, utils::MakeBindGroupLayout(device, entries,
                                                                /*allowInternalBinding=*/true));
    Ref<PipelineLayoutBase> pipelineLayout;
    VELT_TRY_ASSIGN(pipelineLayout, utils::MakePipelineLayout(device, {bindGroupLayout}));
    ComputePipelineDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.layout = ToAPI(pipelineLayout.Get());
    descriptor.compute.module = ToAPI(store->indirectDrawValidationShaderModule.Get());
    // WGPU_STRLEN marks the name as null-terminated, so entryPoint must be a terminated string
    // that matches a function in the WGSL exactly.
    descriptor.compute.entryPoint = {entryPoint, WGPU_STRLEN};
    return device->CreateComputePipeline(&descriptor);
}

// The layout entries of both pipelines; the multi-draw one adds binding 3.
// The application's indirect and draw-count buffers carry the internal
// read-only storage usage (every Indirect buffer does), not Storage. The
// shader only reads them and only writes the output, so on Direct3D no raw
// unordered-access view is ever loaded from.
std::vector<WGPUBindGroupLayoutEntry> IndirectDrawValidationLayoutEntries(bool multiDraw) {
    // Binding 0 holds the BatchInfo or the multi-draw constants, binding 1 the application's
    // parameters and binding 2 the output. The numbers must match both the WGSL declarations and
    // the bind groups made below.
    std::vector<WGPUBindGroupLayoutEntry> entries = {
        utils::BufferLayoutEntry(0, wgpu::ShaderStage::Compute,
                                 wgpu::BufferBindingType::ReadOnlyStorage),
        utils::BufferLayoutEntry(1, wgpu::ShaderStage::Compute,
                                 kInternalReadOnlyStorageBufferType),
        utils::BufferLayoutEntry(2, wgpu::ShaderStage::Compute, wgpu::BufferBindingType::Storage)};
    if (multiDraw) {
        entries.push_back(utils::BufferLayoutEntry(3, wgpu::ShaderStage::Compute,
                                                   kInternalReadOnlyStorageBufferType));
    }
    return entries;
}

// Records one compute pass of `pipeline`: per entry of `dispatches`, its
// bind group at group 0 and a dispatch of its grid.
void RecordValidationPass(
    CommandEncoder* encoder,
    ComputePipelineBase* pipeline,
    const std::vector<std::pair<Ref<BindGroupBase>, MultiDrawDispatchSize>>& dispatches) {
    // Buffer writes cannot be recorded while a compute pass is open, so whatever the dispatches
    // read must have been written to the encoder before this call.
    Ref<ComputePassEncoder> pass = encoder->BeginComputePass(nullptr);
    pass->APISetPipeline(pipeline);
    for (const auto& [bindGroup, size] : dispatches) {
        // Each dispatch gets its own bind group because the batches differ in their data, input
        // and output windows. The pipeline stays the same throughout.
        pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
        pass->APIDispatchWorkgroups(size.x, size.y, 1);
    }
    pass->APIEnd();
}

}  // namespace

// Returns the static array itself, so the pointer stays valid for the life of the program and must
// not be freed.
const char* GetIndirectDrawValidationShaderSource() {
    return kIndirectDrawValidationWgsl;
}

// Computes the grid that covers maxDrawCount draws at one invocation each. The shader numbers
// invocations by row, so a grid with spare invocations is harmless: those whose index reaches the
// draw count return without writing.
MultiDrawDispatchSize GetMultiDrawValidationDispatchSize(uint32_t maxDrawCount,
                                                         uint32_t maxWorkgroupsPerDimension) {
    // The sum is done in 64 bits, since rounding up a count close to the u32 maximum would wrap in
    // 32 bits. 65 draws give 2 workgroups, and 0 draws give 0.
    const uint64_t workgroups =
        (uint64_t{maxDrawCount} + kIndirectDrawValidationWorkgroupSize - 1) /
        kIndirectDrawValidationWorkgroupSize;
    // A limit of zero counts as one, which avoids a division by zero below.
    const uint64_t perRow = std::max<uint64_t>(maxWorkgroupsPerDimension, 1);
    // With a limit of 65535, up to 4194240 draws fit one row. One draw more needs 65536 workgroups
    // and gives {65535, 2}, where that last draw is the first invocation of the second row.
    if (workgroups <= perRow) {
        return {static_cast<uint32_t>(workgroups), 1};
    }
    // At most 2^26 workgroups for a u32 count, so the rows stay well within
    // any per-dimension limit of at least 1024.
    return {static_cast<uint32_t>(perRow),
            static_cast<uint32_t>((workgroups + perRow - 1) / perRow)};
}

// Creates the pipeline on first use and keeps it in the device's internal store. If creation
// fails, the error goes to the caller and a later call tries again as long as the stored pipeline
// is still null.
ResultOrError<Ref<ComputePipelineBase>> GetOrCreateSingleDrawValidationPipeline(
    DeviceBase* device) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (store->singleDrawValidationPipeline == nullptr) {
        VELT_TRY_ASSIGN(store->singleDrawValidationPipeline,
                        CreateIndirectDrawValidationPipeline(
                            device, "validate_single_draw",
                            IndirectDrawValidationLayoutEntries(/*multiDraw=*/false)));
    }
    return store->singleDrawValidationPipeline;
}

// Works like the single-draw version, but its layout has the extra draw-count binding, so bind
// groups made for one pipeline's layout do not fit the other.
ResultOrError<Ref<ComputePipelineBase>> GetOrCreateMultiDrawValidationPipeline(DeviceBase* device) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (store->multiDrawValidationPipeline == nullptr) {
        VELT_TRY_ASSIGN(store->multiDrawValidationPipeline,
                        CreateIndirectDrawValidationPipeline(
                            device, "validate_multi_draw",
                            IndirectDrawValidationLayoutEntries(/*multiDraw=*/true)));
    }
    return store->multiDrawValidationPipeline;
}

// Plans all output slices first, then sizes the scratch buffers, then records the writes and
// passes and points each validated command at its output record. It has to run before the backend
// consumes the commands, and its passes have to execute before the render pass, which reads their
// results as indirect parameters.
MaybeError EncodeIndirectDrawValidationCommands(DeviceBase* device,
                                                CommandEncoder* commandEncoder,
                                                RenderPassResourceUsageTracker* usageTracker,
                                                IndirectDrawMetadata* indirectDrawMetadata) {
    VELT_TRY(device->ValidateIsAlive());
    const bool skipMulti = device->SkipsMultiDrawIndirectValidation();
    // Plans below hold pointers into this map and into the multi-draw list, so both must stay
    // unchanged until the function returns.
    const auto& validationInfo = indirectDrawMetadata->GetIndirectDrawValidationInfo();
    const std::vector<IndirectDrawMetadata::IndirectMultiDraw>& multiDraws =
        indirectDrawMetadata->GetIndirectMultiDraws();
    // Without indirect draws no pipeline or scratch buffer is created.
    if (validationInfo.empty() && multiDraws.empty()) {
        return {};
    }

    const WGPULimits& limits = device->GetLimits().standard;
    const uint64_t maxStorageBufferBindingSize = limits.maxStorageBufferBindingSize;
    const uint64_t alignment = limits.minStorageBufferOffsetAlignment;
    const bool emulateOffset = device->UsesFirstIndexForIndexBufferOffset();
    const bool validationEnabled = device->IsValidationEnabled();

    // Plan the single-draw passes: each batch's slice of the output buffer,
    // and its BatchInfo's place in its pass's upload.
    std::vector<PlannedPass> passes;
    // End of the last planned slice. It runs on across all buffers and passes, since the single
    // draws of the whole render pass share one output buffer.
    uint64_t outputEnd = 0;
    for (const auto& [config, info] : validationInfo) {
        const uint64_t paramsSize = ParamsSizeOf(config.drawType);
        const uint64_t stride = OutputStrideOf(config.drawType, config.duplicateBaseVertexInstance);
        for (const IndirectDrawMetadata::ValidationBatch& batch : info.batches) {
            PlannedBatch planned = {};
            planned.batch = &batch;
            // Binding offsets must be aligned. With alignment 256, an indexed batch from 300 to
            // 700 binds from 256 with a size of 700 + 20 - 256 = 464 bytes.
            planned.inputOffset = batch.minOffset / alignment * alignment;
            planned.inputSize = batch.maxOffset + paramsSize - planned.inputOffset;
            // Every batch starts on an aligned offset, so gaps can lie between slices. Three plain
            // draws fill 48 bytes, and with alignment 256 the next batch starts at 256.
            planned.outputOffset = AlignUpTo(outputEnd, alignment);
            planned.outputSize = batch.draws.size() * stride;
            const uint64_t dataSize =
                kBatchInfoHeaderSize + kBatchInfoDrawSize * batch.draws.size();
            outputEnd = planned.outputOffset + planned.outputSize;
            // The check covers the whole single-draw region, not just this slice, and comes before
            // any command is changed.
            if (outputEnd > maxStorageBufferBindingSize) {
                return VELT_INTERNAL_ERROR("Too many drawIndexedIndirect calls to validate");
            }

            const bool duplicate = config.duplicateBaseVertexInstance;
            PlannedPass* last = passes.empty() ? nullptr : &passes.back();
            // Looking at the last pass is enough, because the batches of one map entry are planned
            // in a row. The remaining flags need no comparison: they follow from the draw type and
            // from device settings that are the same for every pass. The size check keeps the
            // shared upload within one storage binding.
            if (last != nullptr && last->indirectBuffer == info.indirectBuffer.Get() &&
                last->drawType == config.drawType &&
                ((last->flags & kIndirectFlagDuplicateBaseVertexInstance) != 0) == duplicate &&
                AlignUpTo(last->batchDataSize, alignment) + dataSize <=
                    maxStorageBufferBindingSize) {
                // A BatchInfo with 3 draws takes 8 + 3 * 16 = 56 bytes, so with alignment 256 a
                // second one starts at 256.
                planned.dataOffset = AlignUpTo(last->batchDataSize, alignment);
                last->batchDataSize = planned.dataOffset + dataSize;
                last->batches.push_back(planned);
                continue;
            }
            PlannedPass pass = {};
            pass.indirectBuffer = info.indirectBuffer.Get();
            pass.drawType = config.drawType;
            pass.batchDataSize = dataSize;
            if (duplicate) {
                pass.flags |= kIndirectFlagDuplicateBaseVertexInstance;
            }
            if (config.drawType == IndirectDrawMetadata::DrawType::Indexed) {
                pass.flags |= kIndirectFlagIndexedDraw;
                // The shader then adds each draw's index buffer offset, in elements, to firstIndex
                // while copying. Non-indexed draws have no such word, so the flag is limited to
                // indexed passes.
                if (emulateOffset) {
                    pass.flags |= kIndirectFlagUseFirstIndexToEmulateIndexBufferOffset;
                }
            }
            // Without this flag the shader still copies every draw, which keeps duplication and
            // the offset emulation working with validation off.
            if (validationEnabled) {
                pass.flags |= kIndirectFlagValidationEnabled;
            }
            // When this flag is missing and validation is on, the shader zeroes the record of any
            // draw whose first instance is not 0.
            if (device->HasFeature(Feature::IndirectFirstInstance)) {
                pass.flags |= kIndirectFlagIndirectFirstInstanceEnabled;
            }
            planned.dataOffset = 0;
            pass.batches.push_back(planned);
            passes.push_back(std::move(pass));
        }
    }

    // Size the multi-draws. A multi-draw that is not validated keeps reading
    // the application's buffer, which the backend then reads as indirect
    // parameters.
    std::vector<const IndirectDrawMetadata::IndirectMultiDraw*> validatedMultiDraws;
    // Counts from the start of the multi-draw region, whose place is known once the single draws
    // have been planned.
    uint64_t multiEnd = 0;
    for (const IndirectDrawMetadata::IndirectMultiDraw& multiDraw : multiDraws) {
        const bool indexed = multiDraw.type == IndirectDrawMetadata::DrawType::Indexed;
        // A multi-draw of 0 draws draws nothing, and its empty output slice
        // could not be bound.
        const bool validated =
            !skipMulti && multiDraw.cmd->maxDrawCount > 0 &&
            ((indexed && validationEnabled) || multiDraw.duplicateBaseVertexInstance);
        if (!validated) {
            usageTracker->BufferUsedAs(multiDraw.cmd->indirectBuffer.Get(),
                                       kBackendIndirectBufferUsage);
            continue;
        }
        const uint64_t stride =
            OutputStrideOf(multiDraw.type, multiDraw.duplicateBaseVertexInstance);
        // The end is rounded up, so the next slice starts aligned. With alignment 256, ten indexed
        // draws take 200 bytes and end at 256; ten more with duplication take 280 and end at 768.
        // The recording loop repeats this arithmetic from multiStart, and the two must stay in
        // step.
        multiEnd = AlignUpTo(multiEnd + stride * multiDraw.cmd->maxDrawCount, alignment);
        if (multiEnd > maxStorageBufferBindingSize) {
            return VELT_INTERNAL_ERROR("Too many multiDrawIndexedIndirect calls to validate");
        }
        validatedMultiDraws.push_back(&multiDraw);
    }

    // The multi-draw region follows the single draws in the same buffer. With no single draws it
    // starts at 0.
    const uint64_t multiStart = AlignUpTo(outputEnd, alignment);
    const uint64_t total = multiStart + multiEnd;
    // Reached when every multi-draw kept the application's buffer. Their usages are already
    // registered, so nothing is left to record.
    if (total == 0) {
        return {};
    }

    InternalPipelines* store = device->GetInternalPipelines();
    // Capacity is ensured before the buffers are fetched, so that the references below are to
    // buffers large enough for all slices.
    VELT_TRY(store->indirectScratchBuffer.EnsureCapacity(total));
    // Starting from the size of the constants covers render passes with multi-draws alone. The
    // maximum is enough, rather than the sum, because each compute pass has its data written at
    // offset 0 again.
    uint64_t largestBatchData = sizeof(MultiDrawConstants);
    for (const PlannedPass& pass : passes) {
        largestBatchData = std::max(largestBatchData, pass.batchDataSize);
    }
    VELT_TRY(store->storageScratchBuffer.EnsureCapacity(largestBatchData));
    Ref<BufferBase> outputBuffer = store->indirectScratchBuffer.GetBuffer();
    Ref<BufferBase> batchDataBuffer = store->storageScratchBuffer.GetBuffer();
    // The render pass reads the rewritten commands' parameters from this buffer, so its usage is
    // registered with the render pass's tracker, just as for the application buffers of
    // unvalidated multi-draws.
    usageTracker->BufferUsedAs(outputBuffer.Get(), kBackendIndirectBufferUsage);

    if (!passes.empty()) {
        Ref<ComputePipelineBase> pipeline;
        VELT_TRY_ASSIGN(pipeline, GetOrCreateSingleDrawValidationPipeline(device));
        Ref<BindGroupLayoutBase> layout;
        VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));

        for (const PlannedPass& pass : passes) {
            const uint64_t stride = OutputStrideOf(
                pass.drawType, (pass.flags & kIndirectFlagDuplicateBaseVertexInstance) != 0);
            // Filled with zeros, so the alignment gaps between BatchInfos hold defined bytes when
            // the whole vector is uploaded.
            std::vector<uint8_t> batchData(pass.batchDataSize, 0);
            std::vector<std::pair<Ref<BindGroupBase>, MultiDrawDispatchSize>> dispatches;
            for (const PlannedBatch& planned : pass.batches) {
                const std::vector<IndirectDrawMetadata::IndirectDraw>& draws = planned.batch->draws;
                // numDraws is what stops the surplus invocations of the last workgroup. It sits at
                // byte 0 and the flags at byte 4, as BatchInfo declares them.
                StoreWord(&batchData, planned.dataOffset, static_cast<uint32_t>(draws.size()));
                StoreWord(&batchData, planned.dataOffset + 4, pass.flags);
                uint64_t outputOffset = planned.outputOffset;
                for (size_t i = 0; i < draws.size(); ++i) {
                    const IndirectDrawMetadata::IndirectDraw& draw = draws[i];
                    const uint64_t at =
                        planned.dataOffset + kBatchInfoHeaderSize + kBatchInfoDrawSize * i;
                    // The shader indexes its input as u32 words from the start of the binding, so
                    // the byte offset is made relative and divided by 4. A draw at 300 in a
                    // binding that starts at 256 gets word 11.
                    StoreWord(
                        &batchData, at,
                        static_cast<uint32_t>((draw.inputBufferOffset - planned.inputOffset) / 4));
                    // WGSL has no 64-bit integers, so the count is split into two words: 500
                    // elements become low 500 and high 0, and 2^32 + 5 become low 5 and high 1.
                    StoreWord(&batchData, at + 4,
                              static_cast<uint32_t>(draw.numIndexBufferElements & 0xFFFFFFFF));
                    StoreWord(&batchData, at + 8,
                              static_cast<uint32_t>(draw.numIndexBufferElements >> 32));
                    // The shader uses this word just when the emulation flag is set, and then adds
                    // it to firstIndex in u32 arithmetic.
                    StoreWord(&batchData, at + 12,
                              static_cast<uint32_t>(draw.indexBufferOffsetInElements & 0xFFFFFFFF));
                    // From here on the command refers to the shader's output rather than the
                    // application's buffer. The record does not exist yet; the compute pass
                    // recorded below fills it when the command stream runs.
                    draw.cmd->indirectBuffer = outputBuffer;
                    draw.cmd->indirectOffset = outputOffset;
                    // Draws must be visited in the same order as their BatchInfo entries, because
                    // the shader writes entry i to record i. With duplication and no indexing,
                    // draw 2 lies 48 bytes into the slice.
                    outputOffset += stride;
                }
                Ref<BindGroupBase> bindGroup;
                // Each window covers exactly one batch. The shader takes word 0 of binding 2 as
                // the start of its first record, so the output has to be bound at the slice and
                // not at the start of the buffer.
                VELT_TRY_ASSIGN(bindGroup,
                                utils::MakeBindGroup(
                                    device, layout,
                                    {{0, batchDataBuffer, planned.dataOffset,
                                      kBatchInfoHeaderSize + kBatchInfoDrawSize * draws.size()},
                                     {1, Ref<BufferBase>(pass.indirectBuffer), planned.inputOffset,
                                      planned.inputSize},
                                     {2, outputBuffer, planned.outputOffset, planned.outputSize}},
                                    UsageValidationMode::Internal));
                // A batch holds at most maxComputeWorkgroupsPerDimension × 64
                // draws (GetIndirectValidationBatchDrawLimit).
                dispatches.emplace_back(
                    std::move(bindGroup),
                    MultiDrawDispatchSize{
                        static_cast<uint32_t>(
                            (draws.size() + kIndirectDrawValidationWorkgroupSize - 1) /
                            kIndirectDrawValidationWorkgroupSize),
                        1});
            }
            // One write carries the data of all batches in this pass and is recorded ahead of it.
            // The next pass overwrites the same bytes, which is fine because its write comes after
            // this pass in the stream.
            commandEncoder->APIWriteBuffer(batchDataBuffer.Get(), 0, batchData.data(),
                                           batchData.size());
            RecordValidationPass(commandEncoder, pipeline.Get(), dispatches);
        }
    }

    if (!validatedMultiDraws.empty()) {
        Ref<ComputePipelineBase> pipeline;
        VELT_TRY_ASSIGN(pipeline, GetOrCreateMultiDrawValidationPipeline(device));
        Ref<BindGroupLayoutBase> layout;
        VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));
        uint64_t running = multiStart;
        for (const IndirectDrawMetadata::IndirectMultiDraw* multiDraw : validatedMultiDraws) {
            // The command is changed through this pointer, so everything needed from its original
            // buffer and offset must be read before the assignments at the end of the loop body.
            MultiDrawIndirectCmd* cmd = multiDraw->cmd;
            const bool indexed = multiDraw->type == IndirectDrawMetadata::DrawType::Indexed;
            const uint64_t stride =
                OutputStrideOf(multiDraw->type, multiDraw->duplicateBaseVertexInstance);
            MultiDrawConstants constants = {};
            constants.maxDrawCount = cmd->maxDrawCount;
            // The binding starts at the aligned offset, and this word index covers the rest. With
            // alignment 256, an offset of 520 binds from 512 and leaves 8 bytes, which is word 2.
            constants.indirectOffsetInElements =
                static_cast<uint32_t>((cmd->indirectOffset % alignment) / 4);
            constants.drawCountOffsetInElements =
                static_cast<uint32_t>((cmd->drawCountBufferOffset % alignment) / 4);
            // Non-indexed multi-draws leave the element count at zero. That does not make them
            // fail, because the shader skips the range check when the indexed flag is missing.
            if (indexed) {
                // Elements rather than bytes, rounded down: 256 bytes hold 128 Uint16 or 64 Uint32
                // indices, and an incomplete trailing element does not count.
                const uint64_t numIndexBufferElements =
                    multiDraw->indexBufferSize /
                    (multiDraw->indexFormat == wgpu::IndexFormat::Uint16 ? 2 : 4);
                constants.numIndexBufferElementsLow =
                    static_cast<uint32_t>(numIndexBufferElements & 0xFFFFFFFF);
                constants.numIndexBufferElementsHigh =
                    static_cast<uint32_t>(numIndexBufferElements >> 32);
                constants.flags |= kIndirectFlagIndexedDraw;
            }
            // A multi-draw can get here with validation off, for duplication alone. The shader
            // then copies its records without checking them.
            if (validationEnabled) {
                constants.flags |= kIndirectFlagValidationEnabled;
            }
            // The shader then handles the smaller of the buffer's count and maxDrawCount, so a
            // count above the maximum cannot take it past the output slice.
            if (cmd->drawCountBuffer != nullptr) {
                constants.flags |= kIndirectFlagIndirectDrawCountBuffer;
            }
            if (multiDraw->duplicateBaseVertexInstance) {
                constants.flags |= kIndirectFlagDuplicateBaseVertexInstance;
            }

            // The application's buffers are bound from the aligned offset
            // over what the pass reads only: bound whole, a buffer larger
            // than maxStorageBufferBindingSize could not be bound at all.
            // Without a draw-count buffer binding 3 is unused; the indirect
            // buffer fills it.
            Ref<BufferBase> indirectBuffer = cmd->indirectBuffer;
            const uint64_t indirectBindingOffset = cmd->indirectOffset / alignment * alignment;
            // Sized for maxDrawCount, since the real count is not known until the GPU runs. Ten
            // indexed draws at offset 520 with alignment 256 need 8 + 200 = 208 bytes.
            const uint64_t indirectBindingSize =
                cmd->indirectOffset % alignment + ParamsSizeOf(multiDraw->type) * cmd->maxDrawCount;
            Ref<BufferBase> countBuffer = indirectBuffer;
            uint64_t countBindingOffset = 0;
            uint64_t countBindingSize = sizeof(uint32_t);
            if (cmd->drawCountBuffer != nullptr) {
                countBuffer = cmd->drawCountBuffer;
                countBindingOffset = cmd->drawCountBufferOffset / alignment * alignment;
                // Reaches from the aligned offset to the end of the single u32 count.
                countBindingSize = cmd->drawCountBufferOffset % alignment + sizeof(uint32_t);
            }
            Ref<BindGroupBase> bindGroup;
            VELT_TRY_ASSIGN(bindGroup,
                            utils::MakeBindGroup(
                                device, layout,
                                {{0, batchDataBuffer, 0, sizeof(MultiDrawConstants)},
                                 {1, indirectBuffer, indirectBindingOffset, indirectBindingSize},
                                 {2, outputBuffer, running, stride * cmd->maxDrawCount},
                                 {3, countBuffer, countBindingOffset, countBindingSize}},
                                UsageValidationMode::Internal));

            // Every multi-draw's constants go to offset 0; each write is
            // followed by the pass that reads it, and the stream runs in
            // order.
            commandEncoder->APIWriteBuffer(batchDataBuffer.Get(), 0,
                                           reinterpret_cast<const uint8_t*>(&constants),
                                           sizeof(constants));
            // Each multi-draw gets a compute pass of its own with one dispatch, because its
            // constants have to be written between the previous pass and this one.
            RecordValidationPass(
                commandEncoder, pipeline.Get(),
                {{std::move(bindGroup),
                  GetMultiDrawValidationDispatchSize(cmd->maxDrawCount,
                                                     limits.maxComputeWorkgroupsPerDimension)}});
            // The parameters now come from the output slice. maxDrawCount and the draw-count
            // buffer are left as they were.
            cmd->indirectBuffer = outputBuffer;
            cmd->indirectOffset = running;
            // Has to advance exactly as the sizing loop did. Otherwise the slices would overlap or
            // run past the capacity reserved from those sums.
            running = AlignUpTo(running + stride * cmd->maxDrawCount, alignment);
        }
    }
    return {};
}

}  // namespace velt::native
