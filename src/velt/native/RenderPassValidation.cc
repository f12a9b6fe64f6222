// The checks of a render pass descriptor and the agreement of its
// attachments.
#include "velt/native/RenderPassValidation.h"

#include <cmath>
#include <vector>

#include "velt/native/Adapter.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/Limits.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

// Callers that need multisampling add a test for a count of at most 1, which leaves 4 as the one
// accepted value there.
bool IsValidSampleCount(uint32_t count) {
    return count == 1 || count == 4;
}

constexpr Aspect kColorOrPlaneAspects =
    Aspect::Color | Aspect::Plane0 | Aspect::Plane1 | Aspect::Plane2;

// Checks a colour attachment that is single-sampled but rendered with an implicit sample count,
// such as 4. The caller has already validated the view, and it stores the count in the state only
// after these checks pass. A resolve target is refused because the attachment itself receives the
// resolved result.
MaybeError ValidateColorAttachmentRenderToSingleSampled(
    const DeviceBase* device,
    const RenderPassColorAttachment& attachment,
    const VeltRenderPassColorAttachmentRenderToSingleSampled* renderToSingleSampled) {
    const TextureViewBase* view = FromAPI(attachment.view);
    const uint32_t count = renderToSingleSampled->implicitSampleCount;
    VELT_INVALID_IF(!device->HasFeature(Feature::MSAARenderToSingleSampled),
                    "The color attachment %s has implicit sample count while the %s feature is "
                    "not enabled.",
                    AsObject(view), wgpu::FeatureName::MSAARenderToSingleSampled);
    VELT_INVALID_IF(!IsValidSampleCount(count) || count <= 1,
                    "The color attachment %s's implicit sample count (%u) is not supported.",
                    AsObject(view), count);
    VELT_INVALID_IF(!view->GetTexture()->HasTextureBindingUsage(),
                    "Color attachment %s was not created with %s usage, which is required for "
                    "having implicit sample count (%u).",
                    AsObject(view), wgpu::TextureUsage::TextureBinding, count);
    VELT_INVALID_IF(!view->GetFormat().supportsResolveTarget,
                    "The color attachment %s format (%s) does not support being used with "
                    "implicit sample count (%u). The format does not support resolve.",
                    AsObject(view), view->GetFormat().format, count);
    VELT_INVALID_IF(attachment.resolveTarget != nullptr,
                    "Cannot set %s as a resolve target. No resolve target should be specified "
                    "for the color attachment %s with implicit sample count (%u).",
                    AsObject(FromAPI(attachment.resolveTarget)), AsObject(view), count);
    return {};
}

// Runs only after ValidateResolveTarget, and only when the caller has found a resolve target, so
// the pointer can be used without a null check. With this load op the pass starts from the
// contents of the resolve target, which is why that view needs to be readable as a texture
// binding.
MaybeError ValidateExpandResolveTextureLoadOp(const DeviceBase* device,
                                              const RenderPassColorAttachment& attachment,
                                              RenderPassValidationState* state) {
    const TextureViewBase* view = FromAPI(attachment.view);
    const TextureViewBase* resolveTarget = FromAPI(attachment.resolveTarget);
    VELT_INVALID_IF(!device->HasFeature(Feature::VeltLoadResolveTexture),
                    "%s is used while the %s is not enabled.", wgpu::LoadOp::ExpandResolveTexture,
                    wgpu::FeatureName::VeltLoadResolveTexture);
    const uint32_t sampleCount = view->GetTexture()->GetSampleCount();
    VELT_INVALID_IF(!IsValidSampleCount(sampleCount) || sampleCount <= 1,
                    "The color attachment %s's sample count (%u) is not supported by %s.",
                    AsObject(view), sampleCount, wgpu::LoadOp::ExpandResolveTexture);
    VELT_INVALID_IF((resolveTarget->GetUsage() & wgpu::TextureUsage::TextureBinding) ==
                        wgpu::TextureUsage::None,
                    "Resolve target %s was not created with %s usage, which is required for %s.",
                    AsObject(resolveTarget), wgpu::TextureUsage::TextureBinding,
                    wgpu::LoadOp::ExpandResolveTexture);
    // Remembered for the whole pass: ValidateRenderPassDescriptor later refuses pixel local
    // storage because of it, and accepts an expand rectangle only with it.
    state->SetWillExpandResolveTexture();
    return {};
}

