// The render pass encoder and its entry points.
#include "velt/native/RenderPassEncoder.h"

#include <cmath>
#include <limits>
#include <utility>

#include "velt/native/Adapter.h"
#include "velt/native/AttachmentState.h"
#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/Limits.h"
#include "velt/native/ObjectType.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/QuerySet.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/RenderPipeline.h"

namespace velt::native {

namespace {

// Looks an index up in a per-set list of written flags and fails if its flag is already set. A set
// missing from the map, or an index past the end of its list, counts as not yet written. With
// flags {false, true}, index 1 fails while indices 0 and 2 pass.
MaybeError ValidateQueryIndexOverwrite(
    const QuerySetBase* querySet,
    uint32_t queryIndex,
    const absl::flat_hash_map<QuerySetBase*, std::vector<bool>>& availability) {
    // The map is keyed by non-const pointer, so the cast serves the lookup only; the set itself is
    // not modified.
    auto it = availability.find(const_cast<QuerySetBase*>(querySet));
    if (it != availability.end() && queryIndex < it->second.size() && it->second[queryIndex]) {
        return VELT_VALIDATION_ERROR("Query index %u of %s is written to twice in a render pass.",
                                     queryIndex, AsObject(querySet));
    }
    return {};
}

// The whole texels a finite, non-negative viewport extent spans, for the limit hint: saturated,
// as a float reaches 3.4e38 and converting one past 2^64 to an integer is undefined.
uint64_t CeilTexels(float extent) {
    // 2^64 is exactly representable as a float, whereas the largest uint64_t is not. The
    // comparison has to include equality, because 2^64 itself is already one too large for the
    // integer type. Below it, 8192.5 becomes 8193.
    constexpr float kTwoToThe64 = 18446744073709551616.0f;
    return extent >= kTwoToThe64 ? std::numeric_limits<uint64_t>::max()
                                 : static_cast<uint64_t>(std::ceil(extent));
}

}  // namespace

// Builds a usable encoder from an unpacked descriptor. The render target size is kept for the
// scissor check, the query set for occlusion queries, and the callback until End has closed the
// pass.
RenderPassEncoder::RenderPassEncoder(DeviceBase* device,
                                     const Unpacked<RenderPassDescriptor>& descriptor,
                                     CommandEncoder* commandEncoder,
                                     EncodingContext* encodingContext,
                                     RenderPassResourceUsageTracker usageTracker,
                                     AttachmentStateRef attachmentState,
                                     uint32_t renderTargetWidth,
                                     uint32_t renderTargetHeight,
                                     bool depthReadOnly,
                                     bool stencilReadOnly,
                                     EndCallback endCallback)
    : RenderEncoderBase(device,
                        descriptor->label,
                        encodingContext,
                        std::move(attachmentState),
                        depthReadOnly,
                        stencilReadOnly),
      mCommandEncoder(commandEncoder),
      mRenderTargetWidth(renderTargetWidth),
      mRenderTargetHeight(renderTargetHeight),
      mOcclusionQuerySet(FromAPI(descriptor->occlusionQuerySet)),
      mEndCallback(std::move(endCallback)) {
    // The tracker is taken over with whatever it already holds. Queries and executed bundles add
    // to it during the pass, and End moves it out again.
    mUsageTracker = std::move(usageTracker);
    // The draw limit is an optional extension of the descriptor. When it is absent, mMaxDrawCount
    // keeps its initial value, and End compares against that.
    if (const auto* maxDrawCount = descriptor.Get<RenderPassMaxDrawCount>()) {
        mMaxDrawCount = maxDrawCount->maxDrawCount;
    }
    // Registration comes last, when the fields set here are already in place.
    TrackInDevice();
}

// Builds the error form of the encoder. With no descriptor to read, it is given no occlusion query
// set, end callback or usage tracker.
RenderPassEncoder::RenderPassEncoder(DeviceBase* device,
                                     CommandEncoder* commandEncoder,
                                     EncodingContext* encodingContext,
                                     ErrorTag tag,
                                     StringView label)
    : RenderEncoderBase(device, encodingContext, tag, label), mCommandEncoder(commandEncoder) {
    // Tracked like a valid encoder, so that the device's destruction reaches
    // it as well; it never becomes the context's current encoder.
    TrackInDevice();
}

RenderPassEncoder::~RenderPassEncoder() = default;

// The tracker, attachment state and callback are taken by value and moved on into the encoder, so
// ownership passes along without extra copies.
Ref<RenderPassEncoder> RenderPassEncoder::Create(DeviceBase* device,
                                                 const Unpacked<RenderPassDescriptor>& descriptor,
                                                 CommandEncoder* commandEncoder,
                                                 EncodingContext* encodingContext,
                                                 RenderPassResourceUsageTracker usageTracker,
                                                 AttachmentStateRef attachmentState,
                                                 uint32_t renderTargetWidth,
                                                 uint32_t renderTargetHeight,
                                                 bool depthReadOnly,
                                                 bool stencilReadOnly,
                                                 EndCallback endCallback) {
    return AcquireRef(new RenderPassEncoder(device, descriptor, commandEncoder, encodingContext,
                                            std::move(usageTracker), std::move(attachmentState),
                                            renderTargetWidth, renderTargetHeight, depthReadOnly,
                                            stencilReadOnly, std::move(endCallback)));
}

// Returns a real object instead of null, so a caller can keep calling methods on an encoder whose
// creation failed. The kError tag selects the constructor that needs no descriptor.
Ref<RenderPassEncoder> RenderPassEncoder::MakeError(DeviceBase* device,
                                                    CommandEncoder* commandEncoder,
                                                    EncodingContext* encodingContext,
                                                    StringView label) {
    return AcquireRef(
        new RenderPassEncoder(device, commandEncoder, encodingContext, kError, label));
}

ObjectType RenderPassEncoder::GetType() const {
    return ObjectType::RenderPassEncoder;
}

// Drops the pending indirect draw validation data and closes the draw state before the base class
// tears down. The encoding context is told last, so that a pass destroyed without End does not
// stay open there.
void RenderPassEncoder::DestroyImpl() {
    mIndirectDrawMetadata.ClearValidationInfo();
    mCommandBufferState.End();
    RenderEncoderBase::DestroyImpl();
    mEncodingContext->EnsurePassExited(this);
}

// Follows the pattern shared by the recording methods here: the checks run inside the callback
// given to TryEncode and come before the command is allocated, so a rejected call adds no record.
// The trailing format string and arguments describe the call when an error is reported.
void RenderPassEncoder::APISetViewport(float x,
                                       float y,
                                       float width,
                                       float height,
                                       float minDepth,
                                       float maxDepth) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                // These checks have to precede the range tests. A NaN compares false with every
                // bound, so none of the comparisons below would catch it.
                VELT_TRY(ValidateFloat("x", x));
                VELT_TRY(ValidateFloat("y", y));
                VELT_TRY(ValidateFloat("width", width));
                VELT_TRY(ValidateFloat("height", height));
                VELT_TRY(ValidateFloat("minDepth", minDepth));
                VELT_TRY(ValidateFloat("maxDepth", maxDepth));

