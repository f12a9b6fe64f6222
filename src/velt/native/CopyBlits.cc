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
        case TextureFormat::Undefined:
        case TextureFormat::R8Snorm:
        case TextureFormat::R8Uint:
        case TextureFormat::R8Sint:
        case TextureFormat::R16Uint:
        case TextureFormat::R16Sint:
        case TextureFormat::RG8Snorm:
        case TextureFormat::RG8Uint:
        case TextureFormat::RG8Sint:
        case TextureFormat::R32Uint:
        case TextureFormat::R32Sint:
        case TextureFormat::RG16Uint:
        case TextureFormat::RG16Sint:
        case TextureFormat::RGBA8UnormSrgb:
        case TextureFormat::RGBA8Snorm:
        case TextureFormat::RGBA8Uint:
        case TextureFormat::RGBA8Sint:
        case TextureFormat::BGRA8UnormSrgb:
        case TextureFormat::RGB10A2Uint:
        case TextureFormat::RG11B10Ufloat:
        case TextureFormat::RGB9E5Ufloat:
        case TextureFormat::RG32Uint:
        case TextureFormat::RG32Sint:
        case TextureFormat::RGBA16Uint:
        case TextureFormat::RGBA16Sint:
        case TextureFormat::RGBA32Uint:
        case TextureFormat::RGBA32Sint:
        case TextureFormat::Stencil8:
        case TextureFormat::Depth16Unorm:
        case TextureFormat::Depth24Plus:
        case TextureFormat::Depth24PlusStencil8:
        case TextureFormat::Depth32Float:
        case TextureFormat::Depth32FloatStencil8:
        case TextureFormat::BC1RGBAUnorm:
        case TextureFormat::BC1RGBAUnormSrgb:
        case TextureFormat::BC2RGBAUnorm:
        case TextureFormat::BC2RGBAUnormSrgb:
        case TextureFormat::BC3RGBAUnorm:
        case TextureFormat::BC3RGBAUnormSrgb:
        case TextureFormat::BC4RUnorm:
        case TextureFormat::BC4RSnorm:
        case TextureFormat::BC5RGUnorm:
        case TextureFormat::BC5RGSnorm:
        case TextureFormat::BC6HRGBUfloat:
        case TextureFormat::BC6HRGBFloat:
        case TextureFormat::BC7RGBAUnorm:
        case TextureFormat::BC7RGBAUnormSrgb:
        case TextureFormat::ETC2RGB8Unorm:
        case TextureFormat::ETC2RGB8UnormSrgb:
        case TextureFormat::ETC2RGB8A1Unorm:
        case TextureFormat::ETC2RGB8A1UnormSrgb:
        case TextureFormat::ETC2RGBA8Unorm:
        case TextureFormat::ETC2RGBA8UnormSrgb:
        case TextureFormat::EACR11Unorm:
        case TextureFormat::EACR11Snorm:
        case TextureFormat::EACRG11Unorm:
        case TextureFormat::EACRG11Snorm:
        case TextureFormat::ASTC4x4Unorm:
        case TextureFormat::ASTC4x4UnormSrgb:
        case TextureFormat::ASTC5x4Unorm:
        case TextureFormat::ASTC5x4UnormSrgb:
        case TextureFormat::ASTC5x5Unorm:
        case TextureFormat::ASTC5x5UnormSrgb:
        case TextureFormat::ASTC6x5Unorm:
        case TextureFormat::ASTC6x5UnormSrgb:
        case TextureFormat::ASTC6x6Unorm:
        case TextureFormat::ASTC6x6UnormSrgb:
        case TextureFormat::ASTC8x5Unorm:
        case TextureFormat::ASTC8x5UnormSrgb:
        case TextureFormat::ASTC8x6Unorm:
        case TextureFormat::ASTC8x6UnormSrgb:
        case TextureFormat::ASTC8x8Unorm:
        case TextureFormat::ASTC8x8UnormSrgb:
        case TextureFormat::ASTC10x5Unorm:
        case TextureFormat::ASTC10x5UnormSrgb:
        case TextureFormat::ASTC10x6Unorm:
        case TextureFormat::ASTC10x6UnormSrgb:
        case TextureFormat::ASTC10x8Unorm:
        case TextureFormat::ASTC10x8UnormSrgb:
        case TextureFormat::ASTC10x10Unorm:
        case TextureFormat::ASTC10x10UnormSrgb:
        case TextureFormat::ASTC12x10Unorm:
        case TextureFormat::ASTC12x10UnormSrgb:
        case TextureFormat::ASTC12x12Unorm:
        case TextureFormat::ASTC12x12UnormSrgb:
        case TextureFormat::R16Snorm:
        case TextureFormat::RG16Snorm:
        case TextureFormat::RGBA16Snorm:
        case TextureFormat::R8BG8Biplanar420Unorm:
        case TextureFormat::R10X6BG10X6Biplanar420Unorm:
        case TextureFormat::R8BG8A8Triplanar420Unorm:
        case TextureFormat::R8BG8Biplanar422Unorm:
        case TextureFormat::R8BG8Biplanar444Unorm:
        case TextureFormat::R10X6BG10X6Biplanar422Unorm:
        case TextureFormat::R10X6BG10X6Biplanar444Unorm:
        case TextureFormat::External:
            break;
    }
    return false;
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
        case TextureFormat::Undefined:
        case TextureFormat::R8Uint:
        case TextureFormat::R8Sint:
        case TextureFormat::R16Uint:
        case TextureFormat::R16Sint:
        case TextureFormat::RG8Uint:
        case TextureFormat::RG8Sint:
        case TextureFormat::R32Uint:
        case TextureFormat::R32Sint:
        case TextureFormat::RG16Uint:
        case TextureFormat::RG16Sint:
        case TextureFormat::RGBA8UnormSrgb:
        case TextureFormat::RGBA8Uint:
        case TextureFormat::RGBA8Sint:
        case TextureFormat::BGRA8UnormSrgb:
        case TextureFormat::RGB10A2Uint:
        case TextureFormat::RGB10A2Unorm:
        case TextureFormat::RG32Uint:
        case TextureFormat::RG32Sint:
        case TextureFormat::RGBA16Uint:
        case TextureFormat::RGBA16Sint:
        case TextureFormat::RGBA32Uint:
        case TextureFormat::RGBA32Sint:
        case TextureFormat::Depth24Plus:
        case TextureFormat::BC1RGBAUnorm:
        case TextureFormat::BC1RGBAUnormSrgb:
        case TextureFormat::BC2RGBAUnorm:
        case TextureFormat::BC2RGBAUnormSrgb:
        case TextureFormat::BC3RGBAUnorm:
        case TextureFormat::BC3RGBAUnormSrgb:
        case TextureFormat::BC4RUnorm:
        case TextureFormat::BC4RSnorm:
        case TextureFormat::BC5RGUnorm:
        case TextureFormat::BC5RGSnorm:
        case TextureFormat::BC6HRGBUfloat:
        case TextureFormat::BC6HRGBFloat:
        case TextureFormat::BC7RGBAUnorm:
        case TextureFormat::BC7RGBAUnormSrgb:
        case TextureFormat::ETC2RGB8Unorm:
        case TextureFormat::ETC2RGB8UnormSrgb:
        case TextureFormat::ETC2RGB8A1Unorm:
        case TextureFormat::ETC2RGB8A1UnormSrgb:
        case TextureFormat::ETC2RGBA8Unorm:
        case TextureFormat::ETC2RGBA8UnormSrgb:
        case TextureFormat::EACR11Unorm:
        case TextureFormat::EACR11Snorm:
        case TextureFormat::EACRG11Unorm:
        case TextureFormat::EACRG11Snorm:
        case TextureFormat::ASTC4x4Unorm:
        case TextureFormat::ASTC4x4UnormSrgb:
        case TextureFormat::ASTC5x4Unorm:
        case TextureFormat::ASTC5x4UnormSrgb:
        case TextureFormat::ASTC5x5Unorm:
        case TextureFormat::ASTC5x5UnormSrgb:
        case TextureFormat::ASTC6x5Unorm:
        case TextureFormat::ASTC6x5UnormSrgb:
        case TextureFormat::ASTC6x6Unorm:
        case TextureFormat::ASTC6x6UnormSrgb:
        case TextureFormat::ASTC8x5Unorm:
        case TextureFormat::ASTC8x5UnormSrgb:
        case TextureFormat::ASTC8x6Unorm:
        case TextureFormat::ASTC8x6UnormSrgb:
        case TextureFormat::ASTC8x8Unorm:
        case TextureFormat::ASTC8x8UnormSrgb:
        case TextureFormat::ASTC10x5Unorm:
        case TextureFormat::ASTC10x5UnormSrgb:
        case TextureFormat::ASTC10x6Unorm:
        case TextureFormat::ASTC10x6UnormSrgb:
        case TextureFormat::ASTC10x8Unorm:
        case TextureFormat::ASTC10x8UnormSrgb:
        case TextureFormat::ASTC10x10Unorm:
        case TextureFormat::ASTC10x10UnormSrgb:
        case TextureFormat::ASTC12x10Unorm:
        case TextureFormat::ASTC12x10UnormSrgb:
        case TextureFormat::ASTC12x12Unorm:
        case TextureFormat::ASTC12x12UnormSrgb:
        case TextureFormat::R16Unorm:
        case TextureFormat::RG16Unorm:
        case TextureFormat::RGBA16Unorm:
        case TextureFormat::R16Snorm:
        case TextureFormat::RG16Snorm:
        case TextureFormat::RGBA16Snorm:
        case TextureFormat::R8BG8Biplanar420Unorm:
        case TextureFormat::R10X6BG10X6Biplanar420Unorm:
        case TextureFormat::R8BG8A8Triplanar420Unorm:
        case TextureFormat::R8BG8Biplanar422Unorm:
        case TextureFormat::R8BG8Biplanar444Unorm:
        case TextureFormat::R10X6BG10X6Biplanar422Unorm:
        case TextureFormat::R10X6BG10X6Biplanar444Unorm:
        case TextureFormat::External:
            break;
    }
    return false;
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
