// Render bundle encoders: the validation of their descriptors and of the
// attachment formats they declare.
#ifndef VELT_NATIVE_RENDERBUNDLEENCODER_H_
#define VELT_NATIVE_RENDERBUNDLEENCODER_H_

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;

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

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERBUNDLEENCODER_H_
