// The compute pass encoder, the indirect-dispatch check and their entry
// points.
#include "velt/native/ComputePassEncoder.h"

#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "velt/native/Adapter.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Limits.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/ObjectType.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/QuerySet.h"
#include "velt/native/ShaderModule.h"

namespace velt::native {

namespace {

// Each dimension is copied on its own, so a count above the limit zeroes
// only its own dimension. The duplicate sits after the first copy for
// backends whose shaders read the counts from there.
constexpr char kIndirectDispatchCheckWgsl[] = R"(
struct UniformParams {
  maxComputeWorkgroupsPerDimension : u32,
  clientOffsetInU32 : u32,
  enableValidation : u32,
  duplicateNumWorkgroups : u32,
}

struct IndirectParams {
  data : array<u32>,
}

struct ValidatedParams {
  data : array<u32>,
}

@group(0) @binding(0) var<uniform> uniformParams : UniformParams;
@group(0) @binding(1) var<storage, read> clientParams : IndirectParams;
@group(0) @binding(2) var<storage, read_write> validatedParams : ValidatedParams;

@compute @workgroup_size(1, 1, 1)
fn main() {
  for (var i = 0u; i < 3u; i = i + 1u) {
    var numWorkgroups = clientParams.data[uniformParams.clientOffsetInU32 + i];
    if (uniformParams.enableValidation > 0u &&
        numWorkgroups > uniformParams.maxComputeWorkgroupsPerDimension) {
      numWorkgroups = 0u;
    }
    validatedParams.data[i] = numWorkgroups;
    if (uniformParams.duplicateNumWorkgroups > 0u) {
      validatedParams.data[i + 3u] = numWorkgroups;
    }
  }
}
)";

// The uniform block of the check, as the WGSL declares it.
struct IndirectDispatchCheckParams {
    // Largest count let through per dimension. It is compared only when enableValidation is set.
    uint32_t maxComputeWorkgroupsPerDimension;
    // Index of the first count in 32-bit elements, relative to the bound range and not to the
    // start of the buffer, because a storage binding can begin only at an aligned offset.
    uint32_t clientOffsetInU32;
    // With 0 the shader copies the counts unchanged, which is what a run made for duplication
    // alone needs.
    uint32_t enableValidation;
    // Non-zero makes the shader also write elements 3 to 5, so the output binding must then hold
    // six values instead of three.
    uint32_t duplicateNumWorkgroups;
};
// Four 32-bit fields without padding, so the bytes can be uploaded as they are and read by the
// WGSL struct. A field added here must be added there in the same place.
static_assert(sizeof(IndirectDispatchCheckParams) == 16);

}  // namespace

const char* GetIndirectDispatchCheckShaderSource() {
    return kIndirectDispatchCheckWgsl;
}

// Builds the check pipeline on first use and keeps it in the device's internal store. The caller
// holds the device lock, which protects the store. The cache is written after the last step that
// can fail, so a failed build leaves it empty and the next call tries again.
ResultOrError<Ref<ComputePipelineBase>> GetIndirectDispatchCheckPipeline(DeviceBase* device) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (store->indirectDispatchCheckPipeline != nullptr) {
        return store->indirectDispatchCheckPipeline;
    }
    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, utils::CreateShaderModule(device, kIndirectDispatchCheckWgsl));
    // Binding 1 takes the internal read-only storage type: indirect buffers
    // carry the internal read-only storage usage, not Storage. Read-only, the
    // parameters are a shader resource view on Direct3D, which compilers that
    // cannot load from a raw unordered-access view still read.
    Ref<BindGroupLayoutBase> bindGroupLayout;
    // The three entries follow the WGSL bindings in number and kind: 0 uniform parameters, 1 the
    // application's counts, 2 the checked output. The last argument is needed for the internal
    // type of binding 1.
    VELT_TRY_ASSIGN(
        bindGroupLayout,
        utils::MakeBindGroupLayout(
            device,
            {utils::BufferLayoutEntry(0, wgpu::ShaderStage::Compute,
                                      wgpu::BufferBindingType::Uniform),
             utils::BufferLayoutEntry(1, wgpu::ShaderStage::Compute,
                                      kInternalReadOnlyStorageBufferType),
             utils::BufferLayoutEntry(2, wgpu::ShaderStage::Compute,
                                      wgpu::BufferBindingType::Storage)},
            /*allowInternalBinding=*/true));
    Ref<PipelineLayoutBase> pipelineLayout;
    VELT_TRY_ASSIGN(pipelineLayout, utils::MakePipelineLayout(device, {bindGroupLayout}));

    ComputePipelineDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.layout = ToAPI(pipelineLayout.Get());
    descriptor.compute.module = ToAPI(module.Get());
    // WGPU_STRLEN marks the name as zero-terminated. It must match the function name in the WGSL.
    descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    Ref<ComputePipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, device->CreateComputePipeline(&descriptor));
    store->indirectDispatchCheckPipeline = pipeline;
    return pipeline;
}

