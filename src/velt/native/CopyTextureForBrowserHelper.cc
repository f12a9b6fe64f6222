// The queue's copies for browsers: their validation, their shader and
// pipelines, and the render pass each copy submits.
#include "velt/native/CopyTextureForBrowserHelper.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <variant>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Buffer.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/Queue.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Sampler.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

// Both fragment entry points share vs_main and transform and differ just in how they read binding
// 2. The steps in transform run in the order written there, whatever order the mask was built in.
// Uniforms is filled from CopyForBrowserUniforms as raw bytes, so the two layouts must agree: here
// steps_mask sits at byte 16, the matrix starts at byte 32 with 16 bytes per column, and the three
// parameter blocks follow from byte 80, for 176 bytes in total. The step bits must agree with the
// C++ constants of the same names too.
constexpr char kCopyForBrowserWgsl[] = R"(
struct GammaTransferParamsInternal {
    G : f32,
    A : f32,
    B : f32,
    C : f32,
    D : f32,
    E : f32,
    F : f32,
    padding : u32,
}

struct Uniforms {
    scale : vec2f,
    offset : vec2f,
    steps_mask : u32,
    conversion_matrix : mat3x3f,
    gamma_decoding_params : GammaTransferParamsInternal,
    gamma_encoding_params : GammaTransferParamsInternal,
    gamma_decoding_for_dst_srgb_params : GammaTransferParamsInternal,
}

@group(0) @binding(0) var<uniform> uniforms : Uniforms;
@group(0) @binding(1) var mySampler : sampler;
// Each fragment entry point uses one of the two; they share the binding.
@group(0) @binding(2) var mySourceTexture : texture_2d<f32>;
@group(0) @binding(2) var mySourceExternalTexture : texture_external;

const kUnpremultiplyStep = 0x01u;
const kDecodeToLinearStep = 0x02u;
const kConvertToDstGamutStep = 0x04u;
const kEncodeToGammaStep = 0x08u;
const kPremultiplyStep = 0x10u;
const kDecodeForSrgbDstFormat = 0x20u;
const kClearSrcAlphaToOne = 0x40u;

struct VertexOutputs {
    @location(0) texcoords : vec2f,
    @builtin(position) position : vec4f,
}

// One triangle over the whole viewport, where the texture coordinates run
// from 0 to 1, mapped into the source rectangle by scale and offset.
@vertex
fn vs_main(@builtin(vertex_index) vertex_index : u32) -> VertexOutputs {
    const texcoord = array(vec2f(-0.5, 0.0), vec2f(1.5, 0.0), vec2f(0.5, 2.0));
    var output : VertexOutputs;
    output.position = vec4f(texcoord[vertex_index] * 2.0 - vec2f(1.0, 1.0), 0.0, 1.0);
    output.texcoords = texcoord[vertex_index] * uniforms.scale + uniforms.offset;
    return output;
}

fn gamma_conversion(v : f32, params : GammaTransferParamsInternal) -> f32 {
    let abs_v = abs(v);
    let sign_v = sign(v);
    if (abs_v < params.D) {
        return sign_v * (params.C * abs_v + params.F);
    }
    return sign_v * (pow(params.A * abs_v + params.B, params.G) + params.E);
}

fn gamma_conversion3(rgb : vec3f, params : GammaTransferParamsInternal) -> vec3f {
    return vec3f(gamma_conversion(rgb.r, params), gamma_conversion(rgb.g, params),
                 gamma_conversion(rgb.b, params));
}

fn transform(src_color : vec4f) -> vec4f {
    var color = src_color;
    let mask = uniforms.steps_mask;
    if ((mask & kUnpremultiplyStep) != 0u) {
        if (color.a != 0.0) {
            color = vec4f(color.rgb / color.a, color.a);
        }
    }
    if ((mask & kDecodeToLinearStep) != 0u) {
        color = vec4f(gamma_conversion3(color.rgb, uniforms.gamma_decoding_params), color.a);
    }
    if ((mask & kConvertToDstGamutStep) != 0u) {
        color = vec4f(uniforms.conversion_matrix * color.rgb, color.a);
    }
    if ((mask & kEncodeToGammaStep) != 0u) {
        color = vec4f(gamma_conversion3(color.rgb, uniforms.gamma_encoding_params), color.a);
    }
    if ((mask & kPremultiplyStep) != 0u) {
        color = vec4f(color.rgb * color.a, color.a);
    }
    if ((mask & kDecodeForSrgbDstFormat) != 0u) {
        color = vec4f(gamma_conversion3(color.rgb, uniforms.gamma_decoding_for_dst_srgb_params),
                      color.a);
    }
    if ((mask & kClearSrcAlphaToOne) != 0u) {
        color.a = 1.0;
    }
    return color;
}

