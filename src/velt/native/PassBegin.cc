// Beginning a pass: for a compute pass its timestamp writes and the
// BeginComputePass record; for a render pass the descriptor's checks, the
// BeginRenderPass record filled from it and the attachments' usage; then the
// pass encoder.
#include <cmath>
#include <utility>

#include "velt/native/AttachmentState.h"
#include "velt/native/ClearWithDraw.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePassEncoder.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/QuerySet.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/RenderPassValidation.h"
#include "velt/native/RenderPassWorkarounds.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// Starts compute and render passes on a command encoder. Each API entry takes the device lock and
// calls a Begin method, which records the begin command inside TryEncode and then either creates
// the pass encoder and enters it in the encoding context, or returns an error encoder. For a
// render pass the encoding step fills locals declared outside it, such as the usage tracker and
// the attachment state, and the pass encoder takes them over only after success. The start steps
// run last, on the entered pass. A label counts as absent only when its data is null and its
// length is WGPU_STRLEN.
bool IsNullStringView(StringView view) {
    return view.data == nullptr && view.length == WGPU_STRLEN;
}

}  // namespace

// The clear value within what the format's integer components can hold;
// float formats take it as it is. NaN stays NaN.
Color ClampClearColorValueToLegalRange(const Color& color, const Format& format) {
    const AspectInfo& info = format.GetAspectInfo(Aspect::Color);
    if (info.baseType == TextureComponentType::Float) {
        return color;
    }
    // A component count of zero is taken as one so that the division is defined. The block's bits
    // are shared evenly: 4 bytes with 4 components give 4 * 8 / 4 = 8 bits each, and 8 bytes with
    // 2 components give 32.
    const uint32_t components = format.componentCount != 0 ? format.componentCount : 1;
    const uint32_t bits = info.block.byteSize * 8 / components;
    double min = 0.0;
    double max = 0.0;
    if (info.baseType == TextureComponentType::Sint) {
        // Two's complement limits: 8 bits give 2^7 - 1 = 127 and -128. A double holds the limits
        // of 32-bit components exactly as well, so nothing is rounded here.
        max = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
        min = -std::ldexp(1.0, static_cast<int>(bits) - 1);
    } else if (info.baseType == TextureComponentType::Uint) {
        // For 8 bits this is 2^8 - 1 = 255. Working in double avoids the integer shift by 32 that
        // a 32-bit component would need.
        max = std::ldexp(1.0, static_cast<int>(bits)) - 1.0;
        min = 0.0;
    }
    // Both comparisons are false for NaN, so it reaches the last arm and comes back unchanged.
    // Fractions are not rounded: with limits 0 and 255, 300 becomes 255, -3 becomes 0 and 12.5
    // stays 12.5.
    auto clamp = [&](double value) { return value > max ? max : value < min ? min : value; };
    return {clamp(color.r), clamp(color.g), clamp(color.b), clamp(color.a)};
}

ComputePassEncoder* CommandEncoder::APIBeginComputePass(const ComputePassDescriptor* descriptor) {
    DeviceLockGuard lock = GetDevice()->GetScopedLock();
    // The temporary Ref would drop its reference at the end of this statement; Detach hands that
    // reference to the caller along with the raw pointer.
    return BeginComputePass(descriptor).Detach();
}