ComputePassEncoder::ComputePassEncoder(DeviceBase* device,
                                       const ComputePassDescriptor* descriptor,
                                       CommandEncoder* commandEncoder,
                                       EncodingContext* encodingContext)
    : ProgrammableEncoder(device, descriptor->label, encodingContext),
      mCommandEncoder(commandEncoder) {
    // Done for real encoders only. The error constructor below does not register its object.
    TrackInDevice();
}

ComputePassEncoder::ComputePassEncoder(DeviceBase* device,
                                       CommandEncoder* commandEncoder,
                                       EncodingContext* encodingContext,
                                       ErrorTag tag,
                                       StringView label)
    : ProgrammableEncoder(device, encodingContext, tag, label), mCommandEncoder(commandEncoder) {}

ComputePassEncoder::~ComputePassEncoder() = default;

Ref<ComputePassEncoder> ComputePassEncoder::Create(DeviceBase* device,
                                                   const ComputePassDescriptor* descriptor,
                                                   CommandEncoder* commandEncoder,
                                                   EncodingContext* encodingContext) {
    return AcquireRef(new ComputePassEncoder(device, descriptor, commandEncoder, encodingContext));
}

Ref<ComputePassEncoder> ComputePassEncoder::MakeError(DeviceBase* device,
                                                      CommandEncoder* commandEncoder,
                                                      EncodingContext* encodingContext,
                                                      StringView label) {
    return AcquireRef(
        new ComputePassEncoder(device, commandEncoder, encodingContext, kError, label));
}

ObjectType ComputePassEncoder::GetType() const {
    return ObjectType::ComputePassEncoder;
}

// An encoder can be destroyed without APIEnd having run, so the state tracker is ended here as
// well and the encoding context is told about the pass.
void ComputePassEncoder::DestroyImpl() {
    mCommandBufferState.End();
    mEncodingContext->EnsurePassExited(this);
}

// Runs as the last check of both dispatch kinds, after ValidateCanDispatch. Devices that allow
// flexible texture views skip it, since differing views of one texture are permitted there.
MaybeError ComputePassEncoder::ValidateTextureViews() {
    if (!GetDevice()->AllowsFlexibleTextureViews()) {
        VELT_TRY(mCommandBufferState.ValidateNoDifferentTextureViewsOnSameTexture());
    }
    return {};
}

// Stands in for ValidateCanDispatch when validation is off. TrackDispatchUsage dereferences the
// layout and takes the groups it names without checking them, so a dispatch must not get there
// with one of them unset. Groups that the layout does not name are ignored.
bool ComputePassEncoder::HasCompleteDispatchState() const {
    const PipelineLayoutBase* layout = mCommandBufferState.GetPipelineLayout();
    if (!mCommandBufferState.HasPipeline() || layout == nullptr) {
        return false;
    }
    for (uint32_t g : IterateBitSet(layout->GetBindGroupLayoutsMask())) {
        if (mCommandBufferState.GetBindGroup(g) == nullptr) {
            return false;
        }
    }
    return true;
}

// Closes one synchronization scope per dispatch. The scope comes in by value because the indirect
// path has already put its buffers into it; the bound groups are added and the result is moved
// into the pass's usage.
void ComputePassEncoder::TrackDispatchUsage(SyncScopeUsageTracker scope) {
    // Validation (or HasCompleteDispatchState) made sure of the layout and
    // of every group it names.
    const PipelineLayoutBase* layout = mCommandBufferState.GetPipelineLayout();
    for (uint32_t g : IterateBitSet(layout->GetBindGroupLayoutsMask())) {
        scope.AddBindGroup(mCommandBufferState.GetBindGroup(g));
    }
    mUsageTracker.AddDispatch(scope.AcquireSyncScopeUsage());
}

