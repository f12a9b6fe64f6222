// Draws and the draw state of render passes and bundles.
#include "velt/native/RenderEncoderBase.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ValidationUtils_autogen.h"
#include "webgpu/webgpu.h"

namespace velt::native {

namespace {

// Sentinel for "from the offset to the end of the buffer". It is the largest 64-bit value, so the
// range checks below test for it before comparing a size with the bytes left, and the setters
// replace it with a real byte count before it reaches a command or the state tracker.
constexpr uint64_t kWholeSize = WGPU_WHOLE_SIZE;
// Four 32-bit words: vertex count, instance count, first vertex and first instance, so 4 * 4 = 16
// bytes.
constexpr uint64_t kDrawIndirectSize = 16;
// Five 32-bit words, because an indexed draw takes a first index and a signed base vertex in place
// of the first vertex: 5 * 4 = 20 bytes. Both sizes serve as the bounds of a single draw and as
// the stride between the draws of a multi-draw.
constexpr uint64_t kDrawIndexedIndirectSize = 20;

// No backend of this system rewrites indirect parameters (duplicating the
// first vertex and instance, or emulating the index buffer offset with the
// first index); the indirect draws go through the metadata only for their
// validation.
constexpr bool kDuplicateBaseVertexInstance = false;

// The record type and the command id are given separately and nothing here ties them together, so
// each caller must pass the pair that belongs together. A failure comes back as an error, which
// VELT_TRY_ASSIGN passes on before any field is written.
template <typename Cmd>
ResultOrError<Cmd*> Allocate(CommandAllocator* allocator, Command id) {
    return AllocateCommand<Cmd>(allocator, id);
}

}  // namespace

// The toggles and the texture view rule are read from the device once and kept in members, so the
// checks on each draw don't query the device again. The read-only flags are fixed for the life of
// the encoder, and APISetPipeline compares every validated pipeline with them.
RenderEncoderBase::RenderEncoderBase(DeviceBase* device,
                                     StringView label,
                                     EncodingContext* encodingContext,
                                     AttachmentStateRef attachmentState,
                                     bool depthReadOnly,
                                     bool stencilReadOnly)
    : ProgrammableEncoder(device, label, encodingContext),
      mIndirectDrawMetadata(device->GetLimits()),
      mAttachmentState(std::move(attachmentState)),
      mDisableBaseVertex(device->IsToggleEnabled(Toggle::DisableBaseVertex)),
      mDisableBaseInstance(device->IsToggleEnabled(Toggle::DisableBaseInstance)),
      mDepthReadOnly(depthReadOnly),
      mStencilReadOnly(stencilReadOnly),
      mAllowsFlexibleTextureViews(device->AllowsFlexibleTextureViews()) {}

// Builds an encoder that carries an error tag. It receives no attachment state, so
// mAttachmentState stays default-constructed, and both read-only flags are false. The indirect
// metadata and the toggles are still set up from the device, so these members hold defined values
// in either kind of encoder.
RenderEncoderBase::RenderEncoderBase(DeviceBase* device,
                                     EncodingContext* encodingContext,
                                     ErrorTag tag,
                                     StringView label)
    : ProgrammableEncoder(device, encodingContext, tag, label),
      mIndirectDrawMetadata(device->GetLimits()),
      mDisableBaseVertex(device->IsToggleEnabled(Toggle::DisableBaseVertex)),
      mDisableBaseInstance(device->IsToggleEnabled(Toggle::DisableBaseInstance)),
      mDepthReadOnly(false),
      mStencilReadOnly(false),
      mAllowsFlexibleTextureViews(device->AllowsFlexibleTextureViews()) {}

RenderEncoderBase::~RenderEncoderBase() = default;

// Drops this encoder's reference to the attachment state. APISetPipeline compares pipelines with
// that state, so it must be held for as long as pipelines are being validated.
void RenderEncoderBase::DestroyImpl() {
    mAttachmentState = nullptr;
}

// Hands the reference over instead of copying it, so the encoder no longer holds the state
// afterwards. Call it once, when no more pipelines have to be checked against it.
AttachmentStateRef RenderEncoderBase::AcquireAttachmentState() {
    return std::move(mAttachmentState);
}

// Run by every validated draw, since the bind groups in effect can change between draws. When the
// device allows flexible texture views the check is skipped and the result is success.
MaybeError RenderEncoderBase::ValidateTextureViews() {
    if (!mAllowsFlexibleTextureViews) {
        VELT_TRY(mCommandBufferState.ValidateNoDifferentTextureViewsOnSameTexture());
    }
    return {};
}

// The lambda captures the arguments by reference, so it has to run before this call returns.
// Validation comes first, then the allocation, then the count: an early return from a failed check
// leaves neither a DrawCmd nor a change in mDrawCount.
void RenderEncoderBase::APIDraw(uint32_t vertexCount,
                                uint32_t instanceCount,
                                uint32_t firstVertex,
                                uint32_t firstInstance) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                // A count of zero is legal and only warns. The draw still goes through the checks
                // below, is recorded and counts in mDrawCount.
                if (vertexCount == 0) {
                    GetDevice()->EmitWarningOnce(absl::StrFormat(
                        "Calling %s.Draw with a vertex count of 0 is unusual.", AsObject(this)));
                }
                if (instanceCount == 0) {
                    GetDevice()->EmitWarningOnce(absl::StrFormat(
                        "Calling %s.Draw with an instance count of 0 is unusual.", AsObject(this)));
                }
                VELT_TRY(mCommandBufferState.ValidateCanDraw());
                VELT_TRY(ValidateTextureViews());
                // With the toggle on, any first instance other than zero is refused rather than
                // silently ignored, since dropping it would make the draw read different instance
                // data.
                VELT_INVALID_IF(mDisableBaseInstance && firstInstance != 0,
                                "First instance (%u) must be zero.", firstInstance);
                // The two range checks split by step mode: the vertex arguments bound the buffers
                // that advance per vertex, the instance arguments those that advance per instance.
                // For example, Draw(3, 2, 6, 0) passes 3 vertices from 6 to the first check and 2
                // instances from 0 to the second.
                VELT_TRY(mCommandBufferState.ValidateBufferInRangeForVertexBuffer(vertexCount,
                                                                                  firstVertex));
                VELT_TRY(mCommandBufferState.ValidateBufferInRangeForInstanceBuffer(instanceCount,
                                                                                    firstInstance));
            }
            DrawCmd* draw;
            VELT_TRY_ASSIGN(draw, Allocate<DrawCmd>(allocator, Command::Draw));
            draw->vertexCount = vertexCount;
            draw->instanceCount = instanceCount;
            draw->firstVertex = firstVertex;
            draw->firstInstance = firstInstance;
            ++mDrawCount;
            return {};
        },
        "encoding %s.Draw(%u, %u, %u, %u).", AsObject(this), vertexCount, instanceCount,
        firstVertex, firstInstance);
}