// Fragments outside the source rectangle (the triangle's parts beyond the
// viewport's texture coordinates) draw nothing.
@fragment
fn copyTexture(@location(0) texcoord : vec2f) -> @location(0) vec4f {
    let clamped = clamp(texcoord, vec2f(0.0), vec2f(1.0));
    if (!all(clamped == texcoord)) {
        discard;
    }
    // The view holds the copied level alone.
    return transform(textureSampleLevel(mySourceTexture, mySampler, texcoord, 0.0));
}

@fragment
fn copyExternalTexture(@location(0) texcoord : vec2f) -> @location(0) vec4f {
    let clamped = clamp(texcoord, vec2f(0.0), vec2f(1.0));
    if (!all(clamped == texcoord)) {
        discard;
    }
    return transform(textureSampleBaseClampToEdge(mySourceExternalTexture, mySampler, texcoord));
}
)";

// The sRGB transfer function's decoding, as the G, A, B, C, D, E, F of
// gamma_conversion.
constexpr float kSrgbDecoding[7] = {2.4f, 1.0f / 1.055f, 0.055f / 1.055f, 1.0f / 12.92f, 0.04045f,
                                    0.0f, 0.0f};

// These are the two sRGB formats in the destination list of
// ValidateCopyForBrowserDestinationFormat. An sRGB format added to that list has to be added here
// as well, or its colours would be gamma encoded once more when the pass writes them.
bool IsSrgbDestination(wgpu::TextureFormat format) {
    return format == wgpu::TextureFormat::RGBA8UnormSrgb ||
           format == wgpu::TextureFormat::BGRA8UnormSrgb;
}

// Checked before any view or pipeline is made. A format added here must be readable through the
// shader's texture_2d<f32> binding, and its values go into transform as sampled. The sRGB variants
// are absent, so the sampler does not decode gamma behind the back of the step mask.
MaybeError ValidateCopyTextureSourceFormat(wgpu::TextureFormat format) {
    // The formats the copy's shader samples.
    constexpr wgpu::TextureFormat kSourceFormats[] = {
        wgpu::TextureFormat::RGBA8Unorm,
        wgpu::TextureFormat::BGRA8Unorm,
        wgpu::TextureFormat::RGBA16Float,
    };
    // A linear search is enough for so short a list; reaching the end means the format is not
    // supported.
    if (std::find(std::begin(kSourceFormats), std::end(kSourceFormats), format) !=
        std::end(kSourceFormats)) {
        return {};
    }
    return VELT_VALIDATION_ERROR("Source texture format (%s) is not supported.", format);
}

// The shader outputs a vec4f for each of these formats, and channels the format lacks are dropped:
// a copy to R8Unorm keeps red alone. The format accepted here later becomes the key of the
// pipeline cache.
MaybeError ValidateCopyForBrowserDestinationFormat(wgpu::TextureFormat format) {
    // The formats the copy's pipeline renders to.
    constexpr wgpu::TextureFormat kDestinationFormats[] = {
        wgpu::TextureFormat::R8Unorm,        wgpu::TextureFormat::R16Float,
        wgpu::TextureFormat::RG8Unorm,       wgpu::TextureFormat::R32Float,
        wgpu::TextureFormat::RG16Float,      wgpu::TextureFormat::RGBA8Unorm,
        wgpu::TextureFormat::RGBA8UnormSrgb, wgpu::TextureFormat::BGRA8Unorm,
        wgpu::TextureFormat::BGRA8UnormSrgb, wgpu::TextureFormat::RGB10A2Unorm,
        wgpu::TextureFormat::RG32Float,      wgpu::TextureFormat::RGBA16Float,
        wgpu::TextureFormat::RGBA32Float,
    };
    if (std::find(std::begin(kDestinationFormats), std::end(kDestinationFormats), format) !=
        std::end(kDestinationFormats)) {
        return {};
    }
    return VELT_VALIDATION_ERROR("Destination texture format (%s) is not supported.", format);
}

// Has to run before ModeOf is used for a usage check, because ModeOf trusts the flag and does not
// look at the device's features. Both public validation functions call it ahead of their first use
// of the mode.
MaybeError ValidateInternalUsageFeature(const DeviceBase* device,
                                        const CopyTextureForBrowserOptions& options) {
    VELT_INVALID_IF(options.internalUsage && !device->HasFeature(Feature::VeltInternalUsages),
                    "The internalUsage is true while the velt-internal-usages feature is not "
                    "enabled.");
    return {};
}

