// The texture descriptor rules and their messages.
#include "velt/native/TextureValidation.h"

#include <algorithm>
#include <bit>
#include <string>

#include "velt/native/Adapter.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

using wgpu::TextureUsage;

// True when the two masks share at least one bit, not when `usage` holds all of `bits`. With a
// complement as the second argument it becomes a subset test: `HasUsage(usage, ~allowed)` is true
// as soon as `usage` has one bit outside `allowed`.
constexpr bool HasUsage(TextureUsage usage, TextureUsage bits) {
    return (usage & bits) != TextureUsage::None;
}

// floor(log2(largest)) + 1 for a non-zero `largest`.
uint32_t MaxMipLevelCount(uint32_t largest) {
    // 16 has a bit width of 5, for the levels 16, 8, 4, 2 and 1; 17 also gives 5 because sizes
    // round down as they halve. Zero would give 0 levels, but ValidateTextureDescriptor rejects
    // empty sizes before this is reached.
    return static_cast<uint32_t>(std::bit_width(largest));
}

// The text after "exceeded maximum texture size (...)." that tells the
// application its adapter could allow the size, or nothing when it could not.
std::string AdapterLimitHint(const DeviceBase* device,
                             const TextureDescriptor* descriptor,
                             const Extent3D& deviceMaximum) {
    // A failed limits query only costs the hint: the caller still reports its size error, with an
    // empty string at the end.
    WGPULimits adapterLimits = {};
    if (device->GetAdapter()->APIGetLimits(&adapterLimits) != WGPUStatus_Success) {
        return {};
    }
    const Extent3D& size = descriptor->size;
    const char* limitName = nullptr;
    uint32_t adapterValue = 0;
    // Set only when the adapter's limits admit the whole size, not just the side that went over,
    // so the application is not told to raise a limit when the texture would still be refused
    // afterwards.
    bool covered = false;
    switch (static_cast<wgpu::TextureDimension>(descriptor->dimension)) {
        case wgpu::TextureDimension::e1D:
            limitName = "maxTextureDimension1D";
            adapterValue = adapterLimits.maxTextureDimension1D;
            // Height and layer count have no adapter limit for 1D, so they must be at most 1 here.
            // A 1D texture of height 2 gets no hint, whatever its width.
            covered =
                size.width <= adapterValue && size.height <= 1 && size.depthOrArrayLayers <= 1;
            break;
        case wgpu::TextureDimension::e3D:
            limitName = "maxTextureDimension3D";
            adapterValue = adapterLimits.maxTextureDimension3D;
            covered = size.width <= adapterValue && size.height <= adapterValue &&
                      size.depthOrArrayLayers <= adapterValue;
            break;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            // The caller has already found one of the three values over the device maximum, so
            // when width and height both fit, the layer count must be the cause. For 16x16 with
            // 300 layers on a device allowing 256, the hint names maxTextureArrayLayers. If a side
            // and the layer count are both over, the 2D limit is named.
            if (size.width > deviceMaximum.width || size.height > deviceMaximum.height) {
                limitName = "maxTextureDimension2D";
                adapterValue = adapterLimits.maxTextureDimension2D;
            } else {
                limitName = "maxTextureArrayLayers";
                adapterValue = adapterLimits.maxTextureArrayLayers;
            }
            // Both limits are checked whichever one was named, since a 2D size depends on the two
            // together.
            covered = size.width <= adapterLimits.maxTextureDimension2D &&
                      size.height <= adapterLimits.maxTextureDimension2D &&
                      size.depthOrArrayLayers <= adapterLimits.maxTextureArrayLayers;
            break;
    }
    if (!covered) {
        return {};
    }
    // The text starts with a space because the caller's format string places it directly after the
    // full stop of the size message.
    return absl::StrFormat(
        " This adapter supports a higher %s of %u, which can be specified in requiredLimits when "
        "calling requestDevice(). Limits differ by hardware, so always check the adapter limits "
        "prior to requesting a higher limit.",
        limitName, adapterValue);
}

}  // namespace

// Zero is refused along with the other counts, so once ValidateSampleCount has passed this test
// and returned early for 1, the count it goes on with is 4.
bool IsValidSampleCount(uint32_t sampleCount) {
    return sampleCount == 1 || sampleCount == 4;
}