// Follows the same order as APIDraw: validate, allocate, fill, count. The differences lie in what
// can be checked, because the vertices are picked by the contents of the index buffer.
void RenderEncoderBase::APIDrawIndexed(uint32_t indexCount,
                                       uint32_t instanceCount,
                                       uint32_t firstIndex,
                                       int32_t baseVertex,
                                       uint32_t firstInstance) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                if (indexCount == 0) {
                    GetDevice()->EmitWarningOnce(absl::StrFormat(
                        "Calling %s.Draw with an index count of 0 is unusual.", AsObject(this)));
                }
                if (instanceCount == 0) {
                    GetDevice()->EmitWarningOnce(absl::StrFormat(
                        "Calling %s.Draw with an instance count of 0 is unusual.", AsObject(this)));
                }
                VELT_TRY(mCommandBufferState.ValidateCanDrawIndexed());
                VELT_TRY(ValidateTextureViews());
                VELT_INVALID_IF(mDisableBaseInstance && firstInstance != 0,
                                "First instance (%u) must be zero.", firstInstance);
                // The base vertex is signed, and a negative value is as much a violation as a
                // positive one when the toggle is on. The cast only serves the message's unsigned
                // format.
                VELT_INVALID_IF(mDisableBaseVertex && baseVertex != 0,
                                "Base vertex (%u) must be zero.",
                                static_cast<uint32_t>(baseVertex));
                // Checks the range of indices read, not the vertices they point to: those values
                // sit in the buffer and aren't known while encoding. So no range check is made
                // here for buffers that step per vertex, while instance-stepped ones are checked
                // as in APIDraw.
                VELT_TRY(mCommandBufferState.ValidateIndexBufferInRange(indexCount, firstIndex));
                VELT_TRY(mCommandBufferState.ValidateBufferInRangeForInstanceBuffer(instanceCount,
                                                                                    firstInstance));
            }
            DrawIndexedCmd* draw;
            VELT_TRY_ASSIGN(draw, Allocate<DrawIndexedCmd>(allocator, Command::DrawIndexed));
            draw->indexCount = indexCount;
            draw->instanceCount = instanceCount;
            draw->firstIndex = firstIndex;
            draw->baseVertex = baseVertex;
            draw->firstInstance = firstInstance;
            ++mDrawCount;
            return {};
        },
        "encoding %s.DrawIndexed(%u, %u, %u, %i, %u).", AsObject(this), indexCount, instanceCount,
        firstIndex, baseVertex, firstInstance);
}