// The same mode is used for validating texture usages and for making the bind group, so a texture
// accepted through its internal usages is not turned down later for lacking the ordinary ones.
UsageValidationMode ModeOf(const CopyTextureForBrowserOptions& options) {
    return options.internalUsage ? UsageValidationMode::Internal : UsageValidationMode::Default;
}

// Returns a plain pointer and takes no reference, so the texture must be kept alive by whoever
// supplied the info for as long as the result is used.
TextureBase* TextureOfInfo(const TexelCopyTextureInfo& info) {
    return FromAPI(info.texture);
}

// The module is compiled on first use and then kept in the device's pipeline store. One module
// serves both kinds of copy and all destination formats, since it contains both fragment entry
// points.
ResultOrError<Ref<ShaderModuleBase>> GetOrCreateCopyForBrowserShaderModule(DeviceBase* device) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (store->copyForBrowserShaderModule == nullptr) {
        VELT_TRY_ASSIGN(store->copyForBrowserShaderModule,
                        utils::CreateShaderModule(device, kCopyForBrowserWgsl));
    }
    return store->copyForBrowserShaderModule;
}

using CopyForBrowserPipelineMap = absl::flat_hash_map<wgpu::TextureFormat, Ref<RenderPipelineBase>>;

// The key is the destination format alone, so the map has to belong to the given entry point.
// Passing the map of one kind of copy with the entry point of the other would hand back a pipeline
// that expects a different resource at binding 2.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateCopyForBrowserPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format,
    CopyForBrowserPipelineMap* pipelines,
    const char* fragmentEntry) {
    // Comes before the lookup so that a device that is no longer alive gives an error even when
    // the pipeline is already cached.
    VELT_TRY(device->ValidateIsAlive());
    auto found = pipelines->find(format);
    if (found != pipelines->end()) {
        return found->second;
    }
    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, GetOrCreateCopyForBrowserShaderModule(device));
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline,
                    CreateCopyForBrowserPipeline(device, format, module.Get(), fragmentEntry));
    // Reached after creation has succeeded, so a failed attempt leaves no entry and the next copy
    // tries again. The lookup above found nothing for this format, so the insertion does not meet
    // an existing key. The map keeps its own reference beside the one returned.
    pipelines->emplace(format, pipeline);
    return pipeline;
}

}  // namespace

// Hands out the constant's own storage, which lives as long as the program; the caller must not
// free it.
const char* GetCopyForBrowserShader() {
    return kCopyForBrowserWgsl;
}

// Builds a new pipeline on each call; reuse is up to GetOrCreateCopyForBrowserPipeline. The module
// must contain vs_main and the named fragment entry point, because it is used for both stages.
ResultOrError<Ref<RenderPipelineBase>> CreateCopyForBrowserPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format,
    ShaderModuleBase* module,
    const char* fragmentEntryPoint) {
    // The target and fragment structures are locals linked by pointers, so they have to stay in
    // scope until MakeHelperRenderPipeline is called at the end of this function.
    WGPUColorTargetState target = {};
    target.format = static_cast<WGPUTextureFormat>(format);
    // Without blending the shader's result replaces the destination pixel, alpha included, as a
    // copy must. It also lets the 32-bit float formats be targets, which WebGPU does not allow to
    // blend by default.
    target.blend = nullptr;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = {};
    fragment.module = ToAPI(module);
    // WGPU_STRLEN marks the length as that of a null-terminated string, so the entry point name
    // must end in a null character.
    fragment.entryPoint = {fragmentEntryPoint, WGPU_STRLEN};
    fragment.targetCount = 1;
    fragment.targets = &target;

    utils::HelperRenderPipelineDesc desc;
    desc.label = kNullStringView;
    desc.vertexModule = module;
    desc.vertexEntryPoint = {"vs_main", WGPU_STRLEN};
    desc.fragment = &fragment;
    return utils::MakeHelperRenderPipeline(device, desc);
}