                // The device limit decides whether the viewport is valid. The adapter's limit is
                // only passed to the hint, which can then tell whether requesting a higher limit
                // would have helped.
                const uint32_t maxDimension =
                    GetDevice()->GetLimits().standard.maxTextureDimension2D;
                const uint32_t adapterMaxDimension =
                    GetDevice()->GetAdapter()->GetLimits().standard.maxTextureDimension2D;
                // Offsets may reach twice the maximum dimension in either direction. With a
                // maximum of 8192 the bound is 16384. The doubling is done in double, where it
                // cannot wrap as a 32-bit product could.
                const float bound = static_cast<float>(2.0 * static_cast<double>(maxDimension));
                // Negative sizes are refused before the extents reach CeilTexels, which needs a
                // non-negative value to convert. Zero is accepted.
                VELT_INVALID_IF(width < 0 || height < 0,
                                "Viewport bounds (width: %f, height: %f) contains a negative "
                                "value.",
                                width, height);
                VELT_INVALID_IF(
                    width > static_cast<float>(maxDimension),
                    "Viewport width (%f) exceeds the maximum (%u).%s", width, maxDimension,
                    HigherLimitHint("maxTextureDimension2D",
                                    CeilTexels(width), adapterMaxDimension));
                VELT_INVALID_IF(
                    height > static_cast<float>(maxDimension),
                    "Viewport size height (%f) exceeds the maximum (%u).%s", height, maxDimension,
                    HigherLimitHint("maxTextureDimension2D",
                                    CeilTexels(height), adapterMaxDimension));
                // The lower bound is inclusive: with a maximum dimension of 8192, an offset of
                // -16384 passes.
                VELT_INVALID_IF(x < -bound || y < -bound,
                                "Viewport offset (x: %f, y: %f) is less than the minimum "
                                "supported bounds (%f x %f).",
                                x, y, -bound, -bound);
                // The far edge must stay one below the bound. For a bound of 16384, x = 10000 with
                // width = 6383 ends at 16383 and passes, while width = 6384 fails.
                const float maxEnd = bound - 1.0f;
                VELT_INVALID_IF(x + width > maxEnd || y + height > maxEnd,
                                "Viewport bounds (x: %f, y: %f, width: %f, height: %f) exceed the "
                                "maximum supported bounds (%f x %f).",
                                x, y, width, height, maxEnd, maxEnd);
                // The three comparisons together give 0 <= minDepth <= maxDepth <= 1. Equal depths
                // are allowed, and so are the end points 0 and 1.
                VELT_INVALID_IF(minDepth < 0 || minDepth > maxDepth || maxDepth > 1,
                                "Viewport minDepth (%f) and maxDepth (%f) are not in [0, 1] or "
                                "minDepth was greater than maxDepth.",
                                minDepth, maxDepth);
            }
            SetViewportCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<SetViewportCmd>(allocator, Command::SetViewport));
            cmd->x = x;
            cmd->y = y;
            cmd->width = width;
            cmd->height = height;
            cmd->minDepth = minDepth;
            cmd->maxDepth = maxDepth;
            return {};
        },
        "encoding %s.SetViewport(%f, %f, %f, %f, %f, %f).", AsObject(this), x, y, width, height,
        minDepth, maxDepth);
}

