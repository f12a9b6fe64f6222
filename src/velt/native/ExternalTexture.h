// The object behind WGPUExternalTexture: video-like content in one or two
// planes, cropped, rotated, mirrored and colour-converted, presented as one
// sampleable texture. It holds the plane views and a 272-byte uniform buffer
// of the parameters that the rewritten shaders read.
#ifndef VELT_NATIVE_EXTERNALTEXTURE_H_
#define VELT_NATIVE_EXTERNALTEXTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BufferBase;
class DeviceBase;
class TextureViewBase;

// The size of the parameter block; it follows the WGSL uniform structure
// ExternalTextureParams that the external-texture shader rewrite declares.
inline constexpr size_t kExternalTextureParamsSize = 272;

enum class ExternalTextureState : uint32_t {
    Active = 0,
    Expired = 1,
    Destroyed = 2,
};

// The parameter block of `descriptor`, whose plane views are valid; the
// bytes are little-endian and laid out with WGSL uniform alignment.
std::array<uint8_t, kExternalTextureParamsSize> ComputeExternalTextureParams(
    const ExternalTextureDescriptor* descriptor);

// The descriptor rules, stopping at the first failure.
MaybeError ValidateExternalTextureDescriptor(const DeviceBase* device,
                                             const ExternalTextureDescriptor* descriptor);

class ExternalTextureBase : public ApiObjectBase {
  public:
    // Creates, links and initialises an Active external texture; on an error
    // nothing is left behind.
    static ResultOrError<Ref<ExternalTextureBase>> Create(
        DeviceBase* device,
        const ExternalTextureDescriptor* descriptor);
    // Destroyed, without views or buffer.
    static Ref<ExternalTextureBase> MakeError(DeviceBase* device,
                                              StringView label = kNullStringView);
    // The parameter buffer for a plain view bound where a layout expects an
    // external texture: one plane, no crop, no conversion.
    static ResultOrError<Ref<BufferBase>> MakeParamsBufferForTextureView(DeviceBase* device,
                                                                         TextureViewBase* view);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // Plane 0, plane 1 (or the device's placeholder view), and null.
    const std::array<Ref<TextureViewBase>, 3>& GetTextureViews() const { return mTextureViews; }
    BufferBase* GetParamsBuffer() const { return mParamsBuffer.Get(); }
    ExternalTextureState GetState() const { return mState; }

    // Submits and copies may use only an active external texture whose
    // planes may be used now.
    MaybeError ValidateCanUseInSubmitNow() const;

    // API methods, under the device lock.
    void APIExpire();
    void APIRefresh();

  protected:
    ~ExternalTextureBase() override;

    // Marks the texture destroyed; views and buffer stay referenced until
    // the object goes.
    void DestroyImpl() override;

  private:
    ExternalTextureBase(DeviceBase* device, const ExternalTextureDescriptor* descriptor);
    ExternalTextureBase(DeviceBase* device, StringView label, ErrorTag tag);

    MaybeError Initialize(DeviceBase* device, const ExternalTextureDescriptor* descriptor);
    MaybeError ValidateExpire() const;
    MaybeError ValidateRefresh() const;

    Ref<BufferBase> mParamsBuffer;
    std::array<Ref<TextureViewBase>, 3> mTextureViews;
    ExternalTextureState mState = ExternalTextureState::Active;
};

inline WGPUExternalTexture ToAPI(ExternalTextureBase* texture) {
    return reinterpret_cast<WGPUExternalTexture>(texture);
}
inline ExternalTextureBase* FromAPI(WGPUExternalTexture texture) {
    return reinterpret_cast<ExternalTextureBase*>(texture);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_EXTERNALTEXTURE_H_