// Checks a resolve target against its colour attachment; having none is fine. The attachment must
// be multisampled and the target single-sampled, with the same format and exactly one layer and
// one mip level. Sizes are not compared here: AddAttachment does that against the whole pass.
MaybeError ValidateResolveTarget(const DeviceBase* device,
                                 const RenderPassColorAttachment& attachment,
                                 UsageValidationMode mode) {
    if (attachment.resolveTarget == nullptr) {
        return {};
    }
    const TextureViewBase* view = FromAPI(attachment.view);
    const TextureViewBase* resolveTarget = FromAPI(attachment.resolveTarget);
    VELT_TRY(device->ValidateObject(resolveTarget));
    VELT_TRY(ValidateCanUseAs(resolveTarget, wgpu::TextureUsage::RenderAttachment, mode));
    VELT_INVALID_IF(!view->GetTexture()->IsMultisampled(),
                    "Cannot set %s as a resolve target when the color attachment %s has a sample "
                    "count of 1.",
                    AsObject(resolveTarget), AsObject(view));
    VELT_INVALID_IF(resolveTarget->GetTexture()->IsMultisampled(),
                    "Cannot use %s as resolve target. Sample count (%u) is greater than 1.",
                    AsObject(resolveTarget), resolveTarget->GetTexture()->GetSampleCount());
    const wgpu::TextureViewDimension dimension = resolveTarget->GetDimension();
    // A 2D array view is accepted as long as the next check finds a single layer in it, so one
    // layer of an array texture can be a target through either kind of view.
    VELT_INVALID_IF(dimension != wgpu::TextureViewDimension::e2D &&
                        dimension != wgpu::TextureViewDimension::e2DArray,
                    "The dimension (%s) of resolve target %s is not 2D or 2DArray.", dimension,
                    AsObject(resolveTarget));
    VELT_INVALID_IF(resolveTarget->GetLayerCount() > 1,
                    "The resolve target %s array layer count (%u) is not 1.",
                    AsObject(resolveTarget), resolveTarget->GetLayerCount());
    VELT_INVALID_IF(resolveTarget->GetLevelCount() > 1,
                    "The resolve target %s mip level count (%u) is not 1.", AsObject(resolveTarget),
                    resolveTarget->GetLevelCount());
    VELT_INVALID_IF(resolveTarget->GetFormat().format != view->GetFormat().format,
                    "The resolve target %s format (%s) does not match the color attachment %s "
                    "format (%s).",
                    AsObject(resolveTarget), resolveTarget->GetFormat().format, AsObject(view),
                    view->GetFormat().format);
    VELT_INVALID_IF(!resolveTarget->GetFormat().supportsResolveTarget,
                    "The resolve target %s format (%s) does not support being used as resolve "
                    "target.",
                    AsObject(resolveTarget), resolveTarget->GetFormat().format);
    return {};
}

}  // namespace

// The text is used in error messages. The switch has no default label, so compilers can warn when
// a new enumerator is not handled; the return after it covers values outside the enumeration.
const char* AttachmentTypeText(AttachmentType type) {
    switch (type) {
        case AttachmentType::ColorAttachment:
            return "color attachment";
        case AttachmentType::ResolveTarget:
            return "resolve target";
        case AttachmentType::DepthStencilAttachment:
            return "depth stencil attachment";
        case AttachmentType::StorageAttachment:
            return "storage attachment";
    }
    return "attachment";
}

// The flag relaxes one rule only: AddAttachment may then skip the size check of a depth stencil
// attachment beside a plane that is not the base plane.
RenderPassValidationState::RenderPassValidationState(bool unsafeApi) : mUnsafeApi(unsafeApi) {}

