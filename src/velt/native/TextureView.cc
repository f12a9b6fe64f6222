// Texture views: descriptor defaults and rules, the view object, the device's
// view creation road and the view entries' device lock.
#include "velt/native/TextureView.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>

#include "velt/native/DescriptorDefaults.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectFormat.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureValidation.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

using wgpu::TextureUsage;
using wgpu::TextureViewDimension;

// The format record of error views: no aspects, no capabilities.
constexpr Format kErrorFormat = {};

// The lowest aspect of a non-empty set.
Aspect FirstAspect(Aspect aspects) {
    // ANDing the bits with their two's complement negation keeps only the lowest set bit: 0b0110
    // gives 0b0010. An empty set gives 0, which is no aspect at all, so callers need a non-empty
    // set.
    const auto bits = static_cast<uint8_t>(aspects);
    return static_cast<Aspect>(bits & -bits);
}

// Picks the view formats that lose an inherited storage usage in the TextureViewBase constructor.
// An explicit storage request is left to ValidateTextureViewUsage instead.
bool IsSrgbWithoutStorage(wgpu::TextureFormat format) {
    return format == wgpu::TextureFormat::RGBA8UnormSrgb ||
           format == wgpu::TextureFormat::BGRA8UnormSrgb;
}

}  // namespace

// Fills a copy in a fixed order: the dimension must be settled before the layer count, whose
// default depends on it. Values the caller did set stay as they are even when they make no sense,
// because ValidateTextureViewDescriptor judges the completed result.
ResultOrError<TextureViewDescriptor> GetTextureViewDescriptorWithDefaults(
    const TextureBase* texture,
    const TextureViewDescriptor* descriptor) {
    TextureViewDescriptor completed = {};
    if (descriptor != nullptr) {
        // The enum defaults first (an undefined aspect is All), as for every
        // descriptor the application gives.
        completed = WithDefaults(*descriptor);
    } else {
        // A null descriptor is given the same undefined markers an application would pass, so both
        // cases share the filling steps below. The counts need their markers because a plain zero
        // would be taken as an explicit, and invalid, request for no levels or layers.
        completed.label = kNullStringView;
        completed.format = WGPUTextureFormat_Undefined;
        completed.dimension = WGPUTextureViewDimension_Undefined;
        completed.baseMipLevel = 0;
        completed.mipLevelCount = kMipLevelCountUndefined;
        completed.baseArrayLayer = 0;
        completed.arrayLayerCount = kArrayLayerCountUndefined;
        completed.aspect = WGPUTextureAspect_All;
        completed.usage = WGPUTextureUsage_None;
    }

    if (completed.dimension == WGPUTextureViewDimension_Undefined) {
        switch (texture->GetDimension()) {
            case wgpu::TextureDimension::e1D:
                completed.dimension = WGPUTextureViewDimension_1D;
                break;
            case wgpu::TextureDimension::Undefined:
            case wgpu::TextureDimension::e2D:
                // Depends on the layers of the whole texture, not on those left after
                // baseArrayLayer. With 6 layers and a base of 5 the view is still a 2D array, and
                // its layer count then becomes 1.
                completed.dimension = texture->GetArrayLayers() > 1
                                          ? WGPUTextureViewDimension_2DArray
                                          : WGPUTextureViewDimension_2D;
                break;
            case wgpu::TextureDimension::e3D:
                completed.dimension = WGPUTextureViewDimension_3D;
                break;
        }
    }

    if (completed.format == WGPUTextureFormat_Undefined) {
        const auto aspect = static_cast<wgpu::TextureAspect>(completed.aspect);
        // The aspect is checked here because the default format is derived from it. When the
        // caller names a format this step is skipped, and ValidateTextureViewDescriptor reports a
        // bad aspect instead.
        VELT_TRY(ValidateTextureAspect(aspect));
        const Format& format = texture->GetFormat();
        const Aspect selected = SelectFormatAspects(format.aspects, aspect);
        // Exactly one selected aspect takes that aspect's own format: DepthOnly of
        // Depth24PlusStencil8 gives Depth24Plus.
        if (std::popcount(static_cast<uint8_t>(selected)) == 1) {
            completed.format =
                static_cast<WGPUTextureFormat>(format.GetAspectInfo(selected).format);
        } else {
            // Reached with several aspects, as for All on a depth-stencil format, or with none.
            // With none, as for StencilOnly on RGBA8Unorm, the texture's format is only a filler:
            // validation later rejects the view for its missing aspect.
            completed.format = static_cast<WGPUTextureFormat>(format.format);
        }
    }

    if (completed.arrayLayerCount == kArrayLayerCountUndefined) {
        switch (static_cast<TextureViewDimension>(completed.dimension)) {
            case TextureViewDimension::e2DArray:
            case TextureViewDimension::CubeArray:
                // The subtraction is unsigned. With 6 layers a base of 2 gives 4, a base of 6
                // gives 0, which fails the zero check, and a base of 7 wraps to 4294967295, which
                // fails the 64-bit range check.
                completed.arrayLayerCount = texture->GetArrayLayers() - completed.baseArrayLayer;
                break;
            case TextureViewDimension::Cube:
                // A cube has six faces whatever the texture holds. A texture with 4 layers still
                // gets 6 here and is turned down by the layer range check, since 0 + 6 exceeds 4.
                completed.arrayLayerCount = 6;
                break;
            case TextureViewDimension::e1D:
            case TextureViewDimension::e2D:
            case TextureViewDimension::e3D:
                completed.arrayLayerCount = 1;
                break;
            case TextureViewDimension::Undefined:
                // Invalid values stay for validation to report.
                break;
        }
    }

    if (completed.mipLevelCount == kMipLevelCountUndefined) {
        // Works like the layer count: 3 levels with a base of 1 leave 2, and a base beyond the
        // last level wraps into a value the range check refuses.
        completed.mipLevelCount = texture->GetNumMipLevels() - completed.baseMipLevel;
    }
    return completed;
}