// 1D and 3D views pair only with textures of the same dimension; the remaining view dimensions,
// Undefined included, leave the switch and need a 2D texture. Layer counts are not looked at here:
// ValidateDepthOrArrayLayersIsCompatibleWithTextureBindingViewDimension handles those.
bool IsTextureViewDimensionCompatibleWithTextureDimension(wgpu::TextureViewDimension viewDimension,
                                                          wgpu::TextureDimension dimension) {
    switch (viewDimension) {
        case wgpu::TextureViewDimension::e1D:
            return dimension == wgpu::TextureDimension::e1D;
        case wgpu::TextureViewDimension::e3D:
            return dimension == wgpu::TextureDimension::e3D;
        case wgpu::TextureViewDimension::Undefined:
        case wgpu::TextureViewDimension::e2D:
        case wgpu::TextureViewDimension::e2DArray:
        case wgpu::TextureViewDimension::Cube:
        case wgpu::TextureViewDimension::CubeArray:
            break;
    }
    return dimension == wgpu::TextureDimension::e2D;
}

// Picks the view dimension in three steps: Undefined when the device allows flexible views, then
// the value the application chained, then a default derived from the texture's dimension and layer
// count. The chained value is returned unchecked, so ValidateTextureDescriptor validates the
// result before relying on it.
wgpu::TextureViewDimension ResolveDefaultCompatibilityTextureBindingViewDimension(
    const DeviceBase* device,
    const Unpacked<TextureDescriptor>& descriptor) {
    if (device->AllowsFlexibleTextureViews()) {
        return wgpu::TextureViewDimension::Undefined;
    }
    if (const auto* chained = descriptor.Get<TextureBindingViewDimensionDescriptor>()) {
        // A chained struct that leaves the field Undefined counts as no choice, and the default
        // below applies.
        if (chained->textureBindingViewDimension != WGPUTextureViewDimension_Undefined) {
            return static_cast<wgpu::TextureViewDimension>(chained->textureBindingViewDimension);
        }
    }
    switch (static_cast<wgpu::TextureDimension>(descriptor->dimension)) {
        case wgpu::TextureDimension::e1D:
            return wgpu::TextureViewDimension::e1D;
        case wgpu::TextureDimension::e2D:
            // Six layers resolve to e2DArray, not Cube: a cube binding has to be requested through
            // the chained descriptor. A default of e2D implies at most one layer, so a non-empty
            // texture cannot fail the layer check through its default.
            return descriptor->size.depthOrArrayLayers > 1 ? wgpu::TextureViewDimension::e2DArray
                                                           : wgpu::TextureViewDimension::e2D;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e3D:
            break;
    }
    return wgpu::TextureViewDimension::e3D;
}

// Only e2D and Cube fix an exact layer count; other view dimensions pass with any count. With 6
// layers an explicit e2D fails and Cube passes, while with 12 layers both fail.
MaybeError ValidateDepthOrArrayLayersIsCompatibleWithTextureBindingViewDimension(
    wgpu::TextureViewDimension textureBindingViewDimension,
    uint32_t depthOrArrayLayers) {
    VELT_INVALID_IF(
        textureBindingViewDimension == wgpu::TextureViewDimension::e2D && depthOrArrayLayers != 1,
        "A resolved TextureViewDimension of e2D is only compatible with depthOrArrayLayers "
        "equals 1.");
    VELT_INVALID_IF(
        textureBindingViewDimension == wgpu::TextureViewDimension::Cube && depthOrArrayLayers != 6,
        "A resolved TextureViewDimension of Cube is only compatible with depthOrArrayLayers "
        "equals 6.");
    return {};
}