// Checks come first, then usage tracking, then the command, so a refused dispatch leaves neither
// usage nor a command behind.
MaybeError ComputePassEncoder::RecordDispatch(CommandAllocator* allocator,
                                              uint32_t x,
                                              uint32_t y,
                                              uint32_t z) {
    DeviceBase* device = GetDevice();
    if (IsValidationEnabled()) {
        // A zero count is valid and merely does no work, so it gives a warning and the dispatch is
        // still recorded.
        if (x == 0 || y == 0 || z == 0) {
            device->EmitWarningOnce(absl::StrFormat(
                "Calling %s.DispatchWorkgroups with a workgroup count of 0 is unusual.",
                AsObject(this)));
        }
        VELT_TRY(mCommandBufferState.ValidateCanDispatch());
        const uint32_t limit = device->GetLimits().standard.maxComputeWorkgroupsPerDimension;
        // The adapter's limit does not decide anything here. It feeds the hint in the message,
        // which can tell the application that a higher limit could have been requested.
        const uint32_t adapterLimit =
            device->GetAdapter()->GetLimits().standard.maxComputeWorkgroupsPerDimension;
        // The limit itself is allowed: with a limit of 65535, a count of 65535 passes and 65536 is
        // refused.
        VELT_INVALID_IF(x > limit,
                        "Dispatch workgroup count X (%u) exceeds max compute workgroups per "
                        "dimension (%u).%s",
                        x, limit,
                        HigherLimitHint("maxComputeWorkgroupsPerDimension", x, adapterLimit));
        VELT_INVALID_IF(y > limit,
                        "Dispatch workgroup count Y (%u) exceeds max compute workgroups per "
                        "dimension (%u).%s",
                        y, limit,
                        HigherLimitHint("maxComputeWorkgroupsPerDimension", y, adapterLimit));
        VELT_INVALID_IF(z > limit,
                        "Dispatch workgroup count Z (%u) exceeds max compute workgroups per "
                        "dimension (%u).%s",
                        z, limit,
                        HigherLimitHint("maxComputeWorkgroupsPerDimension", z, adapterLimit));
        VELT_TRY(ValidateTextureViews());
    } else if (!HasCompleteDispatchState()) {
        // Without validation an incomplete dispatch is dropped and reported as success.
        return {};
    }
    // A direct dispatch uses no buffers beyond its bind groups, so it starts from an empty scope.
    TrackDispatchUsage(SyncScopeUsageTracker());
    DispatchCmd* cmd;
    VELT_TRY_ASSIGN(cmd, AllocateCommand<DispatchCmd>(allocator, Command::Dispatch));
    cmd->x = x;
    cmd->y = y;
    cmd->z = z;
    return {};
}

void ComputePassEncoder::APIDispatchWorkgroups(uint32_t workgroupCountX,
                                               uint32_t workgroupCountY,
                                               uint32_t workgroupCountZ) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordDispatch(allocator, workgroupCountX, workgroupCountY, workgroupCountZ);
        },
        "encoding %s.DispatchWorkgroups(%u, %u, %u).", AsObject(this), workgroupCountX,
        workgroupCountY, workgroupCountZ);
}

