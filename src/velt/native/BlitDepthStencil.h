// The depth and stencil blits: copies into a depth or stencil aspect, and
// depth copies into a non-zero subresource, done by drawing. Buffer data
// first goes into a temporary colour texture (RG8Uint for Depth16Unorm,
// R8Uint for stencil) by an ordinary copy; a draw then writes frag_depth from
// each texel pair, or nine draws per layer build each stencil value bit by
// bit with stencil-reference replace operations. The buffer entries
// (BlitBufferToDepth, BlitBufferToStencil, their staging forms) and
// BlitDepthToDepth are declared with the other blits in CopyBlits.h.
#ifndef VELT_NATIVE_BLITDEPTHSTENCIL_H_
#define VELT_NATIVE_BLITDEPTHSTENCIL_H_

#include <array>
#include <string>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BindGroupLayoutBase;
class CommandEncoder;
class DeviceBase;
class RenderPipelineBase;
class TextureBase;
struct TextureCopy;

// The stencil blit's pipelines for one destination format and source view
// dimension: `clear` writes 0 with reference 0, and setBit[i] writes bit i
// (write mask 1 << i) where the source has it.
struct StencilBlitPipelines {
    StencilBlitPipelines();
    StencilBlitPipelines(const StencilBlitPipelines&);
    StencilBlitPipelines& operator=(const StencilBlitPipelines&);
    ~StencilBlitPipelines();

    Ref<RenderPipelineBase> clear;
    std::array<Ref<RenderPipelineBase>, 8> setBit;
};

// The WGSL texts. The stencil shader reads its source as texture_2d<u32>
// for a 2D `sourceViewDimension`, as texture_2d_array<u32> otherwise.
const char* GetDepthBlitShader();
std::string GenerateStencilBlitShader(wgpu::TextureViewDimension sourceViewDimension);
const char* GetDepthToDepthBlitShader();

// The pipelines, made and stored in the device's internal pipelines on first
// use; a creation error is returned and nothing is stored. The stencil
// pipelines share `layout`, and are made clear pipeline first, then bits 0
// to 7.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateDepthBlitPipeline(DeviceBase* device);
ResultOrError<StencilBlitPipelines> GetOrCreateStencilBlitPipelines(
    DeviceBase* device,
    wgpu::TextureFormat format,
    wgpu::TextureViewDimension sourceViewDimension,
    const Ref<BindGroupLayoutBase>& layout);
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateDepthToDepthBlitPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format);

// The draws from a temporary texture holding the copy's texels at origin 0
// (RG8Uint byte pairs of Depth16Unorm values, or R8Uint stencil values), one
// layer per destination layer, into `destination`. They record into
// `encoder` under its internal usage mode; the caller holds the device lock.
MaybeError BlitTextureToDepth(DeviceBase* device,
                              CommandEncoder* encoder,
                              TextureBase* source,
                              const TextureCopy& destination,
                              const Extent3D& copySize);
MaybeError BlitTextureToStencil(DeviceBase* device,
                                CommandEncoder* encoder,
                                TextureBase* source,
                                const TextureCopy& destination,
                                const Extent3D& copySize);

}  // namespace velt::native

#endif  // VELT_NATIVE_BLITDEPTHSTENCIL_H_