// Common body of the two single indirect draws, run inside their TryEncode lambdas. Its main
// choice is who supplies the parameters to the backend: with validation on, the buffer goes to
// mIndirectDrawMetadata and the record waits for a checked copy; with it off, the record names the
// application's buffer directly.
MaybeError RenderEncoderBase::RecordIndirectDraw(CommandAllocator* allocator,
                                                 BufferBase* indirectBuffer,
                                                 uint64_t indirectOffset,
                                                 bool indexed) {
    if (IsValidationEnabled()) {
        // The object check must precede the usage and size queries, which need a valid buffer of
        // this device.
        VELT_TRY(GetDevice()->ValidateObject(indirectBuffer));
        VELT_TRY(ValidateCanUseAs(indirectBuffer, wgpu::BufferUsage::Indirect));
        if (indexed) {
            VELT_TRY(mCommandBufferState.ValidateCanDrawIndexed());
        } else {
            VELT_TRY(mCommandBufferState.ValidateCanDraw());
        }
        VELT_TRY(ValidateTextureViews());
        VELT_INVALID_IF(indirectOffset % 4 != 0, "Indirect offset (%u) is not a multiple of 4.",
                        indirectOffset);
        const uint64_t size = indirectBuffer->GetSize();
        const uint64_t needed = indexed ? kDrawIndexedIndirectSize : kDrawIndirectSize;
        // Testing the offset against the size first keeps the unsigned subtraction from wrapping.
        // With a buffer of 36 bytes and an offset of 20, 16 bytes are left: enough for a plain
        // draw, but an indexed one needs 20 and is refused.
        VELT_INVALID_IF(indirectOffset >= size || size - indirectOffset < needed,
                        "Indirect offset (%u) is out of bounds of indirect buffer %s size (%u).",
                        indirectOffset, AsObject(indirectBuffer), size);
    }

    // The indexed record converts to the plain one, so the code after the branch fills the shared
    // fields through a single pointer. The command id given at allocation is what keeps the two
    // kinds apart in the stream.
    DrawIndirectCmd* cmd;
    if (indexed) {
        DrawIndexedIndirectCmd* indexedCmd;
        VELT_TRY_ASSIGN(indexedCmd,
                        Allocate<DrawIndexedIndirectCmd>(allocator, Command::DrawIndexedIndirect));
        cmd = indexedCmd;
    } else {
        VELT_TRY_ASSIGN(cmd, Allocate<DrawIndirectCmd>(allocator, Command::DrawIndirect));
    }
    cmd->indirectOffset = indirectOffset;

    const bool duplicate = kDuplicateBaseVertexInstance;
    // As the duplication constant is false, this choice depends on validation alone.
    if (IsValidationEnabled() || duplicate) {
        // The record's buffer stays empty: the validation of the pass's
        // indirect draws points it at the checked copy of the parameters.
        if (indexed) {
            // The index format, size and offset are captured now because a later SetIndexBuffer
            // may replace them in the tracker. The metadata also receives the record itself, whose
            // buffer gets filled in later, so the record must stay where it was allocated until
            // then.
            mIndirectDrawMetadata.AddIndexedIndirectDraw(
                mCommandBufferState.GetIndexFormat(), mCommandBufferState.GetIndexBufferSize(),
                mCommandBufferState.GetIndexBufferOffset(), indirectBuffer, indirectOffset,
                duplicate, cmd);
        } else {
            mIndirectDrawMetadata.AddIndirectDraw(indirectBuffer, indirectOffset, duplicate, cmd);
        }
        // Only the API-level usage is tracked here: the backend will take its parameters from the
        // checked copy, not from this buffer. The other branch adds kBackendIndirectBufferUsage
        // because there the backend reads this very buffer.
        mUsageTracker.BufferUsedAs(indirectBuffer, wgpu::BufferUsage::Indirect);
    } else {
        cmd->indirectBuffer = indirectBuffer;
        mUsageTracker.BufferUsedAs(indirectBuffer,
                                   wgpu::BufferUsage::Indirect | kBackendIndirectBufferUsage);
    }
    ++mDrawCount;
    return {};
}