// Returns the buffer and offset that the dispatch will read its counts from. This is either the
// pair passed in or a scratch buffer at offset 0, filled by a check dispatch recorded here. The
// caller must allocate its own command afterwards, so that the check precedes the dispatch that
// depends on it.
ResultOrError<std::pair<Ref<BufferBase>, uint64_t>>
ComputePassEncoder::PrepareIndirectDispatchBuffer(BufferBase* indirectBuffer,
                                                  uint64_t indirectOffset) {
    DeviceBase* device = GetDevice();
    // The cached pipeline, the scratch buffer and the helper objects are
    // device state.
    DeviceLockGuard lock = device->GetScopedLock();

    // The tracker returns a base pointer. The downcast holds because this encoder's APISetPipeline
    // takes nothing but compute pipelines.
    const auto* pipeline = static_cast<const ComputePipelineBase*>(
        static_cast<const PipelineBase*>(mCommandBufferState.GetPipeline()));
    // Asked about the application's pipeline, so it has to come before the check pipeline is set
    // further down.
    const bool duplicate = device->NeedsNumWorkgroupsDuplication(pipeline);
    // Nothing to check and nothing to duplicate, so the backend can read the application's buffer
    // directly.
    if (!IsValidationEnabled() && !duplicate) {
        return std::make_pair(Ref<BufferBase>(indirectBuffer), indirectOffset);
    }

    Ref<ComputePipelineBase> checkPipeline;
    VELT_TRY_ASSIGN(checkPipeline, GetIndirectDispatchCheckPipeline(device));
    Ref<BindGroupLayoutBase> layout;
    VELT_TRY_ASSIGN(layout, checkPipeline->GetBindGroupLayout(0));

    const WGPULimits& limits = device->GetLimits().standard;
    const uint64_t alignment = limits.minStorageBufferOffsetAlignment;
    // Rounds the binding down to an aligned offset and lets the shader skip the rest. With
    // alignment 256 and offset 260 the remainder is 4, the binding starts at 256 and covers 16
    // bytes, and the shader starts at element 1. The binding ends exactly where the three counts
    // end, so it never reaches past the range checked by the caller.
    const uint64_t remainder = indirectOffset % alignment;
    const uint64_t clientOffset = indirectOffset - remainder;
    const uint64_t clientSize = remainder + kDispatchIndirectSize;

    IndirectDispatchCheckParams params = {};
    params.maxComputeWorkgroupsPerDimension = limits.maxComputeWorkgroupsPerDimension;
    // Converts bytes to 32-bit elements. Under validation the caller has already refused offsets
    // that are not multiples of 4, so the division loses nothing there.
    params.clientOffsetInU32 = static_cast<uint32_t>(remainder / 4);
    // The check also runs with validation off when the pipeline needs the duplicate, and then it
    // must not zero any counts.
    params.enableValidation = IsValidationEnabled() ? 1 : 0;
    params.duplicateNumWorkgroups = duplicate ? 1 : 0;
    Ref<BufferBase> uniform;
    VELT_TRY_ASSIGN(uniform, utils::CreateBufferFromData(device, "", wgpu::BufferUsage::Uniform,
                                                         &params, sizeof(params)));

    const uint64_t validatedSize = duplicate ? 2 * kDispatchIndirectSize : kDispatchIndirectSize;
    ScratchBuffer& scratch = device->GetInternalPipelines()->indirectScratchBuffer;
    // Capacity comes first and the buffer is fetched afterwards, so the reference is to a buffer
    // large enough for this dispatch. The scratch buffer belongs to the device and is shared by
    // its indirect dispatches.
    VELT_TRY(scratch.EnsureCapacity(validatedSize));
    Ref<BufferBase> validated = scratch.GetBuffer();

    Ref<BindGroupBase> bindGroup;
    // Binding 1 gets the aligned range computed above, and binding 2 the output from its start.
    // The internal mode goes with the internal storage type in the layout.
    VELT_TRY_ASSIGN(bindGroup, utils::MakeBindGroup(
                                   device, layout,
                                   {{0, uniform},
                                    {1, Ref<BufferBase>(indirectBuffer), clientOffset, clientSize},
                                    {2, validated, 0, validatedSize}},
                                   UsageValidationMode::Internal));

    // The check goes through the pass's own calls, so it is validated and
    // tracked like the application's; they report their own failures.
    CommandBufferStateTracker saved = mCommandBufferState;
    // From here the live tracker describes the check and no longer the application's state; the
    // copy in saved is what the code below restores from.
    APISetPipeline(checkPipeline.Get());
    APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
    // One workgroup is enough because the shader loops over the three counts itself. Being a
    // direct dispatch, it does not come back into this function. It also closes its own scope, so
    // writing the scratch buffer as storage does not clash with reading it as indirect in the next
    // one.
    APIDispatchWorkgroups(1, 1, 1);

    // The application's pipeline and groups again, then the tracker exactly
    // as it was (its validated aspects included).
    if (saved.HasPipeline()) {
        // The tracker hands out a const pipeline while the API call takes a mutable one.
        APISetPipeline(const_cast<ComputePipelineBase*>(static_cast<const ComputePipelineBase*>(
            static_cast<const PipelineBase*>(saved.GetPipeline()))));
    }
    // Walks all slots and records the bound groups again, including slot 0, which the check
    // replaced. Empty slots are skipped because there is no command to repeat for them.
    for (uint32_t index = 0; index < kMaxBindGroups; ++index) {
        BindGroupBase* group = saved.GetBindGroup(index);
        if (group == nullptr) {
            continue;
        }
        // Read from the saved copy, which the call below does not modify, so the reference stays
        // valid while the live tracker is being updated.
        const std::vector<uint32_t>& offsets = saved.GetDynamicOffsets(index);
        APISetBindGroup(index, group, offsets.size(), offsets.empty() ? nullptr : offsets.data());
    }
    // Must follow the loop, which still reads from saved.
    mCommandBufferState = std::move(saved);
    // The shader writes the checked counts from element 0, so the application's offset no longer
    // applies.
    return std::make_pair(std::move(validated), uint64_t{0});
}

