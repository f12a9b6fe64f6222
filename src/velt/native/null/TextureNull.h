// The null backend's textures: the frontend texture with host bytes behind
// it, charged to the device's memory budget when the texture is made.
#ifndef VELT_NATIVE_NULL_TEXTURENULL_H_
#define VELT_NATIVE_NULL_TEXTURENULL_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/Aspect.h"
#include "velt/native/Texture.h"

namespace velt::native::null {

class Device;

class Texture final : public TextureBase {
  public:
    // Linked into the device's list. The storage of every subresource is
    // charged to the device's budget and allocated, zeroed, here: a texture
    // whose bytes do not fit fails with the OutOfMemory error "Out of
    // memory." (budget and host alike), as buffers do, so that no later write
    // or copy can find it without storage. Also the road of the swap chain's
    // textures, whose descriptors the frontend builds itself.
    static ResultOrError<Ref<Texture>> Create(DeviceBase* device,
                                              const Unpacked<TextureDescriptor>& descriptor);

    // One subresource's bytes (a mip level's array layer, or its depth slice
    // for a 3D texture, of one aspect): rows of whole texel blocks, packed
    // without gaps. `aspect` is a single aspect of the format.
    struct Subresource {
        uint8_t* data = nullptr;
        uint64_t bytesPerRow = 0;
        uint64_t rowsPerImage = 0;
    };
    // Null data for a subresource the texture does not have, for an aspect
    // without texel blocks, and once the texture is destroyed (its contents
    // can no longer be read, so writes queued before then have nowhere to
    // go).
    Subresource GetSubresource(uint32_t mipLevel, uint32_t layer, Aspect aspect) const;

  private:
    Texture(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor);
    ~Texture() override;

    // Charges the budget and allocates the storage.
    MaybeError AllocateStorage();
    // Frees the storage and returns its bytes to the device's budget.
    void DestroyImpl() override;

    struct FreeStorage {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };

    // The offset of (aspect, mip level, layer 0) and its strides.
    struct MipLayout {
        uint64_t offset = 0;
        uint64_t bytesPerRow = 0;
        uint64_t rowsPerImage = 0;
        uint32_t layers = 0;
    };
    const MipLayout* FindMip(uint32_t mipLevel, uint32_t layer, Aspect aspect) const;

    std::vector<MipLayout> mMips;  // by aspect index, then mip level
    // Saturates at UINT64_MAX, which no budget admits.
    uint64_t mStorageSize = 0;
    std::unique_ptr<uint8_t, FreeStorage> mStorage;
    // The budget holds mStorageSize bytes for this texture.
    bool mCharged = false;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_TEXTURENULL_H_