// Shared end of both kinds of copy: it fills the uniforms, binds them with the sampler and the
// source, draws one triangle into the destination and submits the commands at once. It does no
// validation of its own, so the arguments must have passed the matching validation function, and
// the pipeline must have been made for the destination's format and for the kind of source held in
// the variant.
MaybeError EncodeAndSubmitCopyForBrowser(
    DeviceBase* device,
    const CopyForBrowserSourceDescription& sourceDescription,
    const std::variant<Ref<TextureViewBase>, Ref<ExternalTextureBase>>& source,
    const TexelCopyTextureInfo& destination,
    const Extent3D& copySize,
    const CopyTextureForBrowserOptions& options,
    RenderPipelineBase* pipeline) {
    // An empty copy is valid and does nothing. Leaving here also keeps MakeCopyForBrowserUniforms
    // from dividing by zero: an external texture with a natural size of 0 by 0 passes validation
    // just with an empty copy.
    if (copySize.width == 0 || copySize.height == 0 || copySize.depthOrArrayLayers == 0) {
        return {};
    }
    TextureBase* destinationTexture = TextureOfInfo(destination);
    Ref<BindGroupLayoutBase> layout;
    // The layout is taken from the pipeline because binding 2 is a sampled texture for one
    // fragment entry point and an external texture for the other, so one fixed layout would not
    // fit both.
    VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));

    const CopyForBrowserUniforms uniforms =
        MakeCopyForBrowserUniforms(sourceDescription.origin, sourceDescription.size, copySize,
                                   destinationTexture->GetFormat().format, options);
    Ref<BufferBase> uniformBuffer;
    // The structure is uploaded whole, padding included, which is why its bytes must follow the
    // layout the shader declares. Each copy gets a buffer of its own, so copies submitted one
    // after the other don't overwrite each other's parameters.
    VELT_TRY_ASSIGN(uniformBuffer,
                    utils::CreateBufferFromData(
                        device, "", wgpu::BufferUsage::CopyDst | wgpu::BufferUsage::Uniform,
                        &uniforms, sizeof(uniforms)));

    SamplerDescriptor samplerDescriptor = {};
    samplerDescriptor.label = kNullStringView;
    samplerDescriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    samplerDescriptor.addressModeV = WGPUAddressMode_ClampToEdge;
    samplerDescriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    // Nearest filtering is exact here, since a copy does not resize: the centre of each
    // destination pixel lands on the centre of one source texel.
    samplerDescriptor.magFilter = WGPUFilterMode_Nearest;
    samplerDescriptor.minFilter = WGPUFilterMode_Nearest;
    samplerDescriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    samplerDescriptor.lodMinClamp = 0.0f;
    samplerDescriptor.lodMaxClamp = 32.0f;
    // Leaving the comparison undefined makes this an ordinary sampler; a comparison sampler would
    // not match the shader's declaration of mySampler.
    samplerDescriptor.compare = WGPUCompareFunction_Undefined;
    samplerDescriptor.maxAnisotropy = 1;
    Ref<SamplerBase> sampler;
    VELT_TRY_ASSIGN(sampler, device->CreateSampler(&samplerDescriptor));

    // The source goes to binding 2 whichever alternative the variant holds, as the shader declares
    // both variables at that index.
    const utils::BindingInitializationRecord sourceBinding =
        std::holds_alternative<Ref<TextureViewBase>>(source)
            ? utils::BindingInitializationRecord(2, std::get<Ref<TextureViewBase>>(source))
            : utils::BindingInitializationRecord(2, std::get<Ref<ExternalTextureBase>>(source));
    Ref<BindGroupBase> bindGroup;
    VELT_TRY_ASSIGN(
        bindGroup,
        utils::MakeBindGroup(device, layout, {{0, uniformBuffer}, {1, sampler}, sourceBinding},
                             ModeOf(options)));

    // Declared outside the condition below because the encoder descriptor keeps a pointer to it
    // until the encoder is created.
    WGPUVeltEncoderInternalUsageDescriptor internalUsage = {};
    internalUsage.chain.sType = WGPUSType_VeltEncoderInternalUsageDescriptor;
    internalUsage.useInternalUsages = 1;
    CommandEncoderDescriptor encoderDescriptor = {};
    encoderDescriptor.label = kNullStringView;
    // Chained just when the option asks for it, so that the encoder follows the same usage rules
    // as the validation and the bind group.
    if (options.internalUsage) {
        encoderDescriptor.nextInChain = &internalUsage.chain;
    }
    Ref<CommandEncoder> encoder = CommandEncoder::Create(device, Unpack(&encoderDescriptor));

    TextureViewDescriptor viewDescriptor = {};
    viewDescriptor.label = kNullStringView;
    // An undefined format makes the view take the texture's own format, the one the pipeline was
    // looked up with; a render pass requires the two to match.
    viewDescriptor.format = WGPUTextureFormat_Undefined;
    viewDescriptor.dimension = WGPUTextureViewDimension_2D;
    viewDescriptor.baseMipLevel = destination.mipLevel;
    viewDescriptor.mipLevelCount = 1;
    // The z origin picks the destination layer. One layer is enough because validation turns down
    // copies deeper than 1.
    viewDescriptor.baseArrayLayer = destination.origin.z;
    viewDescriptor.arrayLayerCount = 1;
    viewDescriptor.aspect = WGPUTextureAspect_All;
    Ref<TextureViewBase> destinationView;
    VELT_TRY_ASSIGN(destinationView,
                    device->CreateTextureView(destinationTexture, &viewDescriptor));

    RenderPassColorAttachment attachment = {};
    attachment.view = ToAPI(destinationView.Get());
    // A slice index is meant for views of 3D textures; for this 2D view WebGPU requires it to stay
    // undefined.
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.resolveTarget = nullptr;
    // Loading keeps the destination's pixels outside the copied rectangle. Clearing would wipe the
    // whole level, so the clear value below has no effect.
    attachment.loadOp = WGPULoadOp_Load;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {0.0, 0.0, 0.0, 1.0};
    RenderPassDescriptor passDescriptor = {};
    passDescriptor.label = kNullStringView;
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &attachment;
    Ref<RenderPassEncoder> pass = encoder->BeginRenderPass(&passDescriptor);
    pass->APISetPipeline(pipeline);
    pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
    // The viewport confines the copy to its rectangle, because the triangle is clipped to it. With
    // origin (8, 4) and a 16 by 16 copy, columns 8 to 23 and rows 4 to 19 are drawn. The
    // triangle's corners, at (-2, -1), (2, -1) and (0, 3) in clip space, reach past the viewport
    // so that it is covered completely.
    pass->APISetViewport(
        static_cast<float>(destination.origin.x), static_cast<float>(destination.origin.y),
        static_cast<float>(copySize.width), static_cast<float>(copySize.height), 0.0f, 1.0f);
    // Three vertices without a vertex buffer: vs_main derives each corner from its vertex index.
    pass->APIDraw(3, 1, 0, 0);
    pass->End();

    Ref<CommandBufferBase> commands;
    // Mistakes made while encoding the pass are reported here, as WebGPU defers encoder errors
    // until the encoder is finished.
    VELT_TRY_ASSIGN(commands, encoder->Finish(nullptr));
    CommandBufferBase* submitted = commands.Get();
    // The result is held back instead of returned at once, so that the command buffer is destroyed
    // after a failed submit too.
    MaybeError result = device->GetQueue()->Submit(1, &submitted);
    // As after any submit, the command buffer is never usable again.
    commands->Destroy();
    return result;
}