// Checks the usage against the format, dimension, device features and, for shared memory, the
// usage that memory permits. ValidateTextureDescriptor passes in the application's usage joined
// with the chained internal usage, so internal bits obey the same rules and appear in the
// messages.
MaybeError ValidateTextureUsage(const DeviceBase* device,
                                wgpu::TextureDimension dimension,
                                wgpu::TextureUsage usage,
                                const Format& format,
                                std::optional<wgpu::TextureUsage> allowedSharedMemoryUsage) {
    // Calls the one-argument overload, not this function again.
    VELT_TRY(ValidateTextureUsage(usage));
    // Zero needs its own test because the checks below look for bits that are set, and an empty
    // mask would pass them all.
    VELT_INVALID_IF(usage == TextureUsage::None, "The texture usage must not be 0.");

    constexpr TextureUsage kCompressedUsages =
        TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding;
    // A compressed texture with TextureBinding and StorageBinding fails here: StorageBinding lies
    // outside the three permitted bits.
    VELT_INVALID_IF(format.isCompressed && HasUsage(usage, ~kCompressedUsages),
                    "The texture usage (%s) is incompatible with the compressed texture format "
                    "(%s).",
                    usage, format.format);

    if (HasUsage(usage, TextureUsage::RenderAttachment)) {
        VELT_INVALID_IF(!format.isRenderable,
                        "The texture usage (%s) includes %s, which is incompatible with the "
                        "non-renderable format (%s).",
                        usage, TextureUsage::RenderAttachment, format.format);
        VELT_INVALID_IF(dimension == wgpu::TextureDimension::e1D,
                        "The texture usage (%s) includes %s, which is incompatible with the "
                        "texture dimension (%s).",
                        usage, TextureUsage::RenderAttachment, dimension);
    }

    VELT_INVALID_IF(HasUsage(usage, TextureUsage::StorageBinding) && !format.supportsStorageUsage,
                    "The texture usage (%s) includes %s, which is incompatible with the format "
                    "(%s).",
                    usage, TextureUsage::StorageBinding, format.format);
    VELT_INVALID_IF(
        HasUsage(usage, TextureUsage::StorageAttachment) && !format.supportsStorageAttachment,
        "The texture usage (%s) includes %s, which is incompatible with the format (%s).", usage,
        TextureUsage::StorageAttachment, format.format);

    // A transient texture needs the feature, at least one further usage, and no usage besides the
    // attachment ones. RenderAttachment with TransientAttachment passes; adding CopySrc fails, and
    // the message names CopySrc as the non-attachment part.
    if (HasUsage(usage, TextureUsage::TransientAttachment)) {
        VELT_INVALID_IF(!device->HasFeature(Feature::TransientAttachments),
                        "The texture usage (%s) includes %s, which requires the %s feature to be "
                        "set",
                        usage, TextureUsage::TransientAttachment,
                        wgpu::FeatureName::TransientAttachments);
        // Tested separately because a lone TransientAttachment leaves nothing in `nonAttachment`
        // and would get through the next check.
        VELT_INVALID_IF(usage == TextureUsage::TransientAttachment,
                        "The texture usage is only %s (which always requires another attachment "
                        "usage).",
                        TextureUsage::TransientAttachment);
        const TextureUsage nonAttachment =
            usage & ~(TextureUsage::RenderAttachment | TextureUsage::TransientAttachment |
                      TextureUsage::StorageAttachment);
        VELT_INVALID_IF(nonAttachment != TextureUsage::None,
                        "The texture usage (%s) includes both %s and non-attachment usages (%s).",
                        usage, TextureUsage::TransientAttachment, nonAttachment);
    }

    // The usage of the shared memory replaces the multi-planar list below instead of adding to it,
    // so a multi-planar texture from shared memory does not depend on the two multi-planar
    // features here. An engaged optional holding None is not the same as an empty one: it refuses
    // any usage.
    if (allowedSharedMemoryUsage.has_value()) {
        VELT_INVALID_IF(HasUsage(usage, ~*allowedSharedMemoryUsage),
                        "The texture usage (%s) is not a subset of the shared texture memory "
                        "usage (%s).",
                        usage, *allowedSharedMemoryUsage);
    } else if (format.IsMultiPlanar()) {
        // Copying from and sampling are the baseline, and each feature adds a single bit.
        // StorageBinding is never added, so a multi-planar texture that does not come from shared
        // memory cannot have it even if its format supports storage.
        TextureUsage allowed = TextureUsage::CopySrc | TextureUsage::TextureBinding;
        if (device->HasFeature(Feature::MultiPlanarFormatExtendedUsages)) {
            allowed |= TextureUsage::CopyDst;
        }
        if (device->HasFeature(Feature::MultiPlanarRenderTargets)) {
            allowed |= TextureUsage::RenderAttachment;
        }
        VELT_INVALID_IF(HasUsage(usage, ~allowed),
                        "The texture usage (%s) is incompatible with the multi-planar format (%s).",
                        usage, format.format);
    }
    return {};
}