// Records a scissor rectangle that must lie wholly inside the render target. Empty rectangles are
// accepted, even at the far edge: on a target 100 wide, x = 100 with width = 0 passes.
void RenderPassEncoder::APISetScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                // The sizes are tested first so that the subtractions cannot wrap below zero.
                // Subtracting also avoids the overflow that x + width could hit: on a target 100
                // wide, x = 4294967295 with width = 1 would sum to 0, but here it is compared with
                // 99 and fails.
                VELT_INVALID_IF(width > mRenderTargetWidth || height > mRenderTargetHeight ||
                                    x > mRenderTargetWidth - width ||
                                    y > mRenderTargetHeight - height,
                                "Scissor rect (x: %u, y: %u, width: %u, height: %u) is not "
                                "contained in the render target dimensions (%u x %u).",
                                x, y, width, height, mRenderTargetWidth, mRenderTargetHeight);
            }
            SetScissorRectCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<SetScissorRectCmd>(allocator, Command::SetScissorRect));
            cmd->x = x;
            cmd->y = y;
            cmd->width = width;
            cmd->height = height;
            return {};
        },
        "encoding %s.SetScissorRect(%u, %u, %u, %u).", AsObject(this), x, y, width, height);
}

// The colour is read through the pointer with or without validation, so it must point to a valid
// Color. The record stores a copy and does not keep the pointer.
void RenderPassEncoder::APISetBlendConstant(const Color* color) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_TRY(ValidateColor("color", *color));
            }
            SetBlendConstantCmd* cmd;
            VELT_TRY_ASSIGN(
                cmd, AllocateCommand<SetBlendConstantCmd>(allocator, Command::SetBlendConstant));
            cmd->color = *color;
            return {};
        },
        "encoding %s.SetBlendConstant(%s).", AsObject(this), color);
}