// Validates, prepares the buffer, tracks usage and then records the command.
// PrepareIndirectDispatchBuffer adds its check commands to the same pass on the way, which is why
// this function's own command is allocated last.
MaybeError ComputePassEncoder::RecordDispatchIndirect(CommandAllocator* allocator,
                                                      BufferBase* indirectBuffer,
                                                      uint64_t indirectOffset) {
    DeviceBase* device = GetDevice();
    if (IsValidationEnabled()) {
        VELT_TRY(device->ValidateObject(indirectBuffer));
        VELT_TRY(ValidateCanUseAs(indirectBuffer, wgpu::BufferUsage::Indirect));
        VELT_TRY(mCommandBufferState.ValidateCanDispatch());
        VELT_INVALID_IF(indirectOffset % 4 != 0, "Indirect offset (%u) is not a multiple of 4.",
                        indirectOffset);
        const uint64_t size = indirectBuffer->GetSize();
        // Testing the offset against the size first keeps the unsigned subtraction from wrapping.
        // With 12 bytes of counts and a 16-byte buffer, offset 4 leaves exactly 12 and passes,
        // while offset 8 leaves 8 and is refused.
        VELT_INVALID_IF(
            indirectOffset >= size || size - indirectOffset < kDispatchIndirectSize,
            "Indirect offset (%u) and dispatch size (%u) exceeds the indirect buffer size (%u).",
            indirectOffset, kDispatchIndirectSize, size);
        VELT_TRY(ValidateTextureViews());
    } else if (indirectBuffer == nullptr || !HasCompleteDispatchState()) {
        // Without validation a null buffer or an incomplete state drops the dispatch silently, as
        // in RecordDispatch.
        return {};
    }

    SyncScopeUsageTracker scope;
    // References the application's buffer even if the backend ends up reading the checked copy.
    mUsageTracker.AddReferencedBuffer(indirectBuffer);
    std::pair<Ref<BufferBase>, uint64_t> dispatch;
    VELT_TRY_ASSIGN(dispatch, PrepareIndirectDispatchBuffer(indirectBuffer, indirectOffset));
    BufferBase* dispatchBuffer = dispatch.first.Get();
    if (dispatchBuffer != indirectBuffer) {
        // The backend reads the checked copy; the application's buffer is
        // still an indirect buffer of this dispatch.
        scope.BufferUsedAs(dispatchBuffer, kBackendIndirectBufferUsage);
        mUsageTracker.AddReferencedBuffer(dispatchBuffer);
        scope.BufferUsedAs(indirectBuffer, wgpu::BufferUsage::Indirect);
    } else {
        // No copy was made, so one buffer carries both the application's usage and the one the
        // backend needs for reading the counts.
        scope.BufferUsedAs(indirectBuffer,
                           wgpu::BufferUsage::Indirect | kBackendIndirectBufferUsage);
    }
    // Comes after the preparation, which records a dispatch with a scope of its own, so usages are
    // added in the order of the commands.
    TrackDispatchUsage(std::move(scope));

    DispatchIndirectCmd* cmd;
    VELT_TRY_ASSIGN(cmd,
                    AllocateCommand<DispatchIndirectCmd>(allocator, Command::DispatchIndirect));
    // The command takes over the reference. The raw dispatchBuffer pointer comes from it, so the
    // move waits until the tracking above is done.
    cmd->indirectBuffer = std::move(dispatch.first);
    cmd->indirectOffset = dispatch.second;
    return {};
}

void ComputePassEncoder::APIDispatchWorkgroupsIndirect(BufferBase* indirectBuffer,
                                                       uint64_t indirectOffset) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordDispatchIndirect(allocator, indirectBuffer, indirectOffset);
        },
        "encoding %s.DispatchWorkgroupsIndirect(%s, %u).", AsObject(this), AsObject(indirectBuffer),
        indirectOffset);
}

