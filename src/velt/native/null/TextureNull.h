// The null backend's textures: the frontend texture with host bytes behind
// it, allocated on the first copy that needs them.
#ifndef VELT_NATIVE_NULL_TEXTURENULL_H_
#define VELT_NATIVE_NULL_TEXTURENULL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/Aspect.h"
#include "velt/native/Texture.h"

namespace velt::native::null {

class Device;

class Texture final : public TextureBase {
  public:
    // Linked into the device's list; cannot fail. Also the road of the swap
    // chain's textures, whose descriptors the frontend builds itself.
    static Ref<Texture> Create(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor);

    // One subresource's bytes (a mip level's array layer, or its depth slice
    // for a 3D texture, of one aspect): rows of whole texel blocks, packed
    // without gaps. `aspect` is a single aspect of the format.
    struct Subresource {
        uint8_t* data = nullptr;
        uint64_t bytesPerRow = 0;
        uint64_t rowsPerImage = 0;
    };
    // Allocates the storage, zeroed, on first use. Null data when the
    // storage does not fit in the device's memory budget; the texture then
    // keeps no contents and copies through it move nothing.
    Subresource GetSubresource(uint32_t mipLevel, uint32_t layer, Aspect aspect);
    // As GetSubresource, but never allocates: null data while the texture
    // has no storage (its contents then read as zeros).
    Subresource PeekSubresource(uint32_t mipLevel, uint32_t layer, Aspect aspect) const;

  private:
    Texture(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor);
    ~Texture() override;

    // Returns the storage's bytes to the device's budget.
    void DestroyImpl() override;

    // The offset of (aspect, mip level, layer 0) and its strides.
    struct MipLayout {
        uint64_t offset = 0;
        uint64_t bytesPerRow = 0;
        uint64_t rowsPerImage = 0;
        uint32_t layers = 0;
    };
    const MipLayout* FindMip(uint32_t mipLevel, uint32_t layer, Aspect aspect) const;

    std::vector<MipLayout> mMips;  // by aspect index, then mip level
    uint64_t mStorageSize = 0;
    std::unique_ptr<uint8_t[]> mStorage;
    bool mAllocationFailed = false;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_TEXTURENULL_H_