// Takes `usage` beside the descriptor because the descriptor's own field lacks the internal bits
// that ValidateTextureDescriptor merged in.
MaybeError ValidateSampleCount(const TextureDescriptor* descriptor,
                               wgpu::TextureUsage usage,
                               const Format& format) {
    VELT_INVALID_IF(!IsValidSampleCount(descriptor->sampleCount),
                    "The sample count (%u) of the texture is not supported.",
                    descriptor->sampleCount);
    // The rules below concern multisampled textures only, so a single-sampled one is done here.
    if (descriptor->sampleCount == 1) {
        return {};
    }
    // A level count of 0 passes this test, as a layer count of 0 passes the one below;
    // ValidateTextureDescriptor rejects both as empty right after this function returns.
    VELT_INVALID_IF(descriptor->mipLevelCount > 1,
                    "The mip level count (%u) of a multisampled texture is not 1.",
                    descriptor->mipLevelCount);
    const auto dimension = static_cast<wgpu::TextureDimension>(descriptor->dimension);
    VELT_INVALID_IF(dimension != wgpu::TextureDimension::e2D,
                    "The dimension (%s) of a multisampled texture is not 2D.", dimension);
    VELT_INVALID_IF(descriptor->size.depthOrArrayLayers > 1,
                    "The depthOrArrayLayers (%u) of a multisampled texture is not 1.",
                    descriptor->size.depthOrArrayLayers);
    VELT_INVALID_IF(!format.supportsMultisample,
                    "The texture format (%s) does not support multisampling.", format.format);
    VELT_INVALID_IF(HasUsage(usage, TextureUsage::StorageBinding),
                    "The sample count (%u) of a storage texture is not 1.",
                    descriptor->sampleCount);
    VELT_INVALID_IF(HasUsage(usage, TextureUsage::StorageAttachment),
                    "The sample count (%u) of a storage attachment texture is not 1.",
                    descriptor->sampleCount);
    // Four samples with TextureBinding alone are refused. Since `usage` is the merged mask, a
    // RenderAttachment bit given only as internal usage satisfies the rule too.
    VELT_INVALID_IF(!HasUsage(usage, TextureUsage::RenderAttachment),
                    "The usage (%s) of a multisampled texture doesn't include (%s).", usage,
                    TextureUsage::RenderAttachment);
    return {};
}

// Checks in turn the size against the device's limits, the mip count against the size, and the
// size against the compressed block. It expects a non-empty size and a validated dimension, which
// ValidateTextureDescriptor establishes first.
MaybeError ValidateTextureSize(const DeviceBase* device,
                               const TextureDescriptor* descriptor,
                               const Format& format) {
    // These are the limits the device was created with, which can be lower than the adapter's;
    // AdapterLimitHint explains that difference in the error.
    const WGPULimits& limits = device->GetLimits().standard;
    const Extent3D& size = descriptor->size;
    const auto dimension = static_cast<wgpu::TextureDimension>(descriptor->dimension);

    Extent3D maxExtent = {};
    switch (dimension) {
        case wgpu::TextureDimension::e1D:
            // Height and layer count are capped at 1, so a 1D texture cannot be an array.
            maxExtent = {limits.maxTextureDimension1D, 1, 1};
            break;
        case wgpu::TextureDimension::e3D:
            maxExtent = {limits.maxTextureDimension3D, limits.maxTextureDimension3D,
                         limits.maxTextureDimension3D};
            break;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            maxExtent = {limits.maxTextureDimension2D, limits.maxTextureDimension2D,
                         limits.maxTextureArrayLayers};
            break;
    }
    if (size.width > maxExtent.width || size.height > maxExtent.height ||
        size.depthOrArrayLayers > maxExtent.depthOrArrayLayers) {
        return VELT_VALIDATION_ERROR("Texture size (%s) exceeded maximum texture size (%s).%s",
                                     &size, &maxExtent,
                                     AdapterLimitHint(device, descriptor, maxExtent));
    }

    switch (dimension) {
        case wgpu::TextureDimension::e1D:
            VELT_INVALID_IF(descriptor->mipLevelCount != 1,
                            "Texture mip level count (%u) is more than 1 when its dimension is %s.",
                            descriptor->mipLevelCount, dimension);
            break;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
        case wgpu::TextureDimension::e3D: {
            // Depth shrinks with the mip level but array layers do not, so only 3D counts the
            // third value. 16x16x64 allows 5 levels as a 2D array and 7 as a 3D texture.
            uint32_t largest = std::max(size.width, size.height);
            if (dimension == wgpu::TextureDimension::e3D) {
                largest = std::max(largest, size.depthOrArrayLayers);
            }
            const uint32_t maxMipLevels = MaxMipLevelCount(largest);
            VELT_INVALID_IF(descriptor->mipLevelCount > maxMipLevels,
                            "Texture mip level count (%u) exceeds the maximum (%u) for its size "
                            "(%s).",
                            descriptor->mipLevelCount, maxMipLevels, &size);
            break;
        }
    }

    // With 4x4 blocks, 16x12 passes and 18x16 fails. Only the size at mip 0 must be a multiple:
    // the smaller levels may end in a partial block, which GetMipLevelPhysicalSize rounds up.
    if (format.isCompressed) {
        const TexelBlockInfo& block = format.GetAspectInfo(Aspect::Color).block;
        VELT_INVALID_IF(size.width % block.width != 0 || size.height % block.height != 0,
                        "The size (%s) of the texture is not a multiple of the block width (%u) "
                        "and height (%u) of the texture format (%s).",
                        &size, block.width, block.height, format.format);
    }
    return {};
}