// Adds one view to the pass and checks that it agrees with those already there. The first view
// sets the size and sample count for the pass, later ones are compared with them, and each
// subresource may appear once. Callers validate the view and limit it to one layer and one mip
// level beforehand, because the record holds just one of each.
MaybeError RenderPassValidationState::AddAttachment(const TextureViewBase* view,
                                                    AttachmentType type,
                                                    uint32_t depthSlice) {
    // A null view is not an error, so callers can pass an optional resolve target without checking
    // it first.
    if (view == nullptr) {
        return {};
    }
    const TextureBase* texture = view->GetTexture();
    const char* typeText = AttachmentTypeText(type);
    const char* implicitPrefix = "";
    // With an implicit count, colour views must themselves be single-sampled. The depth stencil
    // view is exempt, because it has to have the real sample count of the pass.
    if (mImplicitSampleCount > 1 && type != AttachmentType::DepthStencilAttachment) {
        VELT_INVALID_IF(texture->GetSampleCount() != 1,
                        "The %s %s sample count (%u) is not 1 when it has implicit sample count "
                        "(%u).",
                        typeText, AsObject(view), texture->GetSampleCount(), mImplicitSampleCount);
        implicitPrefix = "implicit ";
    }

    const Extent3D renderSize = view->GetVirtualSize();
    // Two sizes are tracked. The render size is that of the view itself; the validation size
    // differs from it only for a multi-planar format, where it is the size of plane 0 at the same
    // mip level. Depth stencil attachments are compared with the second one.
    Extent3D validationSize = renderSize;
    if (view->GetFormat().IsMultiPlanar()) {
        validationSize = texture->GetMipLevelVirtualSize(view->GetBaseMipLevel(), Aspect::Plane0);
    }

    if (mRecordedAttachments.empty()) {
        mRenderWidth = renderSize.width;
        mRenderHeight = renderSize.height;
        mAttachmentValidationWidth = validationSize.width;
        mAttachmentValidationHeight = validationSize.height;
        // The implicit count wins over that of the texture. For a single-sampled view with an
        // implicit count of 4, mSampleCount becomes 4, and a depth stencil attachment added later
        // must have 4 samples as well.
        mSampleCount = mImplicitSampleCount > 1 ? mImplicitSampleCount : texture->GetSampleCount();
    } else {
        switch (type) {
            case AttachmentType::ColorAttachment:
            case AttachmentType::StorageAttachment:
                VELT_INVALID_IF(
                    renderSize.width != mRenderWidth || renderSize.height != mRenderHeight,
                    "The %s %s size (width: %u, height: %u) does not match the size of the other "
                    "attachments (width: %u, height: %u).",
                    typeText, AsObject(view), renderSize.width, renderSize.height, mRenderWidth,
                    mRenderHeight);
                break;
            case AttachmentType::ResolveTarget:
                VELT_INVALID_IF(view->GetFormat().IsMultiPlanar(),
                                "The resolve target %s used as resolve target is from a "
                                "multi-planar texture. It is not supported by velt yet.",
                                AsObject(view));
                VELT_INVALID_IF(
                    renderSize.width != mRenderWidth || renderSize.height != mRenderHeight,
                    "The resolve target %s size (width: %u, height: %u) does not match the size "
                    "of the other attachments (width: %u, height: %u).",
                    AsObject(view), renderSize.width, renderSize.height, mRenderWidth,
                    mRenderHeight);
                break;
            case AttachmentType::DepthStencilAttachment:
                // A width that differs from the base plane's means the pass draws to a smaller
                // plane. With the unsafe flag the size comparison is then skipped altogether, but
                // the sample count and conflict checks below still apply.
                if (mUnsafeApi && mRenderWidth != mAttachmentValidationWidth) {
                    break;
                }
                VELT_INVALID_IF(validationSize.width != mAttachmentValidationWidth ||
                                    validationSize.height != mAttachmentValidationHeight,
                                "The depth stencil attachment %s size (width: %u, height: %u) "
                                "does not match the size of the other attachments' base plane "
                                "(width: %u, height: %u).",
                                AsObject(view), validationSize.width, validationSize.height,
                                mAttachmentValidationWidth, mAttachmentValidationHeight);
                break;
        }
        // Resolve targets are left out because they are single-sampled by rule, while the pass
        // they belong to has more samples.
        if (type != AttachmentType::ResolveTarget) {
            VELT_INVALID_IF(texture->GetSampleCount() != mSampleCount,
                            "The %s %s %ssample count (%u) does not match the sample count of "
                            "the other attachments (%u).",
                            typeText, AsObject(view), implicitPrefix, texture->GetSampleCount(),
                            mSampleCount);
        }
    }

    // A 3D view is identified by its depth slice, others by their array layer. Slices 0 and 1 of
    // one 3D texture can therefore be used in the same pass, whereas two views of mip level 0 and
    // layer 0 of one texture conflict, even if they are different view objects.
    const RecordedAttachment record = {texture, view->GetBaseMipLevel(),
                                       view->GetDimension() == wgpu::TextureViewDimension::e3D
                                           ? depthSlice
                                           : view->GetBaseArrayLayer()};
    for (const RecordedAttachment& recorded : mRecordedAttachments) {
        VELT_INVALID_IF(recorded == record,
                        "The %s %s has read-write or write-write conflict with another "
                        "attachment.",
                        typeText, AsObject(view));
    }
    // Recorded only after every check has passed, so a rejected view leaves no record behind.
    mRecordedAttachments.push_back(record);
    return {};
}