MaybeError ValidateTextureViewUsage(const DeviceBase* device,
                                    const TextureBase* texture,
                                    wgpu::TextureUsage usage,
                                    const Format& viewFormat) {
    // None means the view inherits, so the subset test below holds by itself and can only fail for
    // an explicit usage.
    const TextureUsage effective = usage == TextureUsage::None ? texture->GetUsage() : usage;
    VELT_INVALID_IF((effective & ~texture->GetUsage()) != TextureUsage::None,
                    "The texture view usage (%s) is not a subset of the texture usage (%s).",
                    effective, texture->GetUsage());
    // An inherited usage is not matched against the view format. That is how an sRGB view of a
    // storage texture gets through to the constructor, which then drops the storage usage and
    // warns.
    if (usage != TextureUsage::None) {
        VELT_TRY(
            ValidateTextureUsage(device, texture->GetDimension(), usage, viewFormat, std::nullopt));
    }
    return {};
}

// Expects an aspect the texture's format really has, as ValidateTextureViewDescriptor has checked
// by the time it calls this, because a single aspect is looked up directly in the format's aspect
// information.
MaybeError ValidateCanViewTextureAs(const DeviceBase* device,
                                    const TextureBase* texture,
                                    const Format& viewFormat,
                                    wgpu::TextureAspect aspect) {
    const Format& format = texture->GetFormat();
    // For a single aspect the format must match exactly and the texture's list of view formats is
    // not consulted. Stencil8 with DepthOnly on Depth24PlusStencil8 fails because the depth
    // aspect's format is Depth24Plus.
    if (aspect != wgpu::TextureAspect::All) {
        const wgpu::TextureFormat aspectFormat = format.GetAspectInfo(aspect).format;
        VELT_INVALID_IF(viewFormat.format != aspectFormat,
                        "The view format (%s) is not compatible with %s of %s (%s).",
                        viewFormat.format, aspect, format.format, aspectFormat);
        return {};
    }
    // The view format list is looked up by format index. The texture's own format is accepted
    // without being listed.
    if (viewFormat.format == format.format || texture->GetViewFormats()[viewFormat.GetIndex()]) {
        return {};
    }
    // Splits the failure into two messages. RGBA8UnormSrgb on an RGBA8Unorm texture shares the
    // base format and could have been listed at creation, while R8Unorm could not and falls
    // through to the general error.
    VELT_INVALID_IF(viewFormat.HasSameBaseFormat(format),
                    "%s was not created with the texture view format (%s) in the list of "
                    "compatible view formats.",
                    AsObject(texture), viewFormat.format);
    return VELT_VALIDATION_ERROR(
        "The texture view format (%s) is not compatible with the texture format (%s).The formats "
        "must be compatible, and the view format must be passed in the list of view formats on "
        "texture creation.",
        viewFormat.format, format.format);
}