// No reference is rejected; the upper bits are dropped. 256 is recorded as 0 and 511 as 255, while
// the error context still prints the number the caller passed.
void RenderPassEncoder::APISetStencilReference(uint32_t reference) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            SetStencilReferenceCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<SetStencilReferenceCmd>(
                                     allocator, Command::SetStencilReference));
            // Stencil values are 8 bits wide.
            cmd->reference = reference & 0xFF;
            return {};
        },
        "encoding %s.SetStencilReference(%u).", AsObject(this), reference);
}

// Opens an occlusion query on the pass's query set. The index is not marked as written here; that
// happens in APIEndOcclusionQuery, so only a finished query blocks its index for the rest of the
// pass.
void RenderPassEncoder::APIBeginOcclusionQuery(uint32_t queryIndex) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                // This must be the first check, since the ones after it call methods on the set.
                VELT_INVALID_IF(mOcclusionQuerySet == nullptr,
                                "The occlusionQuerySet in RenderPassDescriptor is not set.");
                VELT_INVALID_IF(queryIndex >= mOcclusionQuerySet->GetQueryCount(),
                                "Query index (%u) exceeds the number of queries (%u) in %s.",
                                queryIndex, mOcclusionQuerySet->GetQueryCount(),
                                AsObject(mOcclusionQuerySet.Get()));
                // Queries cannot nest: there is one active flag and one current index, so a second
                // begin would overwrite the index that the matching end needs.
                VELT_INVALID_IF(mOcclusionQueryActive,
                                "An occlusion query (%u) in %s is already active.",
                                mCurrentOcclusionQueryIndex, AsObject(mOcclusionQuerySet.Get()));
                // The availability map belongs to this pass's tracker and is also filled by
                // timestamp writes. Reusing an index in a later pass is therefore not refused by
                // this check.
                VELT_TRY_CONTEXT(
                    ValidateQueryIndexOverwrite(mOcclusionQuerySet.Get(), queryIndex,
                                                mUsageTracker.GetQueryAvailabilityMap()),
                    "validating the occlusion query index (%u) in %s", queryIndex,
                    AsObject(mOcclusionQuerySet.Get()));
            }
            // Without validation a pass without a query set records nothing:
            // the record's set would be null.
            if (mOcclusionQuerySet == nullptr) {
                return {};
            }
            BeginOcclusionQueryCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<BeginOcclusionQueryCmd>(
                                     allocator, Command::BeginOcclusionQuery));
            cmd->querySet = mOcclusionQuerySet;
            cmd->queryIndex = queryIndex;
            // The end call takes no index, so it is remembered here. Both fields change only after
            // the allocation has succeeded, so a failed begin leaves no query open.
            mCurrentOcclusionQueryIndex = queryIndex;
            mOcclusionQueryActive = true;
            return {};
        },
        "encoding %s.BeginOcclusionQuery(%u).", AsObject(this), queryIndex);
}

