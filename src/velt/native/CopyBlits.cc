// Which copies the blits accept.
#include "velt/native/CopyBlits.h"

#include "velt/native/Buffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Format.h"
#include "velt/native/Texture.h"

namespace velt::native {

namespace {

using wgpu::TextureFormat;

}  // namespace

bool IsFormatSupportedByBufferToTextureBlit(TextureFormat format) {
    switch (format) {
        case TextureFormat::R8Unorm:
        case TextureFormat::R16Float:
        case TextureFormat::RG8Unorm:
        case TextureFormat::R32Float:
        case TextureFormat::RG16Float:
        case TextureFormat::RGBA8Unorm:
        case TextureFormat::BGRA8Unorm:
        case TextureFormat::RGB10A2Unorm:
        case TextureFormat::RG32Float:
        case TextureFormat::RGBA16Float:
        case TextureFormat::RGBA32Float:
        case TextureFormat::R16Unorm:
        case TextureFormat::RG16Unorm:
        case TextureFormat::RGBA16Unorm:
            return true;
        default:
            return false;
    }
}

bool IsFormatSupportedByTextureToBufferBlit(TextureFormat format) {
    switch (format) {
        case TextureFormat::R8Unorm:
        case TextureFormat::R8Snorm:
        case TextureFormat::R16Float:
        case TextureFormat::RG8Unorm:
        case TextureFormat::RG8Snorm:
        case TextureFormat::R32Float:
        case TextureFormat::RG16Float:
        case TextureFormat::RGBA8Unorm:
        case TextureFormat::RGBA8Snorm:
        case TextureFormat::BGRA8Unorm:
        case TextureFormat::RG11B10Ufloat:
        case TextureFormat::RGB9E5Ufloat:
        case TextureFormat::RG32Float:
        case TextureFormat::RGBA16Float:
        case TextureFormat::RGBA32Float:
        case TextureFormat::Stencil8:
        case TextureFormat::Depth16Unorm:
        case TextureFormat::Depth24PlusStencil8:
        case TextureFormat::Depth32Float:
        case TextureFormat::Depth32FloatStencil8:
            return true;
        default:
            return false;
    }
}

bool CanBlitBufferToTexture(const BufferBase* source,
                            const TextureCopy& destination,
                            const Extent3D& copySize) {
    // The blit's fragment shader reads the buffer through a storage binding.
    constexpr wgpu::BufferUsage kBindableAsStorage =
        wgpu::BufferUsage::Storage | kInternalReadOnlyStorageUsage | kInternalStorageUsage;
    const TextureBase* texture = destination.texture.Get();
    return (source->GetInternalUsage() & kBindableAsStorage) != wgpu::BufferUsage::None &&
           IsFormatSupportedByBufferToTextureBlit(texture->GetFormat().format) &&
           texture->GetDimension() != wgpu::TextureDimension::e1D &&
           destination.aspect == Aspect::Color && copySize.width != 0 && copySize.height != 0 &&
           copySize.depthOrArrayLayers != 0;
}

}  // namespace velt::native