// Turns the source rectangle and the options into what the shader reads. The scale and offset map
// viewport coordinates from 0 to 1 into the source, and the mask selects the steps of transform.
// The source size must not be zero, and with color space conversion on, the three parameter
// pointers must be valid, which ValidateCopyForBrowserOptions checks.
CopyForBrowserUniforms MakeCopyForBrowserUniforms(const Origin3D& sourceOrigin,
                                                  const Extent3D& sourceSize,
                                                  const Extent3D& copySize,
                                                  wgpu::TextureFormat destinationFormat,
                                                  const CopyTextureForBrowserOptions& options) {
    CopyForBrowserUniforms uniforms;
    // Zeroes the padding and the parameters of steps that are not taken, so no leftover stack
    // bytes are uploaded to the GPU.
    std::memset(&uniforms, 0, sizeof(uniforms));
    const float width = static_cast<float>(sourceSize.width);
    const float height = static_cast<float>(sourceSize.height);
    // For a source 200 wide, a copy of 50 columns from x = 30 gives a scale of 0.25 and an offset
    // of 0.15, so coordinates run from 0.15 to 0.4, which is column 30 up to column 80.
    uniforms.scale[0] = static_cast<float>(copySize.width) / width;
    uniforms.scale[1] = static_cast<float>(copySize.height) / height;
    uniforms.offset[0] = static_cast<float>(sourceOrigin.x) / width;
    uniforms.offset[1] = static_cast<float>(sourceOrigin.y) / height;
    // The viewport's texture coordinates grow upwards (NDC y): without the
    // flip the first destination row samples the first source row.
    if (!options.flipY) {
        // For a source 100 high, 20 rows copied from y = 10 give a scale of -0.2 and an offset of
        // 0.1 + 0.2 = 0.3. The first destination row has its centre at 0.975 and so samples 0.3 -
        // 0.195 = 0.105, the centre of source row 10. With flipY set, the scale 0.2 and offset 0.1
        // give 0.295 instead, the centre of row 29.
        uniforms.scale[1] = -uniforms.scale[1];
        uniforms.offset[1] += static_cast<float>(copySize.height) / height;
    }

    const wgpu::AlphaMode src = static_cast<wgpu::AlphaMode>(options.srcAlphaMode);
    const wgpu::AlphaMode dst = static_cast<wgpu::AlphaMode>(options.dstAlphaMode);
    const bool convert = options.needsColorSpaceConversion != 0;
    uint32_t mask = 0;
    // Transfer functions are not linear, so conversion has to work on colours that are not
    // multiplied by alpha. When source and destination are both premultiplied and nothing is
    // converted, neither this step nor the premultiply step is set, and the colours pass through
    // without a divide and multiply.
    if (src == wgpu::AlphaMode::Premultiplied &&
        (convert || dst == wgpu::AlphaMode::Unpremultiplied)) {
        mask |= kUnpremultiplyStep;
    }
    if (convert) {
        // The three steps go together: the gamut matrix works on linear light, so the colours are
        // decoded before it and encoded again after it. A converted copy from premultiplied to
        // premultiplied thus gets the mask 0x1F for a destination that is not sRGB.
        mask |= kDecodeToLinearStep | kConvertToDstGamutStep | kEncodeToGammaStep;
        // Seven floats are G, A, B, C, D, E and F in the shader's order; the eighth slot is
        // padding and stays zero.
        std::memcpy(uniforms.gammaDecodingParams.values, options.srcTransferFunctionParameters,
                    sizeof(float) * 7);
        std::memcpy(uniforms.gammaEncodingParams.values, options.dstTransferFunctionParameters,
                    sizeof(float) * 7);
        // The caller's matrix is nine packed floats, column by column, while a uniform mat3x3f
        // pads each column to four. Column 1, row 2 therefore moves from index 5 to index 6, and
        // indices 3, 7 and 11 stay zero. One memcpy of nine floats would shift the second and
        // third columns.
        for (uint32_t column = 0; column < 3; ++column) {
            for (uint32_t row = 0; row < 3; ++row) {
                uniforms.conversionMatrix[column * 4 + row] =
                    options.conversionMatrix[column * 3 + row];
            }
        }
    }
    // The counterpart of the unpremultiply step, taken when the colours reach this point without
    // alpha multiplied in but the destination wants it.
    if (dst == wgpu::AlphaMode::Premultiplied &&
        (convert || src == wgpu::AlphaMode::Unpremultiplied)) {
        mask |= kPremultiplyStep;
    }
    // Writing to an sRGB format makes the GPU gamma encode the colours. Decoding them first
    // cancels that, so the stored values match those of the format's plain counterpart. For
    // example, 0.5 becomes ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.214, and the write turns it back
    // into 0.5. It comes after premultiplying in the shader because the encoding on write is the
    // last thing to happen.
    if (IsSrgbDestination(destinationFormat)) {
        mask |= kDecodeForSrgbDstFormat;
        std::memcpy(uniforms.gammaDecodingForDstSrgbParams.values, kSrgbDecoding,
                    sizeof(kSrgbDecoding));
    }
    // An opaque source has its alpha ignored in the result, whatever the texture stores there.
    // With no conversion and an sRGB destination the mask is 0x60.
    if (src == wgpu::AlphaMode::Opaque) {
        mask |= kClearSrcAlphaToOne;
    }
    uniforms.stepsMask = mask;
    return uniforms;
}