// Closes the query opened by APIBeginOcclusionQuery, using the index stored there, and marks that
// index as written.
void RenderPassEncoder::APIEndOcclusionQuery() {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_INVALID_IF(!mOcclusionQueryActive, "No occlusion queries are active.");
            }
            if (mOcclusionQuerySet == nullptr ||
                mCurrentOcclusionQueryIndex >= mOcclusionQuerySet->GetQueryCount()) {
                return {};
            }
            EndOcclusionQueryCmd* cmd;
            VELT_TRY_ASSIGN(
                cmd, AllocateCommand<EndOcclusionQueryCmd>(allocator, Command::EndOcclusionQuery));
            cmd->querySet = mOcclusionQuerySet;
            cmd->queryIndex = mCurrentOcclusionQueryIndex;
            // The pass tracker feeds the overwrite check within this pass, and the command encoder
            // keeps its own record beyond it. Once index 3 has ended here, beginning query 3 again
            // in this pass fails validation, while query 4 is still free.
            mUsageTracker.TrackQueryAvailability(mOcclusionQuerySet.Get(),
                                                 mCurrentOcclusionQueryIndex);
            mCommandEncoder->TrackQueryAvailability(mOcclusionQuerySet.Get(),
                                                    mCurrentOcclusionQueryIndex);
            mOcclusionQueryActive = false;
            return {};
        },
        "encoding %s.EndOcclusionQuery().", AsObject(this));
}

// Records a timestamp write. Unlike an occlusion query it has no begin and end pair, so the index
// counts as written as soon as the command is recorded.
void RenderPassEncoder::APIWriteTimestamp(QuerySetBase* querySet, uint32_t queryIndex) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                // The feature passed in is the one for timestamps inside passes, so the query is
                // checked against that feature in particular. This comes before the overwrite
                // lookup, which relies on a usable set and index.
                VELT_TRY(
                    ValidateTimestampQuery(GetDevice(), querySet, queryIndex,
                                           Feature::QuorvexExperimentalTimestampQueryInsidePasses));
                // Flags are kept per query set, so the same index in two different sets does not
                // clash.
                VELT_TRY_CONTEXT(ValidateQueryIndexOverwrite(
                                     querySet, queryIndex, mUsageTracker.GetQueryAvailabilityMap()),
                                 "validating the timestamp query index (%u) of %s", queryIndex,
                                 AsObject(querySet));
            }
            WriteTimestampCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<WriteTimestampCmd>(allocator, Command::WriteTimestamp));
            cmd->querySet = querySet;
            cmd->queryIndex = queryIndex;
            // Both trackers are updated only after the allocation, so a failed write does not use
            // up the index.
            mUsageTracker.TrackQueryAvailability(querySet, queryIndex);
            mCommandEncoder->TrackQueryAvailability(querySet, queryIndex);
            return {};
        },
        "encoding %s.WriteTimestamp(%s, %u).", AsObject(this), AsObject(querySet), queryIndex);
}

