// The render pass workarounds: temporary resolve targets, resolves moved out
// of the pass, and the expand draw.
#include "velt/native/RenderPassWorkarounds.h"

#include <functional>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/ExpandResolveByDrawing.h"
#include "velt/native/PassResourceUsageTracker.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/Toggles.h"

namespace velt::native {

namespace {

using PostPassStep = std::function<MaybeError()>;

// A multisampled view, its resolve target and the store op the pass
// recorded for the view.
struct MovedResolve {
    // The references keep the views alive until the step that uses them has run, which is after
    // the pass has ended.
    Ref<TextureViewBase> view;
    Ref<TextureViewBase> resolveTarget;
    // The value from before the rewrite. The record itself is switched to Store, so this is the
    // one place the requested op survives.
    wgpu::StoreOp storeOp = wgpu::StoreOp::Undefined;
};

// A temporary the pass resolves into, paired with the resolve target that stood in the record
// before the temporary replaced it.
struct TemporaryCopyBack {
    Ref<TextureViewBase> temporary;
    Ref<TextureViewBase> target;
};

}  // namespace

void EncodeTextureViewCopy(CommandEncoder* encoder,
                           TextureViewBase* source,
                           TextureViewBase* destination) {
    TexelCopyTextureInfo from = {};
    from.texture = ToAPI(source->GetTexture());
    from.mipLevel = source->GetBaseMipLevel();
    // The array layer travels in the z origin. A view based at level 2 and layer 3 gives mipLevel
    // 2 and origin {0, 0, 3}, while a temporary gives level 0 and origin {0, 0, 0}.
    from.origin = {0, 0, source->GetBaseArrayLayer()};
    from.aspect = WGPUTextureAspect_All;
    TexelCopyTextureInfo to = {};
    to.texture = ToAPI(destination->GetTexture());
    to.mipLevel = destination->GetBaseMipLevel();
    to.origin = {0, 0, destination->GetBaseArrayLayer()};
    to.aspect = WGPUTextureAspect_All;
    // One layer of a 2D texture.
    Extent3D size =
        source->GetTexture()->GetMipLevelVirtualSize(source->GetBaseMipLevel(), Aspect::Color);
    // The real resolve target may lack CopySrc and CopyDst: the device gave
    // it those as internal usages.
    auto scope = encoder->MakeInternalUsageScope();
    encoder->APICopyTextureToTexture(&from, &to, &size);
}

void EncodeLoadStoreRenderPass(CommandEncoder* encoder,
                               TextureViewBase* view,
                               TextureViewBase* resolveTarget,
                               wgpu::StoreOp storeOp) {
    RenderPassColorAttachment attachment = {};
    attachment.view = ToAPI(view);
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.resolveTarget = resolveTarget != nullptr ? ToAPI(resolveTarget) : nullptr;
    // Load keeps the samples an earlier pass stored. With Clear, the resolve at the end of this
    // empty pass would write the clear colour instead of the rendered image.
    attachment.loadOp = WGPULoadOp_Load;
    attachment.storeOp = static_cast<WGPUStoreOp>(storeOp);
    attachment.clearValue = {0.0, 0.0, 0.0, 0.0};
    RenderPassDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    // Ending the pass right after beginning it is enough: the resolve and the store op take effect
    // at the end of a pass, without a draw.
    Ref<RenderPassEncoder> pass = encoder->BeginRenderPass(&descriptor);
    pass->End();
}

RenderPassWorkaroundsHelper::RenderPassWorkaroundsHelper() = default;
RenderPassWorkaroundsHelper::~RenderPassWorkaroundsHelper() = default;

// Works from the descriptor alone, since the record does not exist yet. A copy encoded here
// therefore precedes the pass in the command stream. The temporaries wait in mTemporaries under
// their attachment index until ApplyOnPostEncoding puts them into the record.
MaybeError RenderPassWorkaroundsHelper::Initialize(
    CommandEncoder* encoder,
    const Unpacked<RenderPassDescriptor>& descriptor) {
    DeviceBase* device = encoder->GetDevice();
    // Without the toggle the mask stays empty, and ApplyOnPostEncoding then leaves the resolve
    // targets in place.
    if (!device->IsToggleEnabled(Toggle::AlwaysResolveIntoZeroLevelAndLayer)) {
        return {};
    }
    for (size_t i = 0; i < descriptor->colorAttachmentCount && i < kMaxColorAttachments; ++i) {
        const RenderPassColorAttachment& attachment = descriptor->colorAttachments[i];
        if (attachment.view == nullptr || attachment.resolveTarget == nullptr) {
            continue;
        }
        TextureViewBase* target = FromAPI(attachment.resolveTarget);
        // Both must be zero to skip. A target at level 0 but layer 2 still gets a temporary.
        if (target->GetBaseMipLevel() == 0 && target->GetBaseArrayLayer() == 0) {
            continue;
        }
        TextureBase* targetTexture = target->GetTexture();
        // The size of the target's own level, not of the whole texture: for a 256x128 texture and
        // a target at level 2, the temporary is 64x32.
        const Extent3D size =
            targetTexture->GetMipLevelVirtualSize(target->GetBaseMipLevel(), Aspect::Color);
        TextureDescriptor textureDescriptor = {};
        textureDescriptor.label = kNullStringView;
        // RenderAttachment lets the pass resolve into the temporary, CopySrc serves the copy back
        // after the pass, and CopyDst the fill below.
        textureDescriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                  WGPUTextureUsage_TextureBinding |
                                  WGPUTextureUsage_RenderAttachment;
        textureDescriptor.dimension = WGPUTextureDimension_2D;
        textureDescriptor.size = {size.width, size.height, 1};
        // Taken from the view rather than its texture, because a resolve target has to match the
        // format of the attachment view and a view may reinterpret its texture's format.
        textureDescriptor.format = static_cast<WGPUTextureFormat>(target->GetFormat().format);
        textureDescriptor.mipLevelCount = 1;
        textureDescriptor.sampleCount = 1;
        // Built in a local and stored only once both texture and view exist, so a set mask bit
        // implies a complete entry even after an early error return.
        Temporary temporary;
        VELT_TRY_ASSIGN(temporary.texture, device->CreateTexture(&textureDescriptor));
        TextureViewDescriptor viewDescriptor = {};
        viewDescriptor.label = kNullStringView;
        viewDescriptor.format = WGPUTextureFormat_Undefined;
        viewDescriptor.dimension = WGPUTextureViewDimension_Undefined;
        viewDescriptor.baseMipLevel = 0;
        viewDescriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
        viewDescriptor.baseArrayLayer = 0;
        viewDescriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
        viewDescriptor.aspect = WGPUTextureAspect_All;
        VELT_TRY_ASSIGN(temporary.view,
                        device->CreateTextureView(temporary.texture.Get(), &viewDescriptor));
        // An expanding load starts from what the resolve target holds, so the temporary needs
        // those texels before the pass. The copy back covers the whole level, so texels that a
        // partial resolve leaves alone also depend on this fill.
        if (static_cast<wgpu::LoadOp>(attachment.loadOp) == wgpu::LoadOp::ExpandResolveTexture) {
            EncodeTextureViewCopy(encoder, target, temporary.view.Get());
        }
        mTemporaries[i] = std::move(temporary);
        mTemporaryMask.set(i);
    }
    return {};
}

// The three rewrites build on each other through the record. Temporaries go in first, so the
// resolves moved out afterwards pick up the temporary as their target, and each rewrite registers
// its steps in that same order.
MaybeError RenderPassWorkaroundsHelper::ApplyOnPostEncoding(
    CommandEncoder* encoder,
    const Unpacked<RenderPassDescriptor>& descriptor,
    RenderPassResourceUsageTracker* usageTracker,
    BeginRenderPassCmd* record,
    RenderPassEncoder::EndCallback* passEndCallback) {
    DeviceBase* device = encoder->GetDevice();
    const AttachmentState* attachmentState = record->attachmentState.Get();
    const ColorAttachmentMask colorMask = attachmentState->GetColorAttachmentsMask();
    // Inline room for the common case of one step.
    absl::InlinedVector<PostPassStep, 1> steps;

    if (mTemporaryMask.any()) {
        std::vector<TemporaryCopyBack> copies;
        for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
            if (!mTemporaryMask[i]) {
                continue;
            }
            RenderPassColorAttachmentInfo& info = record->colorAttachments[i];
            // Has to read info.resolveTarget before it is overwritten below, as the real target is
            // needed for the copy back.
            copies.push_back({mTemporaries[i].view, info.resolveTarget});
            // The record was written with the real target, so the usage of the temporary is added
            // to the pass's tracker here.
            usageTracker->TextureViewUsedAs(mTemporaries[i].view.Get(),
                                            wgpu::TextureUsage::RenderAttachment);
            info.resolveTarget = mTemporaries[i].view;
        }
        // The encoder is captured as a plain pointer, so it must outlive the callback; the views
        // are held by reference.
        steps.push_back([encoder, copies = std::move(copies)]() -> MaybeError {
            for (const TemporaryCopyBack& copy : copies) {
                EncodeTextureViewCopy(encoder, copy.temporary.Get(), copy.target.Get());
            }
            return {};
        });
    }