void RenderEncoderBase::APIDrawIndirect(BufferBase* indirectBuffer, uint64_t indirectOffset) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordIndirectDraw(allocator, indirectBuffer, indirectOffset, false);
        },
        "encoding %s.DrawIndirect(%s, %u).", AsObject(this), AsObject(indirectBuffer),
        indirectOffset);
}

void RenderEncoderBase::APIDrawIndexedIndirect(BufferBase* indirectBuffer,
                                               uint64_t indirectOffset) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordIndirectDraw(allocator, indirectBuffer, indirectOffset, true);
        },
        "encoding %s.DrawIndexedIndirect(%s, %u).", AsObject(this), AsObject(indirectBuffer),
        indirectOffset);
}

// Common body of both multi-draws. Unlike RecordIndirectDraw, it fills in the application's
// buffers at once and adds to the metadata whether or not validation is on. The draw count buffer
// is optional: null skips its checks and its usage tracking, and is stored in the record as null.
MaybeError RenderEncoderBase::RecordMultiDrawIndirect(CommandAllocator* allocator,
                                                      BufferBase* indirectBuffer,
                                                      uint64_t indirectOffset,
                                                      uint32_t maxDrawCount,
                                                      BufferBase* drawCountBuffer,
                                                      uint64_t drawCountBufferOffset,
                                                      bool indexed) {
    DeviceBase* device = GetDevice();
    if (IsValidationEnabled()) {
        VELT_INVALID_IF(!device->HasFeature(Feature::MultiDrawIndirect), "%s is not enabled.",
                        wgpu::FeatureName::MultiDrawIndirect);
        VELT_TRY(device->ValidateObject(indirectBuffer));
        VELT_TRY(ValidateCanUseAs(indirectBuffer, wgpu::BufferUsage::Indirect));
        VELT_INVALID_IF(indirectOffset % 4 != 0, "Indirect offset (%u) is not a multiple of 4.",
                        indirectOffset);
        const uint64_t size = indirectBuffer->GetSize();
        // Must come before the capacity check, whose subtraction would wrap for an offset past the
        // end. It also applies when maxDrawCount is 0, so an offset equal to the size is refused
        // even if no draw would be read.
        VELT_INVALID_IF(indirectOffset >= size,
                        "Indirect offset (%u) is larger than or equal to the size (%u) of the "
                        "indirect buffer.",
                        indirectOffset, size);
        const uint64_t stride = indexed ? kDrawIndexedIndirectSize : kDrawIndirectSize;
        // The product is widened to 64 bits first; a 32-bit one could wrap and let a huge count
        // through. With a size of 100, an offset of 20 and indexed draws, 80 bytes are left: a
        // maxDrawCount of 4 needs 4 * 20 = 80 and fits, while 5 needs 100 and is refused.
        VELT_INVALID_IF(uint64_t{maxDrawCount} * stride > size - indirectOffset,
                        "Indirect Buffer size (%u) and offset (%u) can not hold maxDrawCount (%u) "
                        "draw commands.",
                        size, indirectOffset, maxDrawCount);
        if (drawCountBuffer != nullptr) {
            VELT_TRY(device->ValidateObject(drawCountBuffer));
            VELT_TRY(ValidateCanUseAs(drawCountBuffer, wgpu::BufferUsage::Indirect));
            const uint64_t countSize = drawCountBuffer->GetSize();
            VELT_INVALID_IF(drawCountBufferOffset % 4 != 0,
                            "Draw count buffer offset (%u) is not a multiple of 4.",
                            drawCountBufferOffset);
            VELT_INVALID_IF(drawCountBufferOffset >= countSize,
                            "Draw count buffer offset (%u) is larger than or equal to the size "
                            "(%u) of the draw count buffer.",
                            drawCountBufferOffset, countSize);
            // The count is one 32-bit value, so four bytes must remain. A buffer of 6 bytes with
            // an offset of 4 passes the two checks above but leaves only 2 bytes and is refused
            // here. The previous check has already ruled out a wrapping subtraction.
            VELT_INVALID_IF(countSize - drawCountBufferOffset < 4,
                            "Draw count buffer offset (%u) is out of bounds of the draw count "
                            "buffer %s size (%u).",
                            drawCountBufferOffset, AsObject(drawCountBuffer), countSize);
        }
        if (indexed) {
            VELT_TRY(mCommandBufferState.ValidateCanDrawIndexed());
        } else {
            VELT_TRY(mCommandBufferState.ValidateCanDraw());
        }
        VELT_TRY(ValidateTextureViews());
    }

    MultiDrawIndirectCmd* cmd;
    if (indexed) {
        MultiDrawIndexedIndirectCmd* indexedCmd;
        VELT_TRY_ASSIGN(indexedCmd, Allocate<MultiDrawIndexedIndirectCmd>(
                                        allocator, Command::MultiDrawIndexedIndirect));
        cmd = indexedCmd;
    } else {
        VELT_TRY_ASSIGN(cmd, Allocate<MultiDrawIndirectCmd>(allocator, Command::MultiDrawIndirect));
    }
    cmd->indirectBuffer = indirectBuffer;
    cmd->indirectOffset = indirectOffset;
    cmd->maxDrawCount = maxDrawCount;
    cmd->drawCountBuffer = drawCountBuffer;
    cmd->drawCountBufferOffset = drawCountBufferOffset;

    // Topology and index buffer state are taken from the tracker at the time of the draw, since
    // later calls to set a pipeline or an index buffer change what it returns.
    const wgpu::PrimitiveTopology topology = mCommandBufferState.GetTopology();
    const bool duplicate = kDuplicateBaseVertexInstance;
    if (indexed) {
        mIndirectDrawMetadata.AddMultiDrawIndexedIndirect(
            mCommandBufferState.GetIndexBuffer(), mCommandBufferState.GetIndexFormat(),
            mCommandBufferState.GetIndexBufferSize(), mCommandBufferState.GetIndexBufferOffset(),
            topology, duplicate, cmd);
    } else {
        mIndirectDrawMetadata.AddMultiDrawIndirect(topology, duplicate, cmd);
    }
    // No validation pass rewrites a multi-draw's parameters into a buffer
    // of its own yet: the backend reads the application's buffer, whether
    // validation is on or not, and needs its barrier.
    mUsageTracker.BufferUsedAs(indirectBuffer,
                               wgpu::BufferUsage::Indirect | kBackendIndirectBufferUsage);
    if (drawCountBuffer != nullptr) {
        mUsageTracker.BufferUsedAs(drawCountBuffer,
                                   wgpu::BufferUsage::Indirect | kBackendIndirectBufferUsage);
    }
    // Counts the upper limit, not the draws that will run: when a draw count buffer is given, its
    // value isn't read here. A call with a maxDrawCount of 100 adds 100, and one with 0 adds
    // nothing though its command is recorded.
    mDrawCount += maxDrawCount;
    return {};
}