// Validates the whole array before recording anything, then stores one command holding a reference
// to each bundle, and finally merges the bundles' resource usage and draw counts into the pass. An
// empty array is accepted, even with a null pointer.
void RenderPassEncoder::APIExecuteBundles(size_t bundleCount, RenderBundleBase* const* bundles) {
    // The record's count is 32 bits wide; no array that long can exist.
    const uint32_t count =
        bundleCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bundleCount);
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            // The error has to be returned from inside the callback so that it reaches the
            // encoding context with the description of this call.
            if (bundleCount > UINT32_MAX) {
                return VELT_OUT_OF_MEMORY_ERROR(
                    "Failed to allocate memory for a recorded command.");
            }
            // Checked even without validation: a null bundle cannot be
            // recorded or merged.
            VELT_INVALID_IF(count != 0 && bundles == nullptr, "renderBundles is null.");
            for (uint32_t i = 0; i < count; ++i) {
                VELT_INVALID_IF(bundles[i] == nullptr, "renderBundles[%u] is null.", i);
            }
            if (IsValidationEnabled()) {
                // Attachment states are compared by pointer, so compatible passes and bundles are
                // expected to share one state object.
                const AttachmentState* passState = GetAttachmentState().Get();
                for (uint32_t i = 0; i < count; ++i) {
                    const RenderBundleBase* bundle = bundles[i];
                    // The object check comes before the bundle's own state is queried.
                    VELT_TRY(GetDevice()->ValidateObject(bundle));
                    // A destroyed bundle has lost its stream.
                    VELT_INVALID_IF(!bundle->IsInLiveList(), "%s is destroyed.", AsObject(bundle));
                    const AttachmentState* bundleState = bundle->GetAttachmentState();
                    VELT_INVALID_IF(bundleState != passState,
                                    "Attachment state of renderBundles[%i] (%s) is not compatible "
                                    "with %s.\n%s expects an attachment state of %s.\n"
                                    "renderBundles[%i] (%s) has an attachment state of %s.",
                                    i, AsObject(bundle), AsObject(this), AsObject(this), passState,
                                    i, AsObject(bundle), bundleState);
                    // A read-only bundle may run in a writable pass, not the
                    // other way round.
                    VELT_INVALID_IF(IsDepthReadOnly() && !bundle->IsDepthReadOnly(),
                                    "DepthReadOnly (%u) of renderBundle[%i] (%s) is not compatible "
                                    "with DepthReadOnly (%u) of %s.",
                                    uint32_t{bundle->IsDepthReadOnly()}, i, AsObject(bundle),
                                    uint32_t{IsDepthReadOnly()}, AsObject(this));
                    // Of the four combinations only a read-only pass with a writable bundle fails,
                    // as that bundle could write stencil that the pass promised to leave alone.
                    // Depth follows the same rule separately.
                    VELT_INVALID_IF(IsStencilReadOnly() && !bundle->IsStencilReadOnly(),
                                    "StencilReadOnly (%u) of renderBundle[%i] (%s) is not "
                                    "compatible with StencilReadOnly (%u) of %s.",
                                    uint32_t{bundle->IsStencilReadOnly()}, i, AsObject(bundle),
                                    uint32_t{IsStencilReadOnly()}, AsObject(this));
                }
            }

            // Bundles start and leave the pass without any draw state bound.
            mCommandBufferState = CommandBufferStateTracker();

            // Room for the command and its trailing array is reserved together, before either is
            // allocated. Otherwise memory could run out between the two, leaving a command in the
            // stream without its bundles.
            VELT_TRY(
                (ReserveCommandWithData<ExecuteBundlesCmd, RenderBundleRef>(allocator, count)));
            ExecuteBundlesCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<ExecuteBundlesCmd>(allocator, Command::ExecuteBundles));
            RenderBundleRef* slots = allocator->AllocateData<RenderBundleRef>(count);
            // A count of zero keeps the already allocated command consistent: it claims no slots,
            // because none have been constructed.
            if (slots == nullptr) {
                // Cannot happen after the reservation above.
                cmd->count = 0;
                return VELT_OUT_OF_MEMORY_ERROR(
                    "Failed to allocate memory for a recorded command.");
            }
            cmd->count = count;
            // The slots are raw memory, so each reference is constructed in place. Plain
            // assignment would treat the uninitialised bytes as an existing reference.
            for (uint32_t i = 0; i < count; ++i) {
                new (&slots[i]) RenderBundleRef(bundles[i]);
            }

            // Merging starts only once the command is complete, so a failure above leaves the
            // pass's usage and draw count unchanged. A bundle listed twice is merged twice.
            for (uint32_t i = 0; i < count; ++i) {
                RenderBundleBase* bundle = bundles[i];
                const RenderPassResourceUsage& usage = bundle->GetResourceUsage();
                // The buffers and bufferSyncStates arrays run in parallel: entry j of one
                // describes entry j of the other. The texture arrays below are paired in the same
                // way.
                for (size_t j = 0; j < usage.buffers.size(); ++j) {
                    mUsageTracker.BufferUsedAs(usage.buffers[j], usage.bufferSyncStates[j].usage,
                                               usage.bufferSyncStates[j].shaderStages);
                }
                for (size_t j = 0; j < usage.textures.size(); ++j) {
                    mUsageTracker.MergeTextureUsage(usage.textures[j], usage.textureSyncStates[j]);
                }
                for (ExternalTextureBase* externalTexture : usage.externalTextures) {
                    mUsageTracker.ExternalTextureUsed(externalTexture);
                }
                // The indirect draw metadata is gathered only when validation is on.
                if (IsValidationEnabled()) {
                    mIndirectDrawMetadata.AddBundle(bundle, bundle->GetIndirectDrawMetadata());
                }
                // Draws inside bundles count toward the pass limit that End checks. Bundles with
                // 10 and 5 draws add 15, and running the first one again adds another 10.
                mDrawCount += bundle->GetDrawCount();
            }
            return {};
        },
        "encoding %s.ExecuteBundles(%u, ...).", AsObject(this), count);
}