void ComputePassEncoder::APISetPipeline(ComputePipelineBase* pipeline) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_TRY(GetDevice()->ValidateObject(pipeline));
            } else if (pipeline == nullptr) {
                // With validation off a null pipeline is ignored and the one set before stays
                // current.
                return {};
            }
            mCommandBufferState.SetPipeline(pipeline, nullptr);
            SetComputePipelineCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<SetComputePipelineCmd>(
                                     allocator, Command::SetComputePipeline));
            cmd->pipeline = pipeline;
            return {};
        },
        "encoding %s.SetPipeline(%s).", AsObject(this), AsObject(pipeline));
}

void ComputePassEncoder::APISetBindGroup(uint32_t groupIndex,
                                         BindGroupBase* group,
                                         size_t dynamicOffsetCount,
                                         const uint32_t* dynamicOffsets) {
    // Counts beyond 32 bits cannot match any layout; they print and are
    // refused as the largest count.
    const uint32_t count =
        dynamicOffsetCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(dynamicOffsetCount);
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_TRY(ValidateSetBindGroup(groupIndex, group, count, dynamicOffsets));
            } else if (groupIndex >= kMaxBindGroups) {
                // Backends keep one slot per group index.
                return {};
            }
            if (group == nullptr) {
                // Unsetting a slot records no command. It takes effect at the next dispatch, which
                // is refused, or dropped without validation, if its layout names this slot.
                mCommandBufferState.UnsetBindGroup(groupIndex);
                return {};
            }
            // Counts as a reference even if no dispatch uses the group afterwards.
            mUsageTracker.AddReferencedBindGroupResources(group);
            // The command is appended before the tracker changes, so if that fails the tracker
            // keeps the previous group.
            VELT_TRY(AppendSetBindGroup(allocator, groupIndex, group, count, dynamicOffsets));
            mCommandBufferState.SetBindGroup(groupIndex, group, count, dynamicOffsets);
            return {};
        },
        "encoding %s.SetBindGroup(%u, %s, %u, ...).", AsObject(this), groupIndex, AsObject(group),
        count);
}

void ComputePassEncoder::APIWriteTimestamp(QuerySetBase* querySet, uint32_t queryIndex) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                // Writing timestamps within a pass depends on a feature of its own, which is
                // passed to the check together with the query set and index.
                VELT_TRY(
                    ValidateTimestampQuery(GetDevice(), querySet, queryIndex,
                                           Feature::QuorvexExperimentalTimestampQueryInsidePasses));
            } else if (querySet == nullptr || queryIndex >= querySet->GetQueryCount()) {
                // The availability of a query outside the set has no slot.
                return {};
            }
            // Availability is kept by the parent command encoder and not by this pass.
            mCommandEncoder->TrackQueryAvailability(querySet, queryIndex);
            WriteTimestampCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<WriteTimestampCmd>(allocator, Command::WriteTimestamp));
            cmd->querySet = querySet;
            cmd->queryIndex = queryIndex;
            return {};
        },
        "encoding %s.WriteTimestamp(%s, %u).", AsObject(this), AsObject(querySet), queryIndex);
}

void ComputePassEncoder::APIEnd() {
    DeviceBase* device = GetDevice();
    if (mEnded && IsValidationEnabled()) {
        // Not the parent's fault: the encoder stays valid.
        device->ConsumeError(VELT_VALIDATION_ERROR("%s was already ended.", AsObject(this)),
                             InternalErrorType::None);
        return;
    }
    // Set before encoding is attempted, so under validation an End that fails still counts, and a
    // second call reports that the pass was already ended.
    mEnded = true;
    mCommandBufferState.End();
    const bool ended = mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_TRY(ValidateProgrammableEncoderEnd());
            }
            // The command carries no data. The pointer exists because the allocation has to be
            // assigned somewhere.
            EndComputePassCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<EndComputePassCmd>(allocator, Command::EndComputePass));
            (void)cmd;
            return {};
        },
        "encoding %s.End().", AsObject(this));
    // If the end could not be encoded, the pass is not handed over as completed and its usage
    // stays with this encoder.
    if (!ended) {
        return;
    }
    // Last step, since it moves the collected usage out of the tracker. The usage then covers the
    // dispatches of the pass, including those recorded for indirect checks.
    mEncodingContext->ExitComputePass(this, mUsageTracker.AcquireResourceUsage());
}

}  // namespace velt::native
