// Which copies the blits accept.
#include "velt/native/CopyBlits.h"

#include <algorithm>
#include <iterator>

#include "velt/native/Buffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Format.h"
#include "velt/native/Texture.h"

namespace velt::native {

namespace {

using wgpu::TextureFormat;

}  // namespace

// The search compares exact enum values, so an sRGB sibling is not covered by its base format:
// RGBA8Unorm is found, while RGBA8UnormSrgb runs to the end and gives false. A format added here
// becomes eligible in CanBlitBufferToTexture at once, so the blit must be able to draw it first.
bool IsFormatSupportedByBufferToTextureBlit(TextureFormat format) {
    // The formats the buffer-to-texture blit writes.
    constexpr TextureFormat kFormats[] = {
        TextureFormat::R8Unorm,     TextureFormat::R16Float,     TextureFormat::RG8Unorm,
        TextureFormat::R32Float,    TextureFormat::RG16Float,    TextureFormat::RGBA8Unorm,
        TextureFormat::BGRA8Unorm,  TextureFormat::RGB10A2Unorm, TextureFormat::RG32Float,
        TextureFormat::RGBA16Float, TextureFormat::RGBA32Float,  TextureFormat::R16Unorm,
        TextureFormat::RG16Unorm,   TextureFormat::RGBA16Unorm,
    };
    return std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
}

// Only the format is tested, not the aspect, so a combined format gives one answer for both its
// depth and its stencil. Depth24Plus gives false while Depth24PlusStencil8 is listed: WebGPU lets
// the stencil of the latter be copied to a buffer, but the depth of neither.
bool IsFormatSupportedByTextureToBufferBlit(TextureFormat format) {
    // The formats the texture-to-buffer blit reads.
    constexpr TextureFormat kFormats[] = {
        TextureFormat::R8Unorm,       TextureFormat::R8Snorm,
        TextureFormat::R16Float,      TextureFormat::RG8Unorm,
        TextureFormat::RG8Snorm,      TextureFormat::R32Float,
        TextureFormat::RG16Float,     TextureFormat::RGBA8Unorm,
        TextureFormat::RGBA8Snorm,    TextureFormat::BGRA8Unorm,
        TextureFormat::RG11B10Ufloat, TextureFormat::RGB9E5Ufloat,
        TextureFormat::RG32Float,     TextureFormat::RGBA16Float,
        TextureFormat::RGBA32Float,   TextureFormat::Stencil8,
        TextureFormat::Depth16Unorm,  TextureFormat::Depth24PlusStencil8,
        TextureFormat::Depth32Float,  TextureFormat::Depth32FloatStencil8,
    };
    return std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
}

bool CanBlitBufferToTexture(const BufferBase* source,
                            const TextureCopy& destination,
                            const Extent3D& copySize) {
    // The blit's fragment shader reads the buffer through a storage binding.
    constexpr wgpu::BufferUsage kBindableAsStorage =
        wgpu::BufferUsage::Storage | kInternalReadOnlyStorageUsage | kInternalStorageUsage;
    const TextureBase* texture = destination.texture.Get();
    // Any one of the three storage bits is enough, because the mask then leaves a nonzero value.
    // The aspect is compared by equality, so a combined depth-stencil selection fails, and a copy
    // of 4 by 0 by 1 fails on its height.
    return (source->GetInternalUsage() & kBindableAsStorage) != wgpu::BufferUsage::None &&
           IsFormatSupportedByBufferToTextureBlit(texture->GetFormat().format) &&
           texture->GetDimension() != wgpu::TextureDimension::e1D &&
           destination.aspect == Aspect::Color && copySize.width != 0 && copySize.height != 0 &&
           copySize.depthOrArrayLayers != 0;
}

}  // namespace velt::native
