// The buffer-to-texture blit: for each destination layer (or 3D slice) a
// render pass draws one triangle over the copied rectangle, and its fragment
// shader, generated per destination format, reads the texel's bytes from the
// source buffer through a read-only storage binding and decodes them. The
// entry BlitBufferToTexture is declared with the other blits in CopyBlits.h.
#ifndef VELT_NATIVE_BLITBUFFERTOTEXTURE_H_
#define VELT_NATIVE_BLITBUFFERTOTEXTURE_H_

#include <cstdint>
#include <string>

#include "velt/foundation/Ref.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class RenderPipelineBase;

// The fragment shader's uniform block (little-endian u32s).
struct BufferToTextureBlitParams {
    // The layer's first texel inside the bound range.
    uint32_t srcOffset;
    uint32_t bytesPerRow;
    uint32_t dstOrigin[2];
};
static_assert(sizeof(BufferToTextureBlitParams) == 16);

// The WGSL text of the blit into `format`; empty for a format not of
// IsFormatSupportedByBufferToTextureBlit.
std::string GenerateBlitBufferToTextureShader(wgpu::TextureFormat format);

// The render pipeline (label "blit_buffer_to_texture") drawing into
// `format`, made and stored in the device's internal pipelines on first use.
// Creation errors are returned unchanged.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateBlitBufferToTexturePipeline(
    DeviceBase* device,
    wgpu::TextureFormat format);

}  // namespace velt::native

#endif  // VELT_NATIVE_BLITBUFFERTOTEXTURE_H_
