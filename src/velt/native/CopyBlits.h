// The copies that the command encoder hands to helper pipelines instead of
// recording them: which formats and copies each blit accepts, and the blits
// themselves. The copy commands decide by the device's toggles (see
// CopyCommands.cc); the texture and buffer usage computations read the
// format predicates to give the blits' resources their internal usages.
#ifndef VELT_NATIVE_COPYBLITS_H_
#define VELT_NATIVE_COPYBLITS_H_

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BufferBase;
class CommandEncoder;
class DeviceBase;
struct BufferCopy;
struct TextureCopy;

// The colour formats the buffer-to-texture blit can draw into.
bool IsFormatSupportedByBufferToTextureBlit(wgpu::TextureFormat format);
// The formats the texture-to-buffer compute blit can read.
bool IsFormatSupportedByTextureToBufferBlit(wgpu::TextureFormat format);
// Whether the buffer-to-texture blit takes this copy: a source buffer it can
// bind as storage, a supported format, not 1D, the colour aspect and no
// empty dimension.
bool CanBlitBufferToTexture(const BufferBase* source,
                            const TextureCopy& destination,
                            const Extent3D& copySize);

// The blits. Each records its passes into `encoder` under the encoder's
// internal usage mode; the caller holds the device lock and has validated
// the copy. `layout` has its defaults applied, except for
// BlitTextureToBuffer, whose destination keeps the strides the caller gave.
//
// BlitTextureToBuffer (BlitTextureToBuffer.cc), BlitBufferToTexture
// (BlitBufferToTexture.cc), the depth and stencil blits and BlitDepthToDepth
// (BlitDepthStencil.cc).
MaybeError BlitBufferToDepth(DeviceBase* device,
                             CommandEncoder* encoder,
                             BufferBase* source,
                             const TexelCopyBufferLayout& layout,
                             const TextureCopy& destination,
                             const Extent3D& copySize);
MaybeError BlitBufferToStencil(DeviceBase* device,
                               CommandEncoder* encoder,
                               BufferBase* source,
                               const TexelCopyBufferLayout& layout,
                               const TextureCopy& destination,
                               const Extent3D& copySize);
MaybeError BlitBufferToTexture(DeviceBase* device,
                               CommandEncoder* encoder,
                               BufferBase* source,
                               const TexelCopyBufferLayout& layout,
                               const TextureCopy& destination,
                               const Extent3D& copySize);
MaybeError BlitTextureToBuffer(DeviceBase* device,
                               CommandEncoder* encoder,
                               const TextureCopy& source,
                               const BufferCopy& destination,
                               const Extent3D& copySize);
// The staging uploads of the queue's texture writes into a depth or stencil
// aspect; they record and submit a command buffer of their own.
MaybeError BlitStagingBufferToDepth(DeviceBase* device,
                                    BufferBase* staging,
                                    const TexelCopyBufferLayout& layout,
                                    const TextureCopy& destination,
                                    const Extent3D& copySize);
MaybeError BlitStagingBufferToStencil(DeviceBase* device,
                                      BufferBase* staging,
                                      const TexelCopyBufferLayout& layout,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize);
MaybeError BlitDepthToDepth(DeviceBase* device,
                            CommandEncoder* encoder,
                            const TextureCopy& source,
                            const TextureCopy& destination,
                            const Extent3D& copySize);

}  // namespace velt::native

#endif  // VELT_NATIVE_COPYBLITS_H_