// Requires a depth slice exactly when the view is 3D. The limit is the depth at the view's mip
// level, not that of the texture: a 3D texture of depth 8 has 4 slices at level 1, so slice 3 is
// accepted and slice 4 is not.
MaybeError ValidateColorAttachmentDepthSlice(const TextureViewBase* view, uint32_t depthSlice) {
    if (view->GetDimension() != wgpu::TextureViewDimension::e3D) {
        VELT_INVALID_IF(depthSlice != kDepthSliceUndefined,
                        "depthSlice (%u) is defined for a non-3D attachment (%s).", depthSlice,
                        AsObject(view));
        return {};
    }
    VELT_INVALID_IF(depthSlice == kDepthSliceUndefined,
                    "depthSlice (%u) for a 3D attachment (%s) is undefined.", depthSlice,
                    AsObject(view));
    const uint32_t level = view->GetBaseMipLevel();
    const uint32_t depth = view->GetTexture()
                               ->GetMipLevelSubresourceVirtualSize(level, Aspect::Color)
                               .depthOrArrayLayers;
    VELT_INVALID_IF(depthSlice >= depth,
                    "depthSlice (%u) of the attachment (%s) is >= the depthOrArrayLayers (%u) of "
                    "the attachment's subresource at mip level (%u).",
                    depthSlice, AsObject(view), depth, level);
    return {};
}

MaybeError ValidateAttachmentArrayLayersAndLevelCount(const TextureViewBase* view) {
    VELT_INVALID_IF(view->GetLayerCount() > 1,
                    "The layer count (%u) of %s used as attachment is greater than 1.",
                    view->GetLayerCount(), AsObject(view));
    VELT_INVALID_IF(view->GetLevelCount() > 1,
                    "The mip level count (%u) of %s used as attachment is greater than 1.",
                    view->GetLevelCount(), AsObject(view));
    return {};
}