// Relies on the caller having refused zero counts and out-of-range layers: a cube array of 0
// layers would pass the multiple-of-six test here.
MaybeError ValidateTextureViewDimensionCompatibility(const DeviceBase* device,
                                                     const TextureBase* texture,
                                                     const TextureViewDescriptor* descriptor) {
    const auto dimension = static_cast<TextureViewDimension>(descriptor->dimension);
    const uint32_t layerCount = descriptor->arrayLayerCount;

    bool layerCountFits = false;
    switch (dimension) {
        case TextureViewDimension::Cube:
            layerCountFits = layerCount == 6;
            break;
        case TextureViewDimension::CubeArray:
            // Whole cubes only: 12 layers make two cubes, while 8 would leave a partial one.
            layerCountFits = layerCount % 6 == 0;
            break;
        case TextureViewDimension::e2DArray:
            // Any count will do for a 2D array, even 1, since the layer range was already checked
            // against the texture.
            layerCountFits = true;
            break;
        case TextureViewDimension::Undefined:
        case TextureViewDimension::e1D:
        case TextureViewDimension::e2D:
        case TextureViewDimension::e3D:
            layerCountFits = layerCount == 1;
            break;
    }
    VELT_INVALID_IF(!layerCountFits,
                    "The dimension (%s) of the texture view is not compatible with the layer "
                    "count (%u) of %s.",
                    dimension, layerCount, AsObject(texture));

    VELT_INVALID_IF(
        !IsTextureViewDimensionCompatibleWithTextureDimension(dimension, texture->GetDimension()),
        "The dimension (%s) of the texture view is not compatible with the dimension (%s) of %s.",
        dimension, texture->GetDimension(), AsObject(texture));

    // Needed on top of the layer count rule: a 2D array view with one layer has passed the checks
    // above, yet a multisampled texture accepts only a plain 2D view.
    VELT_INVALID_IF(texture->IsMultisampled() && dimension != TextureViewDimension::e2D,
                    "The dimension (%s) of the multisampled texture view is not %s.", dimension,
                    TextureViewDimension::e2D);

    if (!texture->IsMultisampled() &&
        (dimension == TextureViewDimension::Cube || dimension == TextureViewDimension::CubeArray)) {
        const Aspect aspects = SelectFormatAspects(
            texture->GetFormat().aspects, static_cast<wgpu::TextureAspect>(descriptor->aspect));
        // The size is asked for one aspect at a time, so the lowest selected one stands for the
        // view. The selection cannot be empty here because the caller has refused that case.
        const Extent3D size = texture->GetAspectSize(FirstAspect(aspects));
        VELT_INVALID_IF(size.width != size.height,
                        "A %s texture view is not compatible with %s because the texture's width "
                        "(%u) and height (%u) are not equal.",
                        dimension, AsObject(texture), size.width, size.height);
        // Only cube arrays are refused in compatibility mode. Single cubes remain allowed there.
        VELT_INVALID_IF(
            dimension == TextureViewDimension::CubeArray && device->IsCompatibilityMode(),
            "A %s texture view for %s is not supported in compatibility mode", dimension,
            AsObject(texture));
    }
    return {};
}