MaybeError ValidateCopyForBrowserOptions(const CopyTextureForBrowserOptions& options) {
    VELT_INVALID_IF(options.nextInChain != nullptr, "nextInChain must be nullptr");
    VELT_TRY(ValidateAlphaMode(static_cast<wgpu::AlphaMode>(options.srcAlphaMode)));
    VELT_TRY(ValidateAlphaMode(static_cast<wgpu::AlphaMode>(options.dstAlphaMode)));
    // The pointers are required just when conversion is on, because MakeCopyForBrowserUniforms
    // reads them in that case alone. The array lengths can't be checked here: the caller must
    // supply seven floats for each transfer function and nine for the matrix.
    if (options.needsColorSpaceConversion) {
        VELT_INVALID_IF(options.srcTransferFunctionParameters == nullptr,
                        "srcTransferFunctionParameters is nullptr when doing color conversion");
        VELT_INVALID_IF(options.conversionMatrix == nullptr,
                        "conversionMatrix is nullptr when doing color conversion");
        VELT_INVALID_IF(options.dstTransferFunctionParameters == nullptr,
                        "dstTransferFunctionParameters is nullptr when doing color conversion");
    }
    return {};
}

// Destination checks shared by both kinds of copy. Callers run ValidateInternalUsageFeature first,
// since the usage checks here already rely on options.internalUsage through ModeOf.
MaybeError ValidateCopyForBrowserDestination(DeviceBase* device,
                                             const TexelCopyTextureInfo& destination,
                                             const Extent3D& copySize,
                                             const CopyTextureForBrowserOptions& options) {
    TextureBase* texture = TextureOfInfo(destination);
    // Comes first because the checks that follow call methods on the texture.
    VELT_TRY(device->ValidateObject(texture));
    VELT_TRY(texture->ValidateCanUseInSubmitNow());
    VELT_TRY_CONTEXT(ValidateTexelCopyTextureInfo(device, destination, copySize),
                     "validating the TexelCopyTextureInfo for the destination");
    VELT_TRY_CONTEXT(ValidateTextureCopyRange(device, destination, copySize),
                     "validating that the copy fits in the destination");
    VELT_TRY(ValidateCanUseAs(texture, wgpu::TextureUsage::CopyDst, ModeOf(options)));
    // RenderAttachment is needed besides CopyDst because the copy is carried out as a draw into
    // the texture.
    VELT_TRY(ValidateCanUseAs(texture, wgpu::TextureUsage::RenderAttachment, ModeOf(options)));
    VELT_INVALID_IF(texture->GetSampleCount() > 1,
                    "The destination texture sample count (%u) is not 1.",
                    texture->GetSampleCount());
    VELT_TRY(ValidateCopyForBrowserDestinationFormat(texture->GetFormat().format));
    VELT_INVALID_IF(destination.aspect != WGPUTextureAspect_All,
                    "Destination %s aspect (%s) doesn't select all the aspects of the "
                    "destination format.",
                    AsObject(texture), static_cast<wgpu::TextureAspect>(destination.aspect));
    return {};
}

