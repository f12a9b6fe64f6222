// The queue's copies for browsers: a rectangle of a texture or an external
// texture drawn into a rectangle of a destination texture while it is
// flipped, premultiplied or unpremultiplied, cleared to opaque alpha,
// converted between colour spaces (transfer functions and a gamut matrix)
// and decoded for sRGB destinations. Each copy records a render pass in a
// command buffer of its own and submits it at once.
#ifndef VELT_NATIVE_COPYTEXTUREFORBROWSERHELPER_H_
#define VELT_NATIVE_COPYTEXTUREFORBROWSERHELPER_H_

#include <array>
#include <cstdint>
#include <variant>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class ExternalTextureBase;
class RenderPipelineBase;
class ShaderModuleBase;
class TextureViewBase;

// The bits of the shader's steps_mask.
enum CopyForBrowserStep : uint32_t {
    kUnpremultiplyStep = 0x01,
    kDecodeToLinearStep = 0x02,
    kConvertToDstGamutStep = 0x04,
    kEncodeToGammaStep = 0x08,
    kPremultiplyStep = 0x10,
    kDecodeForSrgbDstFormat = 0x20,
    kClearSrcAlphaToOne = 0x40,
};

// The shader's uniform block (176 bytes, little-endian).
struct CopyForBrowserUniforms {
    struct GammaTransferParams {
        // G, A, B, C, D, E, F, then padding.
        float values[7];
        uint32_t padding;
    };
    float scale[2];
    float offset[2];
    uint32_t stepsMask;
    uint32_t padding0[3];
    // Three columns, each three values and a zero word.
    float conversionMatrix[12];
    GammaTransferParams gammaDecodingParams;
    GammaTransferParams gammaEncodingParams;
    GammaTransferParams gammaDecodingForDstSrgbParams;
};
static_assert(sizeof(CopyForBrowserUniforms) == 176);

// The WGSL text with the entry points "vs_main", "copyTexture" and
// "copyExternalTexture".
const char* GetCopyForBrowserShader();

// The uniform block of a copy of `copySize` from `sourceOrigin` of a source
// of `sourceSize` into `destinationFormat` with `options`.
CopyForBrowserUniforms MakeCopyForBrowserUniforms(const Origin3D& sourceOrigin,
                                                  const Extent3D& sourceSize,
                                                  const Extent3D& copySize,
                                                  wgpu::TextureFormat destinationFormat,
                                                  const CopyTextureForBrowserOptions& options);

// The validation of the queue's two calls; each error is a validation error
// with the failing rule's message.
MaybeError ValidateCopyTextureForBrowser(DeviceBase* device,
                                         const TexelCopyTextureInfo& source,
                                         const TexelCopyTextureInfo& destination,
                                         const Extent3D& copySize,
                                         const CopyTextureForBrowserOptions& options);
MaybeError ValidateCopyExternalTextureForBrowser(DeviceBase* device,
                                                 const ImageCopyExternalTexture& source,
                                                 const TexelCopyTextureInfo& destination,
                                                 const Extent3D& copySize,
                                                 const CopyTextureForBrowserOptions& options);
MaybeError ValidateCopyForBrowserDestination(DeviceBase* device,
                                             const TexelCopyTextureInfo& destination,
                                             const Extent3D& copySize,
                                             const CopyTextureForBrowserOptions& options);
MaybeError ValidateCopyForBrowserOptions(const CopyTextureForBrowserOptions& options);

// The copies: an empty copy records nothing; otherwise one command buffer is
// recorded and submitted. A creation or Finish error is returned and nothing
// is submitted. The caller holds the device lock and validated the call
// (or validation is off).
MaybeError DoCopyTextureForBrowser(DeviceBase* device,
                                   const TexelCopyTextureInfo& source,
                                   const TexelCopyTextureInfo& destination,
                                   const Extent3D& copySize,
                                   const CopyTextureForBrowserOptions& options);
MaybeError DoCopyExternalTextureForBrowser(DeviceBase* device,
                                           const ImageCopyExternalTexture& source,
                                           const TexelCopyTextureInfo& destination,
                                           const Extent3D& copySize,
                                           const CopyTextureForBrowserOptions& options);

// The region the texture coordinates are normalised by: the source origin,
// and the size of what the sampled source holds (the copied mip level of a
// texture, the natural size of an external texture).
struct CopyForBrowserSourceDescription {
    Origin3D origin;
    Extent3D size;
};

// The shared work of both copies: the uniforms, a sampler and the bind group
// of `pipeline` with `source` at binding 2, then one render pass drawing the
// destination rectangle, finished and submitted. An empty copy records
// nothing; a creation or Finish error is returned and nothing is submitted.
MaybeError EncodeAndSubmitCopyForBrowser(
    DeviceBase* device,
    const CopyForBrowserSourceDescription& sourceDescription,
    const std::variant<Ref<TextureViewBase>, Ref<ExternalTextureBase>>& source,
    const TexelCopyTextureInfo& destination,
    const Extent3D& copySize,
    const CopyTextureForBrowserOptions& options,
    RenderPipelineBase* pipeline);

// A pipeline of the copy shader's `fragmentEntryPoint` drawing into `format`
// with the layout derived from the shader; the creation's error is returned.
ResultOrError<Ref<RenderPipelineBase>> CreateCopyForBrowserPipeline(DeviceBase* device,
                                                                    wgpu::TextureFormat format,
                                                                    ShaderModuleBase* module,
                                                                    const char* fragmentEntryPoint);

// The pipelines drawing into `format`, made and stored in the device's
// internal pipelines on first use.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateCopyTextureForBrowserPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format);
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateCopyExternalTextureForBrowserPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format);

}  // namespace velt::native

#endif  // VELT_NATIVE_COPYTEXTUREFORBROWSERHELPER_H_