// The order of the checks decides which message an application sees when several rules are broken,
// and later checks lean on earlier ones. Moving a check can therefore change error texts that the
// tests compare exactly, or let a helper run on values it does not expect.
MaybeError ValidateTextureViewDescriptor(const DeviceBase* device,
                                         const TextureBase* texture,
                                         const Unpacked<TextureViewDescriptor>& descriptor) {
    const auto dimension = static_cast<TextureViewDimension>(descriptor->dimension);
    const auto formatValue = static_cast<wgpu::TextureFormat>(descriptor->format);
    const auto aspect = static_cast<wgpu::TextureAspect>(descriptor->aspect);
    // The enums come from the application as raw numbers, so they are checked before the format
    // lookup, the aspect selection and the switches use them.
    VELT_TRY(ValidateTextureViewDimension(dimension));
    VELT_TRY(ValidateTextureFormat(formatValue));
    VELT_TRY(ValidateTextureAspect(aspect));

    const Format* viewFormat = nullptr;
    VELT_TRY_ASSIGN(viewFormat, device->GetInternalFormat(formatValue));

    VELT_TRY(ValidateTextureViewUsage(device, texture, static_cast<TextureUsage>(descriptor->usage),
                                      *viewFormat));

    const Format& format = texture->GetFormat();
    // Must come before ValidateCanViewTextureAs and the cube size check, which both need an aspect
    // that exists in the texture's format.
    VELT_INVALID_IF(SelectFormatAspects(format.aspects, aspect) == Aspect::None,
                    "Texture format (%s) does not have the texture view's selected aspect (%s).",
                    format.format, aspect);

    // The range checks below would accept an empty range, for example a base of 6 and a count of 0
    // on 6 layers, so zero counts are refused first.
    VELT_INVALID_IF(descriptor->arrayLayerCount == 0 || descriptor->mipLevelCount == 0,
                    "The texture view's arrayLayerCount (%u) or mipLevelCount (%u) is zero.",
                    descriptor->arrayLayerCount, descriptor->mipLevelCount);

    // Summed in 64 bits: a base near the top of the range must not wrap.
    VELT_INVALID_IF(uint64_t{descriptor->baseArrayLayer} + descriptor->arrayLayerCount >
                        texture->GetArrayLayers(),
                    "Texture view array layer range (baseArrayLayer: %u, arrayLayerCount: %u) "
                    "exceeds the texture's array layer count (%u).",
                    descriptor->baseArrayLayer, descriptor->arrayLayerCount,
                    texture->GetArrayLayers());
    // Widened for the same reason: base 4294967295 plus 1 level would be 0 in 32 bits and pass,
    // but in 64 bits it is 4294967296 and fails.
    VELT_INVALID_IF(
        uint64_t{descriptor->baseMipLevel} + descriptor->mipLevelCount > texture->GetNumMipLevels(),
        "Texture view mip level range (baseMipLevel: %u, mipLevelCount: %u) exceeds "
        "the texture's mip level count (%u).",
        descriptor->baseMipLevel, descriptor->mipLevelCount, texture->GetNumMipLevels());

    // The chained YCbCr descriptor and the External format require each other: either one without
    // the other is an error. The feature is tested first, so a device lacking it reports that
    // whatever the texture's format is.
    if (descriptor.Get<YCbCrVkDescriptor>() != nullptr) {
        VELT_INVALID_IF(!device->HasFeature(Feature::YCbCrVulkanSamplers), "%s is not enabled.",
                        wgpu::FeatureName::YCbCrVulkanSamplers);
        VELT_INVALID_IF(format.format != wgpu::TextureFormat::External,
                        "Texture format (%s) is not (%s).", format.format,
                        wgpu::TextureFormat::External);
    } else {
        VELT_INVALID_IF(format.format == wgpu::TextureFormat::External,
                        "Invalid TextureViewDescriptor with Texture format (%s).", format.format);
    }

    VELT_TRY(ValidateCanViewTextureAs(device, texture, *viewFormat, aspect));
    VELT_TRY(ValidateTextureViewDimensionCompatibility(device, texture, descriptor.GetRoot()));
    return {};
}

