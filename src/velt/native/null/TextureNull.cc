// The null device's textures and views, and the host storage of textures.
#include "velt/native/null/TextureNull.h"

#include <new>

#include "velt/native/Format.h"
#include "velt/native/TextureView.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

Ref<Texture> Texture::Create(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor) {
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor));
    texture->TrackInDevice();
    return texture;
}

Texture::Texture(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor)
    : TextureBase(device, descriptor) {
    // Only the layout is worked out here: most textures never take part in a
    // copy, and those that do get their bytes on first use.
    const Format& format = GetFormat();
    const uint32_t mipCount = GetNumMipLevels();
    mMips.resize(size_t{kMaxAspects} * mipCount);
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const Aspect aspect = static_cast<Aspect>(1u << bit);
        if (!HasAspect(format.aspects, aspect)) {
            continue;
        }
        const TexelBlockInfo& block = format.GetAspectInfo(aspect).block;
        if (block.width == 0 || block.height == 0) {
            continue;
        }
        for (uint32_t mip = 0; mip < mipCount; ++mip) {
            const Extent3D size = GetMipLevelPhysicalSize(mip, aspect);
            MipLayout& layout = mMips[size_t{GetAspectIndex(aspect)} * mipCount + mip];
            layout.offset = mStorageSize;
            layout.bytesPerRow = uint64_t{size.width / block.width} * block.byteSize;
            layout.rowsPerImage = size.height / block.height;
            layout.layers = GetDimension() == wgpu::TextureDimension::e3D ? size.depthOrArrayLayers
                                                                          : GetArrayLayers();
            // Saturates: a size past what the budget allows is never allocated.
            uint64_t image = 0;
            uint64_t bytes = 0;
            if (__builtin_mul_overflow(layout.bytesPerRow, layout.rowsPerImage, &image) ||
                __builtin_mul_overflow(image, uint64_t{layout.layers}, &bytes) ||
                __builtin_add_overflow(mStorageSize, bytes, &mStorageSize)) {
                mStorageSize = UINT64_MAX;
            }
        }
    }
}

Texture::~Texture() = default;

void Texture::DestroyImpl() {
    TextureBase::DestroyImpl();
    if (mStorage != nullptr) {
        static_cast<Device*>(GetDevice())->ReleaseMemoryUsage(mStorageSize);
        mStorage.reset();
    }
}

const Texture::MipLayout* Texture::FindMip(uint32_t mipLevel, uint32_t layer, Aspect aspect) const {
    if (mipLevel >= GetNumMipLevels()) {
        return nullptr;
    }
    const MipLayout& layout = mMips[size_t{GetAspectIndex(aspect)} * GetNumMipLevels() + mipLevel];
    if (layer >= layout.layers) {
        return nullptr;
    }
    return &layout;
}

Texture::Subresource Texture::PeekSubresource(uint32_t mipLevel,
                                              uint32_t layer,
                                              Aspect aspect) const {
    const MipLayout* layout = FindMip(mipLevel, layer, aspect);
    if (layout == nullptr || mStorage == nullptr) {
        return {};
    }
    const uint64_t imageSize = layout->bytesPerRow * layout->rowsPerImage;
    return {mStorage.get() + layout->offset + imageSize * layer, layout->bytesPerRow,
            layout->rowsPerImage};
}

Texture::Subresource Texture::GetSubresource(uint32_t mipLevel, uint32_t layer, Aspect aspect) {
    if (mStorage == nullptr && !mAllocationFailed && !IsDestroyed()) {
        Device* device = static_cast<Device*>(GetDevice());
        // Texture bytes share the budget of buffer bytes, so a huge texture
        // cannot take the host's memory.
        if (device->IncrementMemoryUsage(mStorageSize).IsError()) {
            mAllocationFailed = true;
        } else {
            mStorage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(mStorageSize)]());
            if (mStorage == nullptr) {
                device->ReleaseMemoryUsage(mStorageSize);
                mAllocationFailed = true;
            }
        }
    }
    return PeekSubresource(mipLevel, layer, aspect);
}

ResultOrError<Ref<TextureBase>> Device::CreateTextureImpl(
    const Unpacked<TextureDescriptor>& descriptor) {
    return Ref<TextureBase>(Texture::Create(this, descriptor));
}

ResultOrError<Ref<TextureViewBase>> Device::CreateTextureViewImpl(
    TextureBase* texture,
    const Unpacked<TextureViewDescriptor>& descriptor) {
    // Null views need nothing beyond the frontend object.
    return TextureViewBase::Create(texture, descriptor);
}

}  // namespace velt::native::null