// Checks one colour attachment and enters it, with its resolve target, into the state. The order
// matters: the view is validated before anything is read from it, the implicit sample count is set
// before the view is added, and the resolve target is checked before the expand load op relies on
// it.
MaybeError ValidateRenderPassColorAttachment(const DeviceBase* device,
                                             const RenderPassColorAttachment& attachment,
                                             UsageValidationMode mode,
                                             RenderPassValidationState* state) {
    // A null view is an empty slot in the attachment array. It is accepted and leaves the state
    // untouched, and its other fields are not looked at.
    if (attachment.view == nullptr) {
        return {};
    }
    const TextureViewBase* view = FromAPI(attachment.view);
    VELT_TRY(device->ValidateObject(view));
    VELT_TRY(ValidateCanUseAs(view, wgpu::TextureUsage::RenderAttachment, mode));
    Unpacked<RenderPassColorAttachment> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(&attachment));

    if (const auto* renderToSingleSampled =
            unpacked.Get<VeltRenderPassColorAttachmentRenderToSingleSampled>()) {
        VELT_TRY(ValidateColorAttachmentRenderToSingleSampled(device, attachment,
                                                              renderToSingleSampled));
        // Must come before AddAttachment, which reads the count both to check the texture and to
        // set the sample count of the pass.
        state->SetImplicitSampleCount(renderToSingleSampled->implicitSampleCount);
    }

    const Format& format = view->GetFormat();
    // A view of a plane counts as colour here. A depth or stencil view has none of these aspects
    // and is rejected even if its format is renderable.
    VELT_INVALID_IF(
        (view->GetAspects() & kColorOrPlaneAspects) == Aspect::None || !format.isRenderable,
        "The color attachment %s format (%s) is not color renderable.", AsObject(view),
        format.format);

    const auto loadOp = static_cast<wgpu::LoadOp>(attachment.loadOp);
    const auto storeOp = static_cast<wgpu::StoreOp>(attachment.storeOp);
    VELT_TRY(ValidateLoadOp(loadOp));
    VELT_TRY(ValidateStoreOp(storeOp));
    VELT_INVALID_IF(loadOp == wgpu::LoadOp::Undefined, "loadOp must be set.");
    VELT_INVALID_IF(storeOp == wgpu::StoreOp::Undefined, "storeOp must be set.");

    // Transient contents do not outlive the pass, so there is nothing to load and nothing may be
    // stored. Clear and ExpandResolveTexture are the load ops that do not read earlier contents of
    // the attachment itself.
    if ((view->GetUsage() & wgpu::TextureUsage::TransientAttachment) != wgpu::TextureUsage::None) {
        VELT_INVALID_IF(
            loadOp != wgpu::LoadOp::Clear && loadOp != wgpu::LoadOp::ExpandResolveTexture,
            "The color attachment %s has the load op set to %s while its usage (%s) has the "
            "transient attachment bit set.",
            AsObject(view), loadOp, view->GetUsage());
        VELT_INVALID_IF(storeOp != wgpu::StoreOp::Discard,
                        "The color attachment %s has the store op set to %s while its usage (%s) "
                        "has the transient attachment bit set.",
                        AsObject(view), wgpu::StoreOp::Store, view->GetUsage());
    }

    // The clear value matters only for Clear, so with other load ops its contents are ignored.
    if (loadOp == wgpu::LoadOp::Clear) {
        VELT_TRY(ValidateColor("clearValue", attachment.clearValue));
    } else if (loadOp == wgpu::LoadOp::ExpandResolveTexture) {
        // This keeps ValidateExpandResolveTextureLoadOp from following a null pointer. It also
        // rules out the load op together with an implicit sample count, which forbids a resolve
        // target.
        VELT_INVALID_IF(attachment.resolveTarget == nullptr, "%s is used without resolve target.",
                        wgpu::LoadOp::ExpandResolveTexture);
    }

    VELT_TRY(ValidateColorAttachmentDepthSlice(view, attachment.depthSlice));
    VELT_TRY(ValidateAttachmentArrayLayersAndLevelCount(view));
    // Comes after the slice, layer and level checks: a view with several layers would otherwise be
    // recorded by its first layer alone, and overlaps in the others would go unnoticed.
    VELT_TRY(state->AddAttachment(view, AttachmentType::ColorAttachment, attachment.depthSlice));

    // No resolve target can be present at this point, because the implicit sample count check has
    // already refused it.
    if (state->GetImplicitSampleCount() > 1) {
        return {};
    }
    VELT_TRY(ValidateResolveTarget(device, attachment, mode));
    if (loadOp == wgpu::LoadOp::ExpandResolveTexture) {
        VELT_TRY(ValidateExpandResolveTextureLoadOp(device, attachment, state));
    }
    // Recording the resolve target catches a texture that is resolved into twice, or resolved into
    // while it is attached elsewhere in the pass.
    VELT_TRY(
        state->AddAttachment(FromAPI(attachment.resolveTarget), AttachmentType::ResolveTarget));
    return {};
}

namespace {

// The load and store ops of one aspect: set exactly when the aspect exists
// and is written.
MaybeError ValidateAspectOps(const TextureViewBase* view,
                             bool hasAspect,
                             bool readOnly,
                             WGPULoadOp apiLoadOp,
                             WGPUStoreOp apiStoreOp,
                             const char* mustBeSet,
                             const char* mustNotBeSet) {
    const auto loadOp = static_cast<wgpu::LoadOp>(apiLoadOp);
    const auto storeOp = static_cast<wgpu::StoreOp>(apiStoreOp);
    // Both ops are needed for an aspect that exists and is not read-only; in every other case both
    // must be undefined. Setting only one of the two fails either way.
    if (!readOnly && hasAspect) {
        VELT_TRY(ValidateLoadOp(loadOp));
        VELT_TRY(ValidateStoreOp(storeOp));
        if (loadOp == wgpu::LoadOp::Undefined || storeOp == wgpu::StoreOp::Undefined) {
            // The arguments are passed in a fixed order, so both message texts need placeholders
            // for load op, store op, view and the read-only flag. The flag is widened to an
            // integer to match %u.
            return VELT_VALIDATION_ERROR(mustBeSet, loadOp, storeOp, AsObject(view),
                                         uint32_t{readOnly});
        }
    } else if (loadOp != wgpu::LoadOp::Undefined || storeOp != wgpu::StoreOp::Undefined) {
        return VELT_VALIDATION_ERROR(mustNotBeSet, loadOp, storeOp, AsObject(view),
                                     uint32_t{readOnly});
    }
    return {};
}

}  // namespace