// TextureViewBase

TextureViewBase::TextureViewBase(TextureBase* texture,
                                 const Unpacked<TextureViewDescriptor>& descriptor)
    : ApiObjectBase(texture->GetDevice(), descriptor->label),
      mTexture(texture),
      mFormat(&texture->GetDevice()->LookUpFormat(
          static_cast<wgpu::TextureFormat>(descriptor->format))),
      mDimension(static_cast<TextureViewDimension>(descriptor->dimension)),
      mRange(
          SelectViewAspects(mFormat->aspects, static_cast<wgpu::TextureAspect>(descriptor->aspect)),
          {descriptor->baseArrayLayer, descriptor->arrayLayerCount},
          {descriptor->baseMipLevel, descriptor->mipLevelCount}) {
    // Kept apart from the resolved usage because the internal usage below needs to know whether
    // the view inherits.
    const auto explicitUsage = static_cast<TextureUsage>(descriptor->usage);
    const TextureUsage inherited =
        explicitUsage == TextureUsage::None ? texture->GetUsage() : explicitUsage;
    mUsage = inherited;
    // sRGB formats cannot be stored to; a view inheriting the storage usage
    // of its linear texture quietly loses it.
    if (IsSrgbWithoutStorage(mFormat->format)) {
        mUsage = mUsage & ~TextureUsage::StorageBinding;
    }
    // An inheriting view starts from the texture's internal usage, not its public one. An explicit
    // usage replaces both.
    mInternalUsage = AddInternalUsages(
        texture->GetDevice(),
        explicitUsage == TextureUsage::None ? texture->GetInternalUsage() : explicitUsage, *mFormat,
        texture->GetSampleCount(), texture->GetNumMipLevels(), texture->GetArrayLayers());

    // The two differ only when the storage usage was removed above. The message formats this view
    // while it is still being constructed, which works because the label text needs only the label
    // and mTexture, both already set.
    if (mUsage != inherited) {
        texture->GetDevice()->EmitWarningOnce(detail::FormatOrFallback(
            "%s with format (%s) and inherited usage (%s) is deprecated. Please request explicit "
            "usages on texture views when the view format is not compatible with all inherited "
            "texture usages.",
            static_cast<const ApiObjectBase*>(this), mFormat->format, inherited));
    }
}

// The members not set here keep their defaults: no texture, an undefined dimension and no usages.
// The format points at a static record instead of null, so GetFormat can still be dereferenced.
TextureViewBase::TextureViewBase(DeviceBase* device,
                                 const TextureViewDescriptor* descriptor,
                                 ErrorTag tag)
    : ApiObjectBase(device, tag, descriptor != nullptr ? descriptor->label : kNullStringView),
      mFormat(&kErrorFormat),
      mRange(SubresourceRange::MakeEmpty()) {}

TextureViewBase::~TextureViewBase() = default;

Ref<TextureViewBase> TextureViewBase::Create(TextureBase* texture,
                                             const Unpacked<TextureViewDescriptor>& descriptor) {
    Ref<TextureViewBase> view = AcquireRef(new TextureViewBase(texture, descriptor));
    // Tracking comes after construction because GetLiveObjectList is virtual and chooses the list
    // by mTexture, which must be set by then.
    view->TrackInDevice();
    return view;
}