// A failed lookup of the view format is returned as the error, so `viewFormat` is set before it is
// compared with the texture's format.
MaybeError ValidateTextureViewFormatCompatibility(const DeviceBase* device,
                                                  const Format& format,
                                                  wgpu::TextureFormat viewFormatValue) {
    const Format* viewFormat = nullptr;
    VELT_TRY_ASSIGN(viewFormat, device->GetInternalFormat(viewFormatValue));
    VELT_INVALID_IF(!format.HasSameBaseFormat(*viewFormat),
                    "The texture view format (%s) is not texture view format compatible with the "
                    "texture format (%s).",
                    viewFormatValue, format.format);
    // Narrower than the base format rule above: in compatibility mode a view format can only
    // repeat the texture's own format.
    VELT_INVALID_IF(device->IsCompatibilityMode() && viewFormatValue != format.format,
                    "viewFormat (%s) must match format (%s) in compatibility mode.",
                    viewFormatValue, format.format);
    return {};
}

// Runs the texture rules from the general to the specific and returns the first failure, so the
// order decides which message the application sees. It also carries dependencies: the format is
// looked up before anything reads it, the dimension is checked before code switches on it, and
// empty sizes are refused before the size and mip computation.
MaybeError ValidateTextureDescriptor(const DeviceBase* device,
                                     const Unpacked<TextureDescriptor>& descriptor,
                                     MultiPlanarPermission multiPlanarPermission,
                                     std::optional<wgpu::TextureUsage> allowedSharedMemoryUsage) {
    auto usage = static_cast<TextureUsage>(descriptor->usage);
    // The mere presence of the chained struct requires the feature, even if its internalUsage is
    // zero. Merging the bits into `usage` here subjects them to every usage and sample count check
    // below.
    if (const auto* internalUsage = descriptor.Get<VeltTextureInternalUsageDescriptor>()) {
        VELT_INVALID_IF(!device->HasFeature(Feature::VeltInternalUsages),
                        "The internalUsageDesc is not empty while the velt-internal-usages "
                        "feature is not enabled");
        usage |= static_cast<TextureUsage>(internalUsage->internalUsage);
    }

    const auto formatValue = static_cast<wgpu::TextureFormat>(descriptor->format);
    const auto dimension = static_cast<wgpu::TextureDimension>(descriptor->dimension);
    const Format* format = nullptr;
    VELT_TRY_ASSIGN(format, device->GetInternalFormat(formatValue));

    if (format->IsMultiPlanar()) {
        switch (multiPlanarPermission) {
            case MultiPlanarPermission::NotAllowed:
                return VELT_VALIDATION_ERROR(
                    "Creation of multiplanar texture format %s is not allowed.", formatValue);
            case MultiPlanarPermission::SingleLayerOnly:
            case MultiPlanarPermission::Allowed: {
                // SingleLayerOnly and Allowed differ in the layer count alone: a two-layer texture
                // passes with Allowed and fails with SingleLayerOnly. Both still demand a 2D
                // texture with one mip level.
                const bool layersAllowed =
                    multiPlanarPermission == MultiPlanarPermission::Allowed ||
                    descriptor->size.depthOrArrayLayers == 1;
                VELT_INVALID_IF(dimension != wgpu::TextureDimension::e2D ||
                                    descriptor->mipLevelCount != 1 || !layersAllowed,
                                "Multiplanar texture must be non-mipmapped & 2D in order to be "
                                "created directly.");
                break;
            }
        }
    }

    // The first incompatible entry ends validation, and its index is added to the error as
    // context. An empty list is valid and skips the loop.
    for (size_t i = 0; i < descriptor->viewFormatCount; ++i) {
        VELT_TRY_CONTEXT(
            ValidateTextureViewFormatCompatibility(
                device, *format, static_cast<wgpu::TextureFormat>(descriptor->viewFormats[i])),
            "validating viewFormats[%u]", i);
    }

    VELT_TRY(ValidateTextureUsage(device, dimension, usage, *format, allowedSharedMemoryUsage));
    // Must precede the switches on the dimension further down: a value outside the enum would
    // match no case there and, for one, leave the maximum extent in ValidateTextureSize at zero.
    // The usage check above can run earlier because it only compares the dimension with e1D.
    VELT_TRY(ValidateTextureDimension(dimension));

    if (!device->AllowsFlexibleTextureViews()) {
        // Flexible views are ruled out by the enclosing condition, so the result is never
        // Undefined here: it is either the application's choice or a default.
        const wgpu::TextureViewDimension bindingDimension =
            ResolveDefaultCompatibilityTextureBindingViewDimension(device, descriptor);
        // Guards against a chained value outside the enum, which the resolver casts and returns as
        // it is.
        VELT_TRY_CONTEXT(ValidateTextureViewDimension(bindingDimension),
                         "validating resolved compatibility textureBindingViewDimension");
        // Catches an explicit choice such as Cube on a 3D texture; the layer count is compared
        // next, once the dimensions are known to agree.
        VELT_INVALID_IF(
            !IsTextureViewDimensionCompatibleWithTextureDimension(bindingDimension, dimension),
            "The textureBindingViewDimension (%s) is not compatible with the dimension (%s)",
            bindingDimension, dimension);
        VELT_TRY(ValidateDepthOrArrayLayersIsCompatibleWithTextureBindingViewDimension(
            bindingDimension, descriptor->size.depthOrArrayLayers));
    }

    VELT_TRY(ValidateSampleCount(descriptor.GetRoot(), usage, *format));

    // Has to come before ValidateTextureSize, whose upper bounds and block multiples would accept
    // a zero (0 is a multiple of any block width), as would its mip check for a 2D or 3D texture
    // with 0 levels.
    VELT_INVALID_IF(descriptor->size.width == 0 || descriptor->size.height == 0 ||
                        descriptor->size.depthOrArrayLayers == 0 || descriptor->mipLevelCount == 0,
                    "The texture size (%s) or mipLevelCount (%u) is empty.", &descriptor->size,
                    descriptor->mipLevelCount);

    if (format->isCompressed) {
        VELT_INVALID_IF(dimension == wgpu::TextureDimension::e1D,
                        "A texture with a compressed format (%s) does not support 1D.",
                        formatValue);
        // 3D needs both a BC format and the sliced 3D feature. The format is tested first, so
        // other compressed formats get the plain refusal instead of advice to enable a feature
        // that would not help them.
        if (dimension == wgpu::TextureDimension::e3D) {
            VELT_INVALID_IF(!format->isBCCompressed,
                            "A texture with a compressed format (%s) does not support 3D.",
                            formatValue);
            VELT_INVALID_IF(!device->HasFeature(Feature::TextureCompressionBCSliced3D),
                            "A texture with a BC compressed format (%s) only supports 3D if %s is "
                            "enabled.",
                            formatValue, wgpu::FeatureName::TextureCompressionBCSliced3D);
        }
    }

    VELT_INVALID_IF(format->HasDepthOrStencil() && dimension != wgpu::TextureDimension::e2D,
                    "The dimension (%s) of a texture with a depth/stencil format (%s) is not 2D.",
                    dimension, formatValue);

    // Left to the end because it relies on the checks above, among them the non-zero size and the
    // refusal of compressed 1D textures.
    VELT_TRY(ValidateTextureSize(device, descriptor.GetRoot(), *format));
    return {};
}

}  // namespace velt::native