MaybeError ValidateRenderPassDepthStencilAttachment(
    const DeviceBase* device,
    const RenderPassDepthStencilAttachment* attachment,
    UsageValidationMode mode,
    RenderPassValidationState* state) {
    // Only the error is of interest here: a chain that cannot be unpacked ends validation, and the
    // unpacked result is not used.
    VELT_TRY(ValidateAndUnpack(attachment));
    const TextureViewBase* view = FromAPI(attachment->view);
    VELT_TRY(device->ValidateObject(view));
    VELT_TRY(ValidateCanUseAs(view, wgpu::TextureUsage::RenderAttachment, mode));

    const Format& format = view->GetTexture()->GetFormat();
    // Compared with the texture's format, not the view's, so a view of only the depth of a
    // combined depth stencil texture fails. A colour view can pass this check and is caught by the
    // next one.
    VELT_INVALID_IF(view->GetAspects() != format.aspects,
                    "The depth stencil attachment %s must encompass all aspects of it's "
                    "texture's format (%s).",
                    AsObject(view), format.format);
    VELT_INVALID_IF(!format.HasDepthOrStencil(),
                    "The depth stencil attachment %s format (%s) is not a depth stencil format.",
                    AsObject(view), format.format);
    VELT_INVALID_IF(!format.isRenderable,
                    "The depth stencil attachment %s format (%s) is not renderable.",
                    AsObject(view), format.format);

    const bool hasDepth = (view->GetAspects() & Aspect::Depth) != Aspect::None;
    const bool hasStencil = (view->GetAspects() & Aspect::Stencil) != Aspect::None;
    VELT_TRY(ValidateAspectOps(
        view, hasDepth, attachment->depthReadOnly != 0, attachment->depthLoadOp,
        attachment->depthStoreOp,
        "Both depthLoadOp (%s) and depthStoreOp (%s) must be set if the attachment (%s) has a "
        "depth aspect or depthReadOnly (%u) is false.",
        "Both depthLoadOp (%s) and depthStoreOp (%s) must not be set if the attachment (%s) has "
        "no depth aspect or depthReadOnly (%u) is true."));
    // Checked for both aspects in one place, after the ops of the depth aspect and before those of
    // the stencil aspect, which decides the error reported when several things are wrong.
    VELT_INVALID_IF(
        static_cast<wgpu::LoadOp>(attachment->depthLoadOp) == wgpu::LoadOp::ExpandResolveTexture ||
            static_cast<wgpu::LoadOp>(attachment->stencilLoadOp) ==
                wgpu::LoadOp::ExpandResolveTexture,
        "%s is not supported on depth/stencil attachment", wgpu::LoadOp::ExpandResolveTexture);
    VELT_TRY(ValidateAspectOps(
        view, hasStencil, attachment->stencilReadOnly != 0, attachment->stencilLoadOp,
        attachment->stencilStoreOp,
        "Both stencilLoadOp (%s) and stencilStoreOp (%s) must be set if the attachment (%s) has "
        "a stencil aspect or stencilReadOnly (%u) is false.",
        "Both stencilLoadOp (%s) and stencilStoreOp (%s) must not be set if the attachment (%s) "
        "has no stencil aspect or stencilReadOnly (%u) is true."));

    // Clear here implies that depth is written, since a read-only depth aspect with a load op was
    // rejected above.
    if (static_cast<wgpu::LoadOp>(attachment->depthLoadOp) == wgpu::LoadOp::Clear && hasDepth) {
        const float clearValue = attachment->depthClearValue;
        // NaN needs its own check: every comparison with it is false, so the range check below
        // would let it through. The bounds themselves, 0.0 and 1.0, are accepted.
        VELT_INVALID_IF(std::isnan(clearValue),
                        "depthClearValue (%f) must be set and must not be a NaN value if the "
                        "attachment (%s) has a depth aspect and depthLoadOp is clear.",
                        clearValue, AsObject(view));
        VELT_INVALID_IF(clearValue < 0.0f || clearValue > 1.0f,
                        "depthClearValue (%f) must be between 0.0 and 1.0 if the attachment (%s) "
                        "has a depth aspect and depthLoadOp is clear.",
                        clearValue, AsObject(view));
    }

    VELT_TRY(ValidateAttachmentArrayLayersAndLevelCount(view));
    VELT_TRY(state->AddAttachment(view, AttachmentType::DepthStencilAttachment));
    return {};
}

