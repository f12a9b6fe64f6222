// The rules a texture descriptor must meet before a texture is made from it:
// usage per format, sample count, size and mip count against the limits,
// view-format compatibility and the compatibility-mode binding dimension.
// Device creation, shared texture memory and surface configuration share
// them.
#ifndef VELT_NATIVE_TEXTUREVALIDATION_H_
#define VELT_NATIVE_TEXTUREVALIDATION_H_

#include <cstdint>
#include <optional>

#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
struct Format;

// Whether a multi-planar format may be created directly, and in what shape.
enum class MultiPlanarPermission : uint32_t {
    NotAllowed = 0,
    // 2D, one mip level, one layer.
    SingleLayerOnly = 1,
    // 2D, one mip level, any layer count.
    Allowed = 2,
};

// Every rule of a texture descriptor, in a fixed order; the first failure is
// returned as a validation error. `allowedSharedMemoryUsage` is set only for
// textures of shared texture memory: the usage must then be a subset of it,
// and the multi-planar usage rules are not applied.
MaybeError ValidateTextureDescriptor(
    const DeviceBase* device,
    const Unpacked<TextureDescriptor>& descriptor,
    MultiPlanarPermission multiPlanarPermission,
    std::optional<wgpu::TextureUsage> allowedSharedMemoryUsage = std::nullopt);

// The usage rules of `format` and `dimension`: not empty, no attachment or
// storage use the format cannot serve, transient attachments only beside
// other attachments, the shared-memory or multi-planar subset.
MaybeError ValidateTextureUsage(const DeviceBase* device,
                                wgpu::TextureDimension dimension,
                                wgpu::TextureUsage usage,
                                const Format& format,
                                std::optional<wgpu::TextureUsage> allowedSharedMemoryUsage);

// 1 always passes; 4 only for single-level, single-layer 2D render
// attachments of a format that supports multisampling, without storage use.
MaybeError ValidateSampleCount(const TextureDescriptor* descriptor,
                               wgpu::TextureUsage usage,
                               const Format& format);

// The size against the device's limits (with a hint when the adapter could
// do more), the mip level count against the size, and compressed sizes
// against the block size.
MaybeError ValidateTextureSize(const DeviceBase* device,
                               const TextureDescriptor* descriptor,
                               const Format& format);

// `viewFormat` must be a format of the device and share `format`'s base
// format; in compatibility mode it must be `format` itself.
MaybeError ValidateTextureViewFormatCompatibility(const DeviceBase* device,
                                                  const Format& format,
                                                  wgpu::TextureFormat viewFormat);

// A resolved 2D binding dimension needs one layer, a resolved Cube six.
MaybeError ValidateDepthOrArrayLayersIsCompatibleWithTextureBindingViewDimension(
    wgpu::TextureViewDimension textureBindingViewDimension,
    uint32_t depthOrArrayLayers);

bool IsValidSampleCount(uint32_t sampleCount);

// 1D views need 1D textures, 3D views 3D textures, every other view dimension
// a 2D texture.
bool IsTextureViewDimensionCompatibleWithTextureDimension(wgpu::TextureViewDimension viewDimension,
                                                          wgpu::TextureDimension dimension);

// The one view dimension texture bindings may use in compatibility mode:
// Undefined when the device allows flexible views, else the chained
// TextureBindingViewDimensionDescriptor's non-zero value, else the default of
// the texture's dimension and layer count.
wgpu::TextureViewDimension ResolveDefaultCompatibilityTextureBindingViewDimension(
    const DeviceBase* device,
    const Unpacked<TextureDescriptor>& descriptor);

}  // namespace velt::native

#endif  // VELT_NATIVE_TEXTUREVALIDATION_H_
