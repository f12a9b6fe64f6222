// The null backend's textures: the frontend texture with no storage behind it.
#ifndef VELT_NATIVE_NULL_TEXTURENULL_H_
#define VELT_NATIVE_NULL_TEXTURENULL_H_

#include "velt/foundation/Ref.h"
#include "velt/native/Texture.h"

namespace velt::native::null {

class Device;

class Texture final : public TextureBase {
  public:
    // Linked into the device's list; cannot fail. Also the road of the swap
    // chain's textures, whose descriptors the frontend builds itself.
    static Ref<Texture> Create(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor);

  private:
    using TextureBase::TextureBase;
    ~Texture() override;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_TEXTURENULL_H_
