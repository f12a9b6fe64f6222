// The null device's texture and view creation hooks.
#include "velt/native/null/TextureNull.h"

#include "velt/native/TextureView.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

Ref<Texture> Texture::Create(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor) {
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor));
    texture->TrackInDevice();
    return texture;
}

Texture::~Texture() = default;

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