    // Kept in a member because ApplyAtPassStart runs later and reads it to decide whether to draw.
    mExpandAtPassStart =
        attachmentState->GetExpandResolveInfo()->attachmentsToExpandResolve.any() &&
        device->NeedsExpandResolveTextureEmulation();
    if (mExpandAtPassStart) {
        if (const auto* rect = descriptor.Get<RenderPassDescriptorExpandResolveRect>()) {
            const ResolveRect area = {rect->x, rect->y, rect->width, rect->height};
            std::vector<MovedResolve> partial;
            for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
                RenderPassColorAttachmentInfo& info = record->colorAttachments[i];
                if (!colorMask[i] || info.loadOp != wgpu::LoadOp::ExpandResolveTexture) {
                    continue;
                }
                partial.push_back({info.view, info.resolveTarget, info.storeOp});
                // The resolve draw reads the samples after the pass, so they must be stored even
                // if the pass asked for Discard.
                info.storeOp = wgpu::StoreOp::Store;
                info.resolveTarget = nullptr;
            }
            // One step per attachment. With temporaries and attachments 0 and 2 moved, the list is
            // copy back, 0, 2, and it runs as 2, 0, copy back.
            for (MovedResolve& moved : partial) {
                steps.push_back([device, encoder, area, moved = std::move(moved)]() -> MaybeError {
                    VELT_TRY(EncodeMultisampleResolveDraw(device, encoder, area, moved.view.Get(),
                                                          moved.resolveTarget.Get()));
                    // The forced Store is undone here: an extra empty pass discards the samples
                    // once the draw has consumed them.
                    if (moved.storeOp != wgpu::StoreOp::Store) {
                        EncodeLoadStoreRenderPass(encoder, moved.view.Get(), nullptr,
                                                  wgpu::StoreOp::Discard);
                    }
                    return {};
                });
            }
        }
    }

    // Counts colour attachments, not resolve targets, so a single resolve in a pass with two
    // attachments is moved out too.
    if (device->IsToggleEnabled(Toggle::ResolveMultipleAttachmentsInSeparatePasses) &&
        colorMask.count() > 1) {
        std::vector<MovedResolve> separate;
        for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
            RenderPassColorAttachmentInfo& info = record->colorAttachments[i];
            // Attachments taken by the partial resolve above have a null target by now and are
            // skipped, so none is resolved twice.
            if (!colorMask[i] || info.resolveTarget == nullptr) {
                continue;
            }
            separate.push_back({info.view, info.resolveTarget, info.storeOp});
            info.storeOp = wgpu::StoreOp::Store;
            info.resolveTarget = nullptr;
        }
        if (!separate.empty()) {
            steps.push_back([encoder, separate = std::move(separate)]() -> MaybeError {
                for (const MovedResolve& moved : separate) {
                    // This pass carries the original store op itself, so no separate discard pass
                    // is needed as it is for the partial resolve.
                    EncodeLoadStoreRenderPass(encoder, moved.view.Get(), moved.resolveTarget.Get(),
                                              moved.storeOp);
                }
                return {};
            });
        }
    }

    // Later steps work on what earlier ones left: the copy-back of a
    // temporary, registered first, must follow the resolves into it.
    *passEndCallback = [steps = std::move(steps)]() -> MaybeError {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            // An error skips the steps still to come, including the copy back, which runs last.
            VELT_TRY((*it)());
        }
        return {};
    };
    return {};
}

MaybeError RenderPassWorkaroundsHelper::ApplyAtPassStart(
    RenderPassEncoder* pass,
    const Unpacked<RenderPassDescriptor>& descriptor) {
    if (!mExpandAtPassStart) {
        return {};
    }
    // Recorded through the pass encoder, so the draw lands inside the pass, unlike the steps of
    // the end callback.
    return EncodeExpandResolveDraw(pass->GetDevice(), pass, descriptor);
}

}  // namespace velt::native