void RenderEncoderBase::APIMultiDrawIndirect(BufferBase* indirectBuffer,
                                             uint64_t indirectOffset,
                                             uint32_t maxDrawCount,
                                             BufferBase* drawCountBuffer,
                                             uint64_t drawCountBufferOffset) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordMultiDrawIndirect(allocator, indirectBuffer, indirectOffset, maxDrawCount,
                                           drawCountBuffer, drawCountBufferOffset, false);
        },
        "encoding %s.MultiDrawIndirect(%s, %u, %u, %s, %u).", AsObject(this),
        AsObject(indirectBuffer), indirectOffset, maxDrawCount, AsObject(drawCountBuffer),
        drawCountBufferOffset);
}

void RenderEncoderBase::APIMultiDrawIndexedIndirect(BufferBase* indirectBuffer,
                                                    uint64_t indirectOffset,
                                                    uint32_t maxDrawCount,
                                                    BufferBase* drawCountBuffer,
                                                    uint64_t drawCountBufferOffset) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordMultiDrawIndirect(allocator, indirectBuffer, indirectOffset, maxDrawCount,
                                           drawCountBuffer, drawCountBufferOffset, true);
        },
        "encoding %s.MultiDrawIndexedIndirect(%s, %u, %u, %s, %u).", AsObject(this),
        AsObject(indirectBuffer), indirectOffset, maxDrawCount, AsObject(drawCountBuffer),
        drawCountBufferOffset);
}