// Records a barrier that carries no data; its place in the command stream is the whole message.
// Validation requires a pass whose attachment state has pixel local storage.
void RenderPassEncoder::APIPixelLocalStorageBarrier() {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                const AttachmentState* state = GetAttachmentState().Get();
                VELT_INVALID_IF(state == nullptr || !state->HasPixelLocalStorage(),
                                "%s does not define any pixel local storage.", AsObject(this));
            }
            PixelLocalStorageBarrierCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<PixelLocalStorageBarrierCmd>(
                                     allocator, Command::PixelLocalStorageBarrier));
            (void)cmd;
            return {};
        },
        "encoding %s.PixelLocalStorageBarrier().", AsObject(this));
}

// The device lock is held until End returns, so it also covers leaving the pass and the end
// callback. End takes no lock itself.
void RenderPassEncoder::APIEnd() {
    DeviceLockGuard lock = GetDevice()->GetScopedLock();
    End();
}

// Closes the pass: runs the checks that need the whole pass, records the end command, hands the
// collected usage to the encoding context and then runs the end callback.
void RenderPassEncoder::End() {
    DeviceBase* device = GetDevice();
    if (mEnded && IsValidationEnabled()) {
        // Not the parent's fault: the encoder stays valid.
        device->ConsumeError(VELT_VALIDATION_ERROR("%s was already ended.", AsObject(this)),
                             InternalErrorType::None);
        return;
    }
    // Set before encoding, so an End that fails still counts as ended. With validation on, a
    // further call reports the repeated end instead of trying again.
    mEnded = true;
    mCommandBufferState.End();
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (IsValidationEnabled()) {
                VELT_TRY(ValidateProgrammableEncoderEnd());
                // A query still open here has no end command in the stream, and its index was
                // never marked as written.
                VELT_INVALID_IF(mOcclusionQueryActive,
                                "Render pass %s ended with incomplete occlusion query index %u of "
                                "%s.",
                                AsObject(this), mCurrentOcclusionQueryIndex,
                                AsObject(mOcclusionQuerySet.Get()));
                // The total is known only now, because direct draws and bundles add to it
                // throughout the pass. The limit is inclusive: with a maximum of 100, 100 draws
                // pass and 101 fail.
                VELT_INVALID_IF(mDrawCount > mMaxDrawCount,
                                "The drawCount (%u) of %s is greater than the maxDrawCount (%u).",
                                mDrawCount, AsObject(this), mMaxDrawCount);
            }
            EndRenderPassCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<EndRenderPassCmd>(allocator, Command::EndRenderPass));
            (void)cmd;
            // The usage tracker and indirect metadata are moved out here, so nothing after this
            // point may rely on their contents. The end command is allocated beforehand, which
            // places it in the stream before the pass is left.
            VELT_TRY(mEncodingContext->ExitRenderPass(this, std::move(mUsageTracker),
                                                      mCommandEncoder.Get(),
                                                      std::move(mIndirectDrawMetadata)));
            // The callback runs only after the pass has been left successfully; a failure in an
            // earlier step returns before reaching it.
            if (mEndCallback) {
                MaybeError callbackResult = mEndCallback();
                if (callbackResult.IsError()) {
                    // The pass is already closed at this point, so the error goes straight to the
                    // encoding context and the callback given to TryEncode still returns success.
                    mEncodingContext->HandleError(callbackResult.AcquireError());
                }
            }
            return {};
        },
        "encoding %s.End().", AsObject(this));
}

}  // namespace velt::native