Ref<ComputePassEncoder> CommandEncoder::BeginComputePass(const ComputePassDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    const bool success = mEncodingContext.TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            // Checked even with validation skipped: the timestamp writes
            // index the query set when the pass is replayed.
            const PassTimestampWrites* writes =
                descriptor != nullptr ? descriptor->timestampWrites : nullptr;
            if (writes != nullptr) {
                VELT_TRY_CONTEXT(ValidatePassTimestampWrites(device, writes),
                                 "validating timestampWrites.");
            }
            // Allocated only after the timestamp writes passed their check, so a refused
            // descriptor leaves no BeginComputePass record behind.
            BeginComputePassCmd* cmd;
            VELT_TRY_ASSIGN(
                cmd, AllocateCommand<BeginComputePassCmd>(allocator, Command::BeginComputePass));
            // With a null descriptor or an absent label the command keeps the label it was
            // constructed with. Otherwise the characters are copied into a string, so the command
            // does not rely on the caller's memory later on.
            if (descriptor != nullptr && !IsNullStringView(descriptor->label)) {
                cmd->label = std::string(StringViewFromApi(descriptor->label));
            }
            if (writes != nullptr) {
                QuerySetBase* querySet = FromAPI(writes->querySet);
                cmd->timestampWrites.querySet = querySet;
                cmd->timestampWrites.beginningOfPassWriteIndex = writes->beginningOfPassWriteIndex;
                cmd->timestampWrites.endOfPassWriteIndex = writes->endOfPassWriteIndex;
                for (uint32_t index :
                     {writes->beginningOfPassWriteIndex, writes->endOfPassWriteIndex}) {
                    // Each end of the pass may leave its index at the none value, which is no
                    // query and must not be marked. With 2 for the beginning and none for the end,
                    // only query 2 is tracked.
                    if (index != kTimestampWriteIndexNone) {
                        TrackQueryAvailability(querySet, index);
                    }
                }
            }
            return {};
        },
        "encoding %s.BeginComputePass(%s).", AsObject(this), descriptor);

    // This return comes before EnterPass, so the error encoder is not entered as the context's
    // current pass.
    if (!success) {
        return ComputePassEncoder::MakeError(
            device, this, &mEncodingContext,
            descriptor != nullptr ? descriptor->label : kNullStringView);
    }
    // Stands in for a null descriptor, so Create is given a valid pointer either way. Its label is
    // in the form that IsNullStringView reports as absent, and it has no timestamp writes.
    static constexpr ComputePassDescriptor kDefaultComputePassDescriptor = {
        nullptr, {nullptr, WGPU_STRLEN}, nullptr};
    Ref<ComputePassEncoder> pass = ComputePassEncoder::Create(
        device, descriptor != nullptr ? descriptor : &kDefaultComputePassDescriptor, this,
        &mEncodingContext);
    mEncodingContext.EnterPass(pass.Get());
    return pass;
}

RenderPassEncoder* CommandEncoder::APIBeginRenderPass(const RenderPassDescriptor* descriptor) {
    DeviceLockGuard lock = GetDevice()->GetScopedLock();
    return BeginRenderPass(descriptor).Detach();
}