// Checks the source, then the destination, then what concerns both. It records nothing and changes
// no state, and DoCopyTextureForBrowser relies on its having passed. A copy with an extent of zero
// may pass and is dropped when encoding.
MaybeError ValidateCopyTextureForBrowser(DeviceBase* device,
                                         const TexelCopyTextureInfo& source,
                                         const TexelCopyTextureInfo& destination,
                                         const Extent3D& copySize,
                                         const CopyTextureForBrowserOptions& options) {
    TextureBase* texture = TextureOfInfo(source);
    VELT_TRY(device->ValidateObject(texture));
    VELT_TRY(texture->ValidateCanUseInSubmitNow());
    VELT_TRY_CONTEXT(ValidateTexelCopyTextureInfo(device, source, copySize),
                     "validating the TexelCopyTextureInfo for the source");
    VELT_TRY_CONTEXT(ValidateTextureCopyRange(device, source, copySize),
                     "validating that the copy fits in the source");
    // The source view is made for layer 0 alone, so another z origin could not be honoured.
    VELT_INVALID_IF(source.origin.z > 0, "Source has a non-zero z origin (%u).", source.origin.z);
    VELT_INVALID_IF(texture->GetSampleCount() > 1,
                    "The source texture sample count (%u) is not 1. ", texture->GetSampleCount());
    VELT_TRY(ValidateInternalUsageFeature(device, options));
    VELT_TRY(ValidateCanUseAs(texture, wgpu::TextureUsage::CopySrc, ModeOf(options)));
    // TextureBinding is needed besides CopySrc because the shader reads the source by sampling it.
    VELT_TRY(ValidateCanUseAs(texture, wgpu::TextureUsage::TextureBinding, ModeOf(options)));
    VELT_TRY(ValidateCopyTextureSourceFormat(texture->GetFormat().format));
    VELT_TRY(ValidateCopyForBrowserDestination(device, destination, copySize, options));
    // One view and one draw cover a single layer. A depth of 0 is let through as an empty copy.
    VELT_INVALID_IF(copySize.depthOrArrayLayers > 1, "Copy is for more than one array layer (%u)",
                    copySize.depthOrArrayLayers);
    VELT_TRY(ValidateTextureToTextureCopyCommonRestrictions(device, source, destination, copySize));
    VELT_TRY(ValidateCopyForBrowserOptions(options));
    return {};
}

MaybeError ValidateCopyExternalTextureForBrowser(DeviceBase* device,
                                                 const ImageCopyExternalTexture& source,
                                                 const TexelCopyTextureInfo& destination,
                                                 const Extent3D& copySize,
                                                 const CopyTextureForBrowserOptions& options) {
    ExternalTextureBase* externalTexture = FromAPI(source.externalTexture);
    VELT_TRY(device->ValidateObject(externalTexture));
    VELT_TRY(externalTexture->ValidateCanUseInSubmitNow());
    // The sums are made in 64 bits so that they can't wrap. With an x origin of 4294967295 and a
    // width of 1, a 32-bit sum would be 0 and pass, while here it is 4294967296 and fails. A copy
    // that ends exactly at the edge is allowed.
    VELT_INVALID_IF(
        uint64_t{source.origin.x} + copySize.width > source.naturalSize.width ||
            uint64_t{source.origin.y} + copySize.height > source.naturalSize.height ||
            source.origin.z > 0,
        "Texture copy range (origin: %s, copySize: %s) touches outside of %s source size (%s).",
        &source.origin, &copySize, AsObject(externalTexture), &source.naturalSize);
    VELT_TRY(ValidateInternalUsageFeature(device, options));
    VELT_TRY(ValidateCopyForBrowserDestination(device, destination, copySize, options));
    VELT_INVALID_IF(copySize.depthOrArrayLayers > 1, "Copy is for more than one array layer (%u)",
                    copySize.depthOrArrayLayers);
    VELT_TRY(ValidateCopyForBrowserOptions(options));
    return {};
}