// Checks the pipeline against the pass, then updates both the tracker and the command stream. The
// tracker is what later draws consult, for their state checks and for the topology of multi-draws,
// so the two must name the same pipeline.
void RenderEncoderBase::APISetPipeline(RenderPipelineBase* pipeline) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_TRY(GetDevice()->ValidateObject(pipeline));
                // The device deduplicates attachment states: the same object
                // means the same attachments.
                const AttachmentState* passState = mAttachmentState.Get();
                const AttachmentState* pipelineState = pipeline->GetAttachmentState();
                // This compares pointers, not contents, and so holds only as long as the states
                // come from the device's deduplication.
                VELT_INVALID_IF(pipelineState != passState,
                                "Attachment state of %s is not compatible with %s.\n%s expects an "
                                "attachment state of %s.\n%s has an attachment state of %s.",
                                AsObject(pipeline), AsObject(this), AsObject(this), passState,
                                AsObject(pipeline), pipelineState);
                // A pipeline that only reads depth passes; the refusal needs both a writing
                // pipeline and a read-only aspect. Depth and stencil are judged separately, so a
                // pass may have one read-only and the other writable.
                VELT_INVALID_IF(pipeline->WritesDepth() && mDepthReadOnly,
                                "%s writes depth while %s's depthReadOnly is true",
                                AsObject(pipeline), AsObject(this));
                VELT_INVALID_IF(pipeline->WritesStencil() && mStencilReadOnly,
                                "%s writes stencil while %s's stencilReadOnly is true",
                                AsObject(pipeline), AsObject(this));
            }
            mCommandBufferState.SetRenderPipeline(pipeline);
            SetRenderPipelineCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            Allocate<SetRenderPipelineCmd>(allocator, Command::SetRenderPipeline));
            cmd->pipeline = pipeline;
            return {};
        },
        "encoding %s.SetPipeline(%s).", AsObject(this), AsObject(pipeline));
}

void RenderEncoderBase::APISetBindGroup(uint32_t groupIndex,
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
            }
            // A null group clears the slot in the tracker and writes no command, so the stream
            // itself holds no trace of the call. The return also keeps the null pointer from the
            // append and the usage tracking below.
            if (group == nullptr) {
                mCommandBufferState.UnsetBindGroup(groupIndex);
                return {};
            }
            // The append can fail, so it goes first: the tracker and the usage list change only
            // once the command is in the stream.
            VELT_TRY(AppendSetBindGroup(allocator, groupIndex, group, count, dynamicOffsets));
            mCommandBufferState.SetBindGroup(groupIndex, group, count, dynamicOffsets);
            mUsageTracker.AddBindGroup(group);
            return {};
        },
        "encoding %s.SetBindGroup(%u, %s, %u, ...).", AsObject(this), groupIndex, AsObject(group),
        count);
}

// Binds a range of the buffer and resolves its size to a real byte count, which goes to both the
// command and the tracker. Draws later check their indices against that tracked size.
void RenderEncoderBase::APISetIndexBuffer(BufferBase* buffer,
                                          wgpu::IndexFormat format,
                                          uint64_t offset,
                                          uint64_t size) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_TRY(GetDevice()->ValidateObject(buffer));
                VELT_TRY(ValidateCanUseAs(buffer, wgpu::BufferUsage::Index));
                VELT_TRY(ValidateIndexFormat(format));
                // Refused before the format's size is used as a divisor in the alignment check.
                VELT_INVALID_IF(format == wgpu::IndexFormat::Undefined,
                                "Index format must be specified");
                const uint64_t indexSize = IndexFormatSize(format);
                VELT_INVALID_IF(offset % indexSize != 0,
                                "Index buffer offset (%u) is not a multiple of the size (%u) of "
                                "%s.",
                                offset, indexSize, format);
                const uint64_t bufferSize = buffer->GetSize();
                // An offset equal to the buffer size is allowed and gives an empty range. Passing
                // this check also makes the subtraction in the next one free of wrapping.
                VELT_INVALID_IF(offset > bufferSize,
                                "Index buffer offset (%u) is larger than the size (%u) of %s.",
                                offset, bufferSize, AsObject(buffer));
                VELT_INVALID_IF(size != kWholeSize && size > bufferSize - offset,
                                "Index buffer range (offset: %u, size: %u) doesn't fit in the "
                                "size (%u) of %s.",
                                offset, size, bufferSize, AsObject(buffer));
            }
            uint64_t boundSize = size;
            if (boundSize == kWholeSize) {
                // Without validation an offset past the end binds nothing.
                const uint64_t bufferSize = buffer->GetSize();
                // A buffer of 256 bytes bound from offset 64 with kWholeSize gets 256 - 64 = 192.
                // Keeping the sentinel instead would make nearly every index range look as if it
                // fits.
                boundSize = offset < bufferSize ? bufferSize - offset : 0;
            }
            SetIndexBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, Allocate<SetIndexBufferCmd>(allocator, Command::SetIndexBuffer));
            cmd->buffer = buffer;
            cmd->format = format;
            cmd->offset = offset;
            cmd->size = boundSize;
            mCommandBufferState.SetIndexBuffer(buffer, format, offset, boundSize);
            mUsageTracker.BufferUsedAs(buffer, wgpu::BufferUsage::Index);
            return {};
        },
        "encoding %s.SetIndexBuffer(%s, %s, %u, %u).", AsObject(this), AsObject(buffer), format,
        offset, size);
}

