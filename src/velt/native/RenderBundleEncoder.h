// Render bundle encoders: the render encoder that records a bundle against a
// declared attachment layout, with an encoding context of its own, and the
// validation of its descriptor and of the attachment formats it declares.
#ifndef VELT_NATIVE_RENDERBUNDLEENCODER_H_
#define VELT_NATIVE_RENDERBUNDLEENCODER_H_

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/EncodingContext.h"
#include "velt/native/ErrorData.h"
#include "velt/native/RenderEncoderBase.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class RenderBundleBase;

// A valid enum value, a format the device supports, and a renderable colour
// format ("Texture format %s is not color renderable.").
MaybeError ValidateColorAttachmentFormat(const DeviceBase* device, wgpu::TextureFormat format);
// The same two checks, then a renderable format with depth or stencil.
MaybeError ValidateDepthStencilAttachmentFormat(const DeviceBase* device,
                                                wgpu::TextureFormat format);

// In order: the sample count (1 or 4), the colour format count against
// maxColorAttachments, each defined colour format, their bytes per sample,
// then the depth-stencil format, and at least one attachment in all.
// Undefined colour formats are empty slots.
MaybeError ValidateRenderBundleEncoderDescriptor(const DeviceBase* device,
                                                 const RenderBundleEncoderDescriptor* descriptor);

class RenderBundleEncoder final : public RenderEncoderBase {
  public:
    // `descriptor` was validated (or validation is skipped); links the
    // encoder into the device's list.
    static Ref<RenderBundleEncoder> Create(DeviceBase* device,
                                           const RenderBundleEncoderDescriptor* descriptor);
    // An error encoder: every call fails with "Recording in an error %s.".
    static Ref<RenderBundleEncoder> MakeError(DeviceBase* device, StringView label);

    ObjectType GetType() const override;

    // Never null: a failure is reported to the device and gives an error
    // bundle that carries this encoder's label. `descriptor` may be null.
    RenderBundleBase* APIFinish(const RenderBundleDescriptor* descriptor);
    // The encoding context's Finish, the device alive, then (with
    // validation) ValidateFinish, then the bundle.
    ResultOrError<Ref<RenderBundleBase>> Finish(const RenderBundleDescriptor* descriptor);

    // The bundle's constructor takes the stream, once.
    CommandIterator AcquireCommands();

  private:
    RenderBundleEncoder(DeviceBase* device, const RenderBundleEncoderDescriptor* descriptor);
    RenderBundleEncoder(DeviceBase* device, ErrorTag tag, StringView label);
    ~RenderBundleEncoder() override;

    void DestroyImpl() override;
    // The encoder valid, debug groups balanced and no conflicting uses of a
    // subresource inside the bundle.
    MaybeError ValidateFinish(const RenderPassResourceUsage& usage);

    EncodingContext mBundleEncodingContext;
};

inline WGPURenderBundleEncoder ToAPI(RenderBundleEncoder* encoder) {
    return reinterpret_cast<WGPURenderBundleEncoder>(encoder);
}
inline RenderBundleEncoder* FromAPI(WGPURenderBundleEncoder encoder) {
    return reinterpret_cast<RenderBundleEncoder*>(encoder);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERBUNDLEENCODER_H_