// Pairs the copyTexture entry point with its own map; the two must be changed together.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateCopyTextureForBrowserPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format) {
    return GetOrCreateCopyForBrowserPipeline(
        device, format, &device->GetInternalPipelines()->copyTextureForBrowserPipelines,
        "copyTexture");
}

// The same for external textures: a separate map is needed because a format may have one pipeline
// for each kind of source.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateCopyExternalTextureForBrowserPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format) {
    return GetOrCreateCopyForBrowserPipeline(
        device, format, &device->GetInternalPipelines()->copyExternalTextureForBrowserPipelines,
        "copyExternalTexture");
}

// Makes a view of the source level, fetches the pipeline for the destination's format and passes
// both on to be encoded. Call it after ValidateCopyTextureForBrowser has succeeded, as it checks
// neither usages nor ranges.
MaybeError DoCopyTextureForBrowser(DeviceBase* device,
                                   const TexelCopyTextureInfo& source,
                                   const TexelCopyTextureInfo& destination,
                                   const Extent3D& copySize,
                                   const CopyTextureForBrowserOptions& options) {
    TextureBase* texture = TextureOfInfo(source);
    TextureViewDescriptor viewDescriptor = {};
    viewDescriptor.label = kNullStringView;
    viewDescriptor.format = WGPUTextureFormat_Undefined;
    viewDescriptor.dimension = WGPUTextureViewDimension_2D;
    // With a single level in the view, the shader's level 0 is source.mipLevel of the texture.
    viewDescriptor.baseMipLevel = source.mipLevel;
    viewDescriptor.mipLevelCount = 1;
    viewDescriptor.baseArrayLayer = 0;
    viewDescriptor.arrayLayerCount = 1;
    viewDescriptor.aspect = WGPUTextureAspect_All;
    Ref<TextureViewBase> view;
    VELT_TRY_ASSIGN(view, device->CreateTextureView(texture, &viewDescriptor));
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, GetOrCreateCopyTextureForBrowserPipeline(
                                  device, TextureOfInfo(destination)->GetFormat().format));
    // The view holds the copied level alone, whose size normalises the
    // texture coordinates: the size of level 0 would sample the wrong
    // region at any other level.
    const Extent3D levelSize = texture->GetMipLevelVirtualSize(
        source.mipLevel, SelectFormatAspects(texture->GetFormat().aspects,
                                             static_cast<wgpu::TextureAspect>(source.aspect)));
    // For level 1 of a 256 by 128 texture the size passed is 128 by 64, so a copy 32 wide gets a
    // horizontal scale of 0.25. Dividing by the width of level 0 would give 0.125 and cover half
    // the columns.
    return EncodeAndSubmitCopyForBrowser(device, {source.origin, levelSize}, view, destination,
                                         copySize, options, pipeline.Get());
}

MaybeError DoCopyExternalTextureForBrowser(DeviceBase* device,
                                           const ImageCopyExternalTexture& source,
                                           const TexelCopyTextureInfo& destination,
                                           const Extent3D& copySize,
                                           const CopyTextureForBrowserOptions& options) {
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, GetOrCreateCopyExternalTextureForBrowserPipeline(
                                  device, TextureOfInfo(destination)->GetFormat().format));
    // Coordinates are normalised by the natural size, the same size the range was validated
    // against. Copying 960 columns from x = 480 of a source 1920 wide gives a scale of 0.5 and an
    // offset of 0.25.
    const Extent3D sourceSize = {source.naturalSize.width, source.naturalSize.height, 1};
    // Takes a reference, which the variant parameter needs and which holds the external texture
    // until the commands have been submitted.
    Ref<ExternalTextureBase> externalTexture = FromAPI(source.externalTexture);
    return EncodeAndSubmitCopyForBrowser(device, {source.origin, sourceSize}, externalTexture,
                                         destination, copySize, options, pipeline.Get());
}

}  // namespace velt::native