// Binds a buffer to a slot, or clears the slot when the buffer is null. The checks are split
// accordingly, as a null buffer has no size or usage to test.
void RenderEncoderBase::APISetVertexBuffer(uint32_t slot,
                                           BufferBase* buffer,
                                           uint64_t offset,
                                           uint64_t size) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_INVALID_IF(slot >= kMaxVertexBuffers,
                                "Vertex buffer slot (%u) is larger the maximum (%u)", slot,
                                kMaxVertexBuffers - 1);
                if (buffer == nullptr) {
                    VELT_INVALID_IF(offset != 0, "Offset (%u) must be 0 if buffer is null", offset);
                    // Both 0 and the sentinel are accepted with a null buffer, as neither asks for
                    // a specific range.
                    VELT_INVALID_IF(size != 0 && size != kWholeSize,
                                    "Size (%u) must be either 0 or wgpu::kWholeSize if buffer is "
                                    "null",
                                    size);
                } else {
                    VELT_TRY(GetDevice()->ValidateObject(buffer));
                    VELT_TRY(ValidateCanUseAs(buffer, wgpu::BufferUsage::Vertex));
                    VELT_INVALID_IF(offset % 4 != 0,
                                    "Vertex buffer offset (%u) is not a multiple of 4", offset);
                    const uint64_t bufferSize = buffer->GetSize();
                    VELT_INVALID_IF(offset > bufferSize,
                                    "Vertex buffer offset (%u) is larger than the size (%u) of "
                                    "%s.",
                                    offset, bufferSize, AsObject(buffer));
                    VELT_INVALID_IF(size != kWholeSize && size > bufferSize - offset,
                                    "Vertex buffer range (offset: %u, size: %u) doesn't fit in "
                                    "the size (%u) of %s.",
                                    offset, size, bufferSize, AsObject(buffer));
                }
            }
            // Without validation a slot beyond the tracker's is dropped: the
            // record's slot is one byte and no backend has such a slot.
            if (slot >= kMaxVertexBuffers) {
                return {};
            }
            // Unbinding only touches the tracker; no command is written and no usage is added.
            if (buffer == nullptr) {
                mCommandBufferState.UnsetVertexBuffer(slot);
                return {};
            }
            uint64_t boundSize = size;
            if (boundSize == kWholeSize) {
                const uint64_t bufferSize = buffer->GetSize();
                boundSize = offset < bufferSize ? bufferSize - offset : 0;
            }
            SetVertexBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, Allocate<SetVertexBufferCmd>(allocator, Command::SetVertexBuffer));
            cmd->slot = static_cast<uint8_t>(slot);
            cmd->buffer = buffer;
            cmd->offset = offset;
            cmd->size = boundSize;
            // The tracker gets the size without the offset, because the bound size already leaves
            // out the bytes before it: 1024 bytes bound from offset 256 to the end count as 768.
            // The vertex and instance range checks of the draws work from this state.
            mCommandBufferState.SetVertexBuffer(slot, boundSize);
            mUsageTracker.BufferUsedAs(buffer, wgpu::BufferUsage::Vertex);
            return {};
        },
        "encoding %s.SetVertexBuffer(%u, %s, %u, %u).", AsObject(this), slot, AsObject(buffer),
        offset, size);
}

}  // namespace velt::native