// Checks the storage attachments in order and adds each to the state, so they must match the size
// and sample count of the other attachments and not reuse their subresources. Only the offset and
// format of each are collected, and ValidatePLSInfo then judges the layout as a whole against the
// total size.
MaybeError ValidateRenderPassPLS(const DeviceBase* device,
                                 const RenderPassPixelLocalStorage* pls,
                                 UsageValidationMode mode,
                                 RenderPassValidationState* state) {
    std::vector<StorageAttachmentPlacement> placements;
    placements.reserve(pls->storageAttachmentCount);
    for (size_t i = 0; i < pls->storageAttachmentCount; ++i) {
        const RenderPassStorageAttachment& attachment = pls->storageAttachments[i];
        const TextureViewBase* storage = FromAPI(attachment.storage);
        VELT_TRY(device->ValidateObject(storage));
        VELT_TRY(ValidateCanUseAs(storage, wgpu::TextureUsage::StorageAttachment, mode));
        VELT_TRY(ValidateAttachmentArrayLayersAndLevelCount(storage));
        const auto loadOp = static_cast<wgpu::LoadOp>(attachment.loadOp);
        const auto storeOp = static_cast<wgpu::StoreOp>(attachment.storeOp);
        VELT_TRY(ValidateLoadOp(loadOp));
        VELT_TRY(ValidateStoreOp(storeOp));
        VELT_INVALID_IF(loadOp == wgpu::LoadOp::Undefined,
                        "storageAttachments[%i].loadOp must be set.", i);
        VELT_INVALID_IF(storeOp == wgpu::StoreOp::Undefined,
                        "storageAttachments[%i].storeOp must be set.", i);
        if (loadOp == wgpu::LoadOp::Clear) {
            VELT_TRY(ValidateColor("clearValue", attachment.clearValue));
        }
        VELT_TRY(state->AddAttachment(storage, AttachmentType::StorageAttachment));
        placements.push_back({attachment.offset, storage->GetFormat().format});
    }
    return ValidatePLSInfo(device, pls->totalPixelLocalStorageSize, placements);
}