Ref<RenderPassEncoder> CommandEncoder::BeginRenderPass(const RenderPassDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    RenderPassResourceUsageTracker usageTracker;
    // Both flags stay false without a depth-stencil attachment. With one they take the
    // descriptor's values, whichever aspects the format has, and go to the pass encoder after
    // encoding.
    bool depthReadOnly = false;
    bool stencilReadOnly = false;
    AttachmentStateRef attachmentState;
    RenderPassValidationState validationState(device->IsToggleEnabled(Toggle::AllowUnsafeApis));
    Unpacked<RenderPassDescriptor> unpacked;
    ClearWithDrawHelper clearWithDraw;
    RenderPassWorkaroundsHelper workarounds;
    RenderPassEncoder::EndCallback passEndCallback;
    // Printed by the context line: "[null]" until the descriptor passed its
    // checks.
    const RenderPassDescriptor* printedDescriptor = nullptr;

    const bool success = mEncodingContext.TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            // Must come first: the steps below read through the descriptor.
            VELT_INVALID_IF(descriptor == nullptr, "The render pass descriptor is null.");
            VELT_TRY_ASSIGN(unpacked,
                            ValidateRenderPassDescriptor(device, descriptor, mUsageValidationMode,
                                                         &validationState));
            printedDescriptor = descriptor;

            // Both helpers are set up before the begin record is allocated, so a failure in either
            // leaves the lambda with no BeginRenderPass record made.
            VELT_TRY(clearWithDraw.Initialize(this, unpacked));
            VELT_TRY(workarounds.Initialize(this, unpacked));

            mEncodingContext.WillBeginRenderPass();
            BeginRenderPassCmd* cmd;
            VELT_TRY_ASSIGN(
                cmd, AllocateCommand<BeginRenderPassCmd>(allocator, Command::BeginRenderPass));
            if (!IsNullStringView(descriptor->label)) {
                cmd->label = std::string(StringViewFromApi(descriptor->label));
            }
            attachmentState = device->GetOrCreateAttachmentState(unpacked);
            // Copied and not moved, because the local is needed again after the lambda, where the
            // pass encoder receives it.
            cmd->attachmentState = attachmentState;

            for (uint32_t i = 0; i < descriptor->colorAttachmentCount; ++i) {
                const RenderPassColorAttachment& attachment = descriptor->colorAttachments[i];
                // A null view is a gap in the attachment slots. The index still counts it, so
                // views at 0 and 2 fill slots 0 and 2 of the command and slot 1 keeps its initial
                // state.
                if (attachment.view == nullptr) {
                    continue;
                }
                TextureViewBase* view = FromAPI(attachment.view);
                RenderPassColorAttachmentInfo& info = cmd->colorAttachments[i];
                info.view = view;
                info.depthSlice =
                    attachment.depthSlice == kDepthSliceUndefined ? 0 : attachment.depthSlice;
                info.resolveTarget = FromAPI(attachment.resolveTarget);
                info.loadOp = static_cast<wgpu::LoadOp>(attachment.loadOp);
                info.storeOp = static_cast<wgpu::StoreOp>(attachment.storeOp);
                // The limits come from the view's format, not from the texture's. The clamp runs
                // whatever the load op is, so the command holds a representable color even when it
                // is not used.
                info.clearColor =
                    ClampClearColorValueToLegalRange(attachment.clearValue, view->GetFormat());
                usageTracker.TextureViewUsedAs(view, wgpu::TextureUsage::RenderAttachment);
                // The resolve writes this second view in the same pass, so it needs its own
                // attachment use; without it the pass's usage record would not mention the resolve
                // texture.
                if (attachment.resolveTarget != nullptr) {
                    usageTracker.TextureViewUsedAs(FromAPI(attachment.resolveTarget),
                                                   wgpu::TextureUsage::RenderAttachment);
                }
            }

            if (const RenderPassDepthStencilAttachment* attachment =
                    descriptor->depthStencilAttachment) {
                TextureViewBase* view = FromAPI(attachment->view);
                RenderPassDepthStencilAttachmentInfo& info = cmd->depthStencilAttachment;
                info.view = view;
                const auto depthLoadOp = static_cast<wgpu::LoadOp>(attachment->depthLoadOp);
                // The clear value matters only when depth is cleared. For another load op 0 is
                // recorded, so whatever the caller left in the unused field does not reach the
                // command.
                info.clearDepth =
                    depthLoadOp == wgpu::LoadOp::Clear ? attachment->depthClearValue : 0.0f;
                info.clearStencil = attachment->stencilClearValue;
                depthReadOnly = attachment->depthReadOnly != 0;
                stencilReadOnly = attachment->stencilReadOnly != 0;
                // Defaults for both aspects: writable, loaded and stored. An aspect the format
                // lacks keeps them, and a read-only one keeps the load and store ops while its
                // flag becomes 1. Only a writable aspect that the format has takes the
                // descriptor's ops below.
                info.depthReadOnly = 0;
                info.stencilReadOnly = 0;
                info.depthLoadOp = wgpu::LoadOp::Load;
                info.depthStoreOp = wgpu::StoreOp::Store;
                info.stencilLoadOp = wgpu::LoadOp::Load;
                info.stencilStoreOp = wgpu::StoreOp::Store;
                const Format& format = view->GetTexture()->GetFormat();
                if (format.HasDepth()) {
                    info.depthReadOnly = depthReadOnly ? 1 : 0;
                    if (!depthReadOnly) {
                        info.depthLoadOp = depthLoadOp;
                        info.depthStoreOp = static_cast<wgpu::StoreOp>(attachment->depthStoreOp);
                    }
                    // The view's range is narrowed to one aspect so that depth and stencil carry
                    // separate usages. With read-only depth and writable stencil in one view,
                    // depth records kReadOnlyRenderAttachmentUsage and stencil records
                    // RenderAttachment; a shared range would merge the two.
                    SubresourceRange range = view->GetSubresourceRange();
                    range.aspects = Aspect::Depth;
                    usageTracker.TextureRangeUsedAs(view->GetTexture(), range,
                                                    depthReadOnly
                                                        ? kReadOnlyRenderAttachmentUsage
                                                        : wgpu::TextureUsage::RenderAttachment);
                }
                if (format.HasStencil()) {
                    info.stencilReadOnly = stencilReadOnly ? 1 : 0;
                    if (!stencilReadOnly) {
                        info.stencilLoadOp = static_cast<wgpu::LoadOp>(attachment->stencilLoadOp);
                        info.stencilStoreOp =
                            static_cast<wgpu::StoreOp>(attachment->stencilStoreOp);
                    }
                    SubresourceRange range = view->GetSubresourceRange();
                    range.aspects = Aspect::Stencil;
                    usageTracker.TextureRangeUsedAs(view->GetTexture(), range,
                                                    stencilReadOnly
                                                        ? kReadOnlyRenderAttachmentUsage
                                                        : wgpu::TextureUsage::RenderAttachment);
                }
            }

            // The size is known once the descriptor has been validated. The pass encoder is later
            // given the values of the same getters, so the command and the encoder agree.
            cmd->width = validationState.GetRenderWidth();
            cmd->height = validationState.GetRenderHeight();
            cmd->occlusionQuerySet = FromAPI(descriptor->occlusionQuerySet);

            if (const PassTimestampWrites* writes = descriptor->timestampWrites) {
                QuerySetBase* querySet = FromAPI(writes->querySet);
                cmd->timestampWrites.querySet = querySet;
                cmd->timestampWrites.beginningOfPassWriteIndex = writes->beginningOfPassWriteIndex;
                cmd->timestampWrites.endOfPassWriteIndex = writes->endOfPassWriteIndex;
                for (uint32_t index :
                     {writes->beginningOfPassWriteIndex, writes->endOfPassWriteIndex}) {
                    if (index != kTimestampWriteIndexNone) {
                        // The query is marked twice: first on the command encoder, then in this
                        // pass's own usage record. The compute path has only the first call, since
                        // ComputePassResourceUsage has no place for queries.
                        TrackQueryAvailability(querySet, index);
                        usageTracker.TrackQueryAvailability(querySet, index);
                    }
                }
            }

            if (const auto* pls = unpacked.Get<RenderPassPixelLocalStorage>()) {
                for (size_t i = 0; i < pls->storageAttachmentCount; ++i) {
                    const RenderPassStorageAttachment& attachment = pls->storageAttachments[i];
                    // The slot follows from the byte offset and not from the position in the
                    // array: an offset of three times kPLSSlotByteSize selects slot 3 even for the
                    // first entry.
                    const uint64_t slot = attachment.offset / kPLSSlotByteSize;
                    // Keeps the index below kMaxStorageAttachments for the write into the command;
                    // an entry past that limit is passed over.
                    if (slot >= kMaxStorageAttachments) {
                        continue;
                    }
                    TextureViewBase* storage = FromAPI(attachment.storage);
                    RenderPassStorageAttachmentInfo& info = cmd->storageAttachments[slot];
                    info.storage = storage;
                    info.loadOp = static_cast<wgpu::LoadOp>(attachment.loadOp);
                    info.storeOp = static_cast<wgpu::StoreOp>(attachment.storeOp);
                    info.clearColor = ClampClearColorValueToLegalRange(attachment.clearValue,
                                                                       storage->GetFormat());
                    usageTracker.TextureViewUsedAs(storage, wgpu::TextureUsage::StorageAttachment);
                }
            }
            // Has to stay the last step: it receives the filled command and the usage tracker by
            // pointer, so anything written to them afterwards would be missed by the workarounds.
            // It may also set the callback that the pass encoder is given.
            VELT_TRY(workarounds.ApplyOnPostEncoding(this, unpacked, &usageTracker, cmd,
                                                     &passEndCallback));
            return {};
        },
        "encoding %s.BeginRenderPass(%s).", AsObject(this), printedDescriptor);

    // The descriptor can still be null here, since a null one only made the encoding fail. Both
    // error returns below use this label.
    const StringView label = descriptor != nullptr ? descriptor->label : kNullStringView;
    if (!success) {
        return RenderPassEncoder::MakeError(device, this, &mEncodingContext, label);
    }
    // The tracker, attachment state and end callback belong to the pass from here on. The unpacked
    // descriptor is not moved, because the start steps read it afterwards.
    Ref<RenderPassEncoder> pass = RenderPassEncoder::Create(
        device, unpacked, this, &mEncodingContext, std::move(usageTracker),
        std::move(attachmentState), validationState.GetRenderWidth(),
        validationState.GetRenderHeight(), depthReadOnly, stencilReadOnly,
        std::move(passEndCallback));
    // Entered before the start steps, which work on this encoder and so need it to be the
    // context's current one.
    mEncodingContext.EnterPass(pass.Get());
    MaybeError started = RunPassStartSteps(pass.Get(), &clearWithDraw, &workarounds, unpacked);
    if (started.IsError()) {
        // TryEncode has already returned, so an error of the start steps is given to the device
        // directly.
        device->ConsumeError(started.AcquireError(), InternalErrorType::None);
        // The pass about to go must not stay the context's current encoder.
        mEncodingContext.AbandonPass(pass.Get());
        // Drops this function's reference before the error encoder is made. AbandonPass has to
        // come earlier, while the pointer still names the pass.
        pass = nullptr;
        return RenderPassEncoder::MakeError(device, this, &mEncodingContext, label);
    }
    return pass;
}

// Applies the clears first and the workarounds second. If the clears fail, the workarounds are not
// run; BeginRenderPass abandons the pass on an error from either. Call it after EnterPass.
MaybeError CommandEncoder::RunPassStartSteps(RenderPassEncoder* pass,
                                             ClearWithDrawHelper* clearWithDraw,
                                             RenderPassWorkaroundsHelper* workarounds,
                                             const Unpacked<RenderPassDescriptor>& descriptor) {
    // The expand draw writes only the expanded attachments: it may follow
    // the clear of the others.
    VELT_TRY(clearWithDraw->Apply(pass));
    return workarounds->ApplyAtPassStart(pass, descriptor);
}

}  // namespace velt::native