Ref<TextureViewBase> TextureViewBase::MakeError(DeviceBase* device,
                                                const TextureViewDescriptor* descriptor) {
    Ref<TextureViewBase> view = AcquireRef(new TextureViewBase(device, descriptor, kError));
    view->TrackInDevice();
    return view;
}

ObjectType TextureViewBase::GetType() const {
    return ObjectType::TextureView;
}

void TextureViewBase::FormatLabel(std::string* sink) const {
    // Only error views lack a texture, and there is then no texture label to fall back on.
    if (mTexture == nullptr) {
        AppendLabelWithoutUnlabeled(sink, ObjectType::TextureView, GetLabel());
        return;
    }
    AppendTextureViewLabel(sink, GetLabel(), IsError(), *mTexture.Get());
}

bool TextureViewBase::IsYCbCr() const {
    return false;
}

Extent3D TextureViewBase::GetVirtualSize() const {
    // Needs a texture, so it must not be called on an error view. For a 16 pixel wide texture and
    // a base level of 1 the width is 8.
    return mTexture->GetMipLevelVirtualSize(mRange.baseMipLevel, FirstAspect(mRange.aspects));
}

LiveObjectList* TextureViewBase::GetLiveObjectList() const {
    // Sitting in the texture's list ties a view to that texture: when the texture is destroyed its
    // views leave the list too.
    if (mTexture != nullptr) {
        return mTexture->GetViewList();
    }
    return ApiObjectBase::GetLiveObjectList();
}

// The base view has nothing of its own to give up. It deliberately leaves mTexture set, so
// GetTexture still answers after destruction and the reference lasts as long as the view object.
void TextureViewBase::DestroyImpl() {}

// The device's view creation.

ResultOrError<Ref<TextureViewBase>> DeviceBase::CreateTextureView(
    TextureBase* texture,
    const TextureViewDescriptor* descriptor) {
    // Both checks come before the defaults, which read the texture's dimension, format and counts.
    VELT_TRY(ValidateIsAlive());
    VELT_TRY(ValidateObject(texture));
    ResultOrError<TextureViewDescriptor> defaults =
        GetTextureViewDescriptorWithDefaults(texture, descriptor);
    // This failure goes out without the "validating" context that later errors get, as there is no
    // completed descriptor to name yet.
    if (defaults.IsError()) {
        return defaults.AcquireError();
    }
    // The unpacked form is made from this local's address, so it has to stay in place until the
    // backend call returns.
    const TextureViewDescriptor completed = defaults.AcquireSuccess();
    // Without validation the defaults are still filled in, so the backend gets a completed
    // descriptor, but wrapped or mismatched values reach it unchecked.
    if (!IsValidationEnabled()) {
        return CreateTextureViewImpl(texture, Unpack(&completed));
    }
    ResultOrError<Unpacked<TextureViewDescriptor>> unpackResult = ValidateAndUnpack(&completed);
    if (unpackResult.IsError()) {
        std::unique_ptr<ErrorData> error = unpackResult.AcquireError();
        error->AppendContext("validating %s.", &completed);
        return error;
    }
    const Unpacked<TextureViewDescriptor> unpacked = unpackResult.AcquireSuccess();
    // Errors name the completed descriptor and the texture. The backend is called only after every
    // rule has passed.
    VELT_TRY_CONTEXT(ValidateTextureViewDescriptor(this, texture, unpacked),
                     "validating %s against %s.", &completed, AsObject(texture));
    return CreateTextureViewImpl(texture, unpacked);
}

// The device lock the texture view's locking entries take in their forwarder.

DeviceLockGuard LockTextureViewDeviceForEntry(WGPUTextureView view) {
    // A null handle has no device to lock, so the entry gets an empty guard.
    if (view == nullptr) {
        return DeviceLockGuard();
    }
    // Error views have no texture; every view is owned by its device.
    return static_cast<DeviceBase*>(FromAPI(view)->GetOwner())->GetScopedLock();
}

}  // namespace velt::native