// Validates the whole descriptor and returns its unpacked chain, so the caller need not unpack it
// again. Colour attachments come first, then depth stencil, then pixel local storage; this order
// decides which view sets the size and sample count of the pass. Rules that concern several
// attachments follow once the state is complete. The state should be a fresh one for each pass.
ResultOrError<Unpacked<RenderPassDescriptor>> ValidateRenderPassDescriptor(
    const DeviceBase* device,
    const RenderPassDescriptor* descriptor,
    UsageValidationMode mode,
    RenderPassValidationState* state) {
    ResultOrError<Unpacked<RenderPassDescriptor>> unpackResult = ValidateAndUnpack(descriptor);
    // Handled by hand rather than with the usual macro, so that the context can be added to the
    // error before it is returned.
    if (unpackResult.IsError()) {
        std::unique_ptr<ErrorData> error = unpackResult.AcquireError();
        error->AppendContext("validating chained structs.");
        return error;
    }
    const Unpacked<RenderPassDescriptor> unpacked = unpackResult.AcquireSuccess();

    const uint32_t maxColorAttachments = device->GetLimits().standard.maxColorAttachments;
    VELT_INVALID_IF(
        descriptor->colorAttachmentCount > maxColorAttachments,
        "Color attachment count (%u) exceeds the maximum number of color attachments (%u).%s",
        descriptor->colorAttachmentCount, maxColorAttachments,
        HigherLimitHint("maxColorAttachments", descriptor->colorAttachmentCount,
                        device->GetAdapter()->GetLimits().standard.maxColorAttachments));

    std::vector<const Format*> colorFormats;
    for (uint32_t i = 0; i < descriptor->colorAttachmentCount; ++i) {
        const RenderPassColorAttachment& attachment = descriptor->colorAttachments[i];
        VELT_TRY_CONTEXT(ValidateRenderPassColorAttachment(device, attachment, mode, state),
                         "validating colorAttachments[%u].", i);
        // Empty slots add no bytes per sample. The pointers are borrowed from the views and used
        // only during this call.
        if (attachment.view != nullptr) {
            colorFormats.push_back(&FromAPI(attachment.view)->GetFormat());
        }
    }
    VELT_TRY_CONTEXT(ValidateColorAttachmentBytesPerSample(device, colorFormats),
                     "validating color attachment bytes per sample.");

    if (descriptor->depthStencilAttachment != nullptr) {
        VELT_TRY_CONTEXT(ValidateRenderPassDepthStencilAttachment(
                             device, descriptor->depthStencilAttachment, mode, state),
                         "validating depthStencilAttachment.");
    }

    if (descriptor->occlusionQuerySet != nullptr) {
        const QuerySetBase* querySet = FromAPI(descriptor->occlusionQuerySet);
        VELT_TRY(device->ValidateObject(querySet));
        VELT_INVALID_IF(querySet->GetQueryType() != WGPUQueryType_Occlusion,
                        "The occlusionQuerySet %s type (%s) is not %s.", AsObject(querySet),
                        static_cast<wgpu::QueryType>(querySet->GetQueryType()),
                        wgpu::QueryType::Occlusion);
    }

    if (descriptor->timestampWrites != nullptr) {
        VELT_TRY_CONTEXT(ValidatePassTimestampWrites(device, descriptor->timestampWrites),
                         "validating timestampWrites.");
    }

    const auto* pls = unpacked.Get<RenderPassPixelLocalStorage>();
    if (pls != nullptr) {
        VELT_TRY(ValidateRenderPassPLS(device, pls, mode, state));
    }

    // An empty colour attachment array, or one made up of null views, gets this far without
    // recording anything, so a pass needs at least one real attachment of some kind.
    VELT_INVALID_IF(!state->HasAttachment(), "Render pass has no attachments.");

    if (state->GetImplicitSampleCount() > 1) {
        // Counts slots, not views: one implicit attachment followed by a null slot makes a count
        // of 2 and is refused.
        VELT_INVALID_IF(descriptor->colorAttachmentCount != 1,
                        "colorAttachmentCount (%u) is not supported when the render pass has "
                        "implicit sample count (%u). (Currently) colorAttachmentCount = 1 is "
                        "supported.",
                        descriptor->colorAttachmentCount, state->GetImplicitSampleCount());
        VELT_INVALID_IF(pls != nullptr,
                        "For now pixel local storage is invalid to use with "
                        "MSAARenderToSingleSampled.");
    }
    VELT_INVALID_IF(state->WillExpandResolveTexture() && pls != nullptr,
                    "For now pixel local storage is invalid to use with %s.",
                    wgpu::LoadOp::ExpandResolveTexture);

    if (const auto* rect = unpacked.Get<RenderPassDescriptorExpandResolveRect>()) {
        VELT_INVALID_IF(!device->HasFeature(Feature::VeltPartialLoadResolveTexture),
                        "RenderPassDescriptorExpandResolveRect can't be used without %s.",
                        wgpu::FeatureName::VeltPartialLoadResolveTexture);
        // Must follow the colour attachment loop, since the flag is set there.
        VELT_INVALID_IF(!state->WillExpandResolveTexture(),
                        "ExpandResolveRect is invalid to use without "
                        "wgpu::LoadOp::ExpandResolveTexture.");
        // Widened to 64 bits before adding, so a large x cannot wrap around: 4294967295 plus 1
        // stays above the render width instead of becoming 0. The rectangle may touch the edge: at
        // a render width of 16, x 8 with width 8 passes and width 9 does not.
        VELT_INVALID_IF(uint64_t{rect->x} + rect->width > state->GetRenderWidth(),
                        "The x (%u) and width (%u) of ExpandResolveRect is out of the render area "
                        "width(% u).",
                        rect->x, rect->width, state->GetRenderWidth());
        VELT_INVALID_IF(uint64_t{rect->y} + rect->height > state->GetRenderHeight(),
                        "The y (%u) and height (%u) of ExpandResolveRect is out of the render "
                        "area height(% u).",
                        rect->y, rect->height, state->GetRenderHeight());
    }
    return unpacked;
}

}  // namespace velt::native
