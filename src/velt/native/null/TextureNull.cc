// The null device's textures and views, and the host storage of textures.
#include "velt/native/null/TextureNull.h"

#include <cstdlib>
#include <utility>

#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/TextureView.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

ResultOrError<Ref<Texture>> Texture::Create(DeviceBase* device,
                                            const Unpacked<TextureDescriptor>& descriptor) {
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor));
    // Before the texture joins the device's list: a texture that failed is
    // released here and never seen.
    VELT_TRY(texture->AllocateStorage());
    texture->TrackInDevice();
    return texture;
}

Texture::Texture(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor)
    : TextureBase(device, descriptor) {
    // The layout of the storage; AllocateStorage makes it.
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

Texture::~Texture() {
    // A texture that failed its allocation is never destroyed through the
    // device; give back what it charged.
    if (mCharged) {
        static_cast<Device*>(GetDevice())->ReleaseMemoryUsage(mStorageSize);
    }
}

MaybeError Texture::AllocateStorage() {
    Device* device = static_cast<Device*>(GetDevice());
    // Texture bytes share the budget of buffer bytes, so a huge texture
    // cannot take the host's memory: the budget fails a saturated size.
    VELT_TRY(device->IncrementMemoryUsage(mStorageSize));
    mCharged = true;
    if (mStorageSize == 0) {
        return {};
    }
    // calloc rather than a zeroing new: large blocks come from the system
    // already zeroed, so untouched pages cost nothing.
    mStorage.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(mStorageSize), 1)));
    if (mStorage == nullptr) {
        return VELT_OUT_OF_MEMORY_ERROR("Out of memory.");
    }
    return {};
}

void Texture::DestroyImpl() {
    TextureBase::DestroyImpl();
    mStorage.reset();
    if (mCharged) {
        static_cast<Device*>(GetDevice())->ReleaseMemoryUsage(mStorageSize);
        mCharged = false;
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

Texture::Subresource Texture::GetSubresource(uint32_t mipLevel,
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

ResultOrError<Ref<TextureBase>> Device::CreateTextureImpl(
    const Unpacked<TextureDescriptor>& descriptor) {
    Ref<Texture> texture;
    VELT_TRY_ASSIGN(texture, Texture::Create(this, descriptor));
    return Ref<TextureBase>(std::move(texture));
}

ResultOrError<Ref<TextureViewBase>> Device::CreateTextureViewImpl(
    TextureBase* texture,
    const Unpacked<TextureViewDescriptor>& descriptor) {
    // Null views need nothing beyond the frontend object.
    return TextureViewBase::Create(texture, descriptor);
}

}  // namespace velt::native::null
