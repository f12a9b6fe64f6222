// The depth and stencil blits: their WGSL, their pipelines, and the passes
// they record.
#include "velt/native/BlitDepthStencil.h"

#include <cstring>
#include <utility>
#include <vector>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Buffer.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyBlits.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/Queue.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// Writes 16-bit depth from a colour texture. The fragment's position is in attachment coordinates
// at pixel centres, so truncating and subtracting the origin gives the source texel: with origin
// (2, 3), position (4.5, 3.5) reads texel (2, 0). Bytes 0x34, 0x12 combine to 0x1234 = 4660, and
// 4660 / 65535 is about 0.0711. The subtraction is unsigned and would wrap left of or above the
// origin; the scissor set by BlitTextureToDepth keeps such fragments out.
constexpr char kDepthBlitWgsl[] = R"(
const one_over_max : f32 = 1.0 / f32(0xFFFFu);

struct Params {
    origin : vec2u,
}

@group(0) @binding(0) var src_tex : texture_2d<u32>;
@group(0) @binding(1) var<uniform> params : Params;

@vertex
fn vert_fullscreen_quad(@builtin(vertex_index) vertex_index : u32) -> @builtin(position) vec4f {
    // One triangle covering the whole viewport.
    const pos = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(pos[vertex_index], 0.0, 1.0);
}

// Each RG8Uint texel holds the two little-endian bytes of a Depth16Unorm
// value.
@fragment
fn blit_to_depth(@builtin(position) position : vec4f) -> @builtin(frag_depth) f32 {
    let src_texel = textureLoad(src_tex, vec2u(position.xy) - params.origin, 0u);
    let depth_u16_val = (src_texel.y << 8u) + src_texel.x;
    return f32(depth_u16_val) * one_over_max;
}
)";

// The opening of the stencil shader for a source bound as a plain 2D view. It supplies src_tex and
// textureLoadGeneral, which the shared text below calls, and it leaves params.layer unread because
// such a view has a single layer.
constexpr char kStencilLoad2D[] = R"(
@group(0) @binding(0) var src_tex : texture_2d<u32>;

fn textureLoadGeneral(tex : texture_2d<u32>, coords : vec2u, level : u32) -> vec4<u32> {
    return textureLoad(tex, coords, level);
}
)";

// The opening for a source bound as a 2D array. Its view covers all the source's layers, so the
// layer comes from params. That variable is declared further down, in the text appended to this
// one, which WGSL permits at module scope.
constexpr char kStencilLoad2DArray[] = R"(
@group(0) @binding(0) var src_tex : texture_2d_array<u32>;

fn textureLoadGeneral(tex : texture_2d_array<u32>, coords : vec2u, level : u32) -> vec4<u32> {
    return textureLoad(tex, coords, params.layer, level);
}
)";

// Shared by both openings. The shader never outputs a stencil value: it decides which fragments
// survive, and the pipeline's fixed stencil state writes one bit for those that do. With a source
// value of 5, the draws for bits 0 and 2 keep the fragment and the other six discard it, leaving
// the stencil alone. Params takes 12 bytes, rounded up to 16 by the alignment of vec2u, which is
// the size the layout and the uniform buffer use.
constexpr char kStencilBlitWgsl[] = R"(
struct Params {
    origin : vec2u,
    layer : u32,
}

@group(0) @binding(1) var<uniform> params : Params;

struct VertexOutputs {
    @location(0) @interpolate(flat, either) stencil_val : u32,
    @builtin(position) position : vec4f,
}

// The draw's first instance carries the stencil bit it tests.
@vertex
fn vert_fullscreen_quad(@builtin(vertex_index) vertex_index : u32,
                        @builtin(instance_index) instance_index : u32) -> VertexOutputs {
    const pos = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return VertexOutputs(instance_index, vec4f(pos[vertex_index], 0.0, 1.0));
}

// The clear draw: every fragment passes and its stencil takes the reference.
@fragment
fn frag_noop() {}

@fragment
fn frag_check_src_stencil(input : VertexOutputs) {
    let src_val = textureLoadGeneral(src_tex, vec2u(input.position.xy) - params.origin, 0u)[0];
    if ((src_val & input.stencil_val) == 0u) {
        discard;
    }
}
)";

// There is no origin uniform: a fragment reads the source texel at its own coordinates. The source
// and destination rectangles therefore both have to start at (0, 0). Depth is passed on as a float
// without any rescaling.
constexpr char kDepthToDepthBlitWgsl[] = R"(
@group(0) @binding(0) var src_tex : texture_depth_2d;

@vertex
fn vert_fullscreen_quad(@builtin(vertex_index) vertex_index : u32) -> @builtin(position) vec4f {
    const pos = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(pos[vertex_index], 0.0, 1.0);
}

@fragment
fn blit_to_depth(@builtin(position) position : vec4f) -> @builtin(frag_depth) f32 {
    return textureLoad(src_tex, vec2u(position.xy), 0);
}
)";

// The comparison always passes, and so does the depth comparison in the states built here, so
// `passOp` is the one operation that can take effect. The two failure operations are there to
// complete the struct.
WGPUStencilFaceState DepthStencilFace(WGPUStencilOperation passOp) {
    return {WGPUCompareFunction_Always, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
            passOp};
}

// A pipeline of the blits: the full-screen triangle, no colour targets, and
// `depthStencil`. A null `layout` asks for the layout derived from the
// shader.
ResultOrError<Ref<RenderPipelineBase>> CreateDepthStencilBlitPipeline(
    DeviceBase* device,
    ShaderModuleBase* module,
    PipelineLayoutBase* layout,
    const char* fragmentEntryPoint,
    const DepthStencilState& depthStencil) {
    // The descriptor below holds pointers to this struct and to `depthStencil`, so both must
    // outlive the call that makes the pipeline.
    WGPUFragmentState fragment = {};
    fragment.module = ToAPI(module);
    fragment.entryPoint = {fragmentEntryPoint, WGPU_STRLEN};
    // No colour targets, to match the passes of BeginDepthStencilPass, which have no colour
    // attachments. A pipeline and its pass must agree on this.
    fragment.targetCount = 0;
    fragment.targets = nullptr;

    // Vertex and fragment stage share one module, so each shader text must contain
    // vert_fullscreen_quad beside its fragment entry points.
    utils::HelperRenderPipelineDesc desc;
    desc.label = kNullStringView;
    desc.layout = layout;
    desc.vertexModule = module;
    desc.vertexEntryPoint = {"vert_fullscreen_quad", WGPU_STRLEN};
    desc.fragment = &fragment;
    desc.depthStencil = &depthStencil;
    return utils::MakeHelperRenderPipeline(device, desc);
}

// Depth written as given, stencil kept.
DepthStencilState DepthWritingState(wgpu::TextureFormat format) {
    // With Keep on both faces the full stencil masks change nothing. Keep is also what a format
    // without stencil, such as Depth16Unorm, requires.
    DepthStencilState state = {};
    state.format = static_cast<WGPUTextureFormat>(format);
    state.depthWriteEnabled = WGPUOptionalBool_True;
    state.depthCompare = WGPUCompareFunction_Always;
    state.stencilFront = DepthStencilFace(WGPUStencilOperation_Keep);
    state.stencilBack = DepthStencilFace(WGPUStencilOperation_Keep);
    state.stencilReadMask = 0xFFFFFFFF;
    state.stencilWriteMask = 0xFFFFFFFF;
    return state;
}

// A view of one mip level. The format is left undefined, so the view takes it from the texture and
// the chosen aspect. The layer count may be undefined too, which for a 2D view means one layer.
ResultOrError<Ref<TextureViewBase>> CreateBlitView(DeviceBase* device,
                                                   TextureBase* texture,
                                                   WGPUTextureViewDimension dimension,
                                                   uint32_t mipLevel,
                                                   uint32_t baseLayer,
                                                   uint32_t layerCount,
                                                   WGPUTextureAspect aspect) {
    TextureViewDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.format = WGPUTextureFormat_Undefined;
    descriptor.dimension = dimension;
    descriptor.baseMipLevel = mipLevel;
    descriptor.mipLevelCount = 1;
    descriptor.baseArrayLayer = baseLayer;
    descriptor.arrayLayerCount = layerCount;
    descriptor.aspect = aspect;
    return device->CreateTextureView(texture, &descriptor);
}

// The temporary texture the buffer paths copy into: the copy's texels at
// origin 0, one array layer per copied layer.
ResultOrError<Ref<TextureBase>> CreateBlitSourceTexture(DeviceBase* device,
                                                        WGPUTextureFormat format,
                                                        const Extent3D& copySize) {
    TextureDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    // CopyDst for the upload into the texture, TextureBinding for the blit's shader to read it.
    descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    // The depthOrArrayLayers of the copy becomes the number of array layers, so copied layer i
    // lies in array layer i whatever the destination's origin.z is.
    descriptor.size = copySize;
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    return device->CreateTexture(&descriptor);
}

// The temporary's texel has the size of the data in the buffer: two bytes of Depth16Unorm as
// RG8Uint, one byte of stencil as R8Uint. That is why the caller's offset and strides apply to it
// unchanged. An aspect other than Depth gets the stencil format, so callers must pass exactly
// Depth or Stencil.
WGPUTextureFormat TemporaryFormatOf(Aspect aspect) {
    return aspect == Aspect::Depth ? WGPUTextureFormat_RG8Uint : WGPUTextureFormat_R8Uint;
}

// Two steps on the caller's encoder: an ordinary copy from the buffer into a temporary colour
// texture, then the passes that draw from it into the destination. Nothing is submitted here; the
// work runs when the caller's command buffer does.
MaybeError BlitBufferToDepthOrStencil(DeviceBase* device,
                                      CommandEncoder* encoder,
                                      BufferBase* source,
                                      const TexelCopyBufferLayout& layout,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize,
                                      Aspect aspect) {
    Ref<TextureBase> temporary;
    VELT_TRY_ASSIGN(temporary,
                    CreateBlitSourceTexture(device, TemporaryFormatOf(aspect), copySize));
    TexelCopyBufferInfo from = {};
    from.layout = layout;
    from.buffer = ToAPI(source);
    TexelCopyTextureInfo to = {};
    to.texture = ToAPI(temporary.Get());
    to.mipLevel = 0;
    // The temporary holds nothing but the copied rectangle. The destination's own origin comes
    // into play in the blit, which subtracts it from the fragment position.
    to.origin = {0, 0, 0};
    to.aspect = WGPUTextureAspect_All;
    // Recorded ahead of the blit's passes, so that they sample texels already written.
    encoder->APICopyBufferToTexture(&from, &to, &copySize);
    if (aspect == Aspect::Depth) {
        return BlitTextureToDepth(device, encoder, temporary.Get(), destination, copySize);
    }
    return BlitTextureToStencil(device, encoder, temporary.Get(), destination, copySize);
}

// The same two steps for data in a staging buffer, where the caller has no encoder to offer. The
// texels go into the temporary first, then an encoder made here records the passes and its command
// buffer is submitted before the function returns.
MaybeError BlitStagingBufferToDepthOrStencil(DeviceBase* device,
                                             BufferBase* staging,
                                             const TexelCopyBufferLayout& layout,
                                             const TextureCopy& destination,
                                             const Extent3D& copySize,
                                             Aspect aspect) {
    Ref<TextureBase> temporary;
    VELT_TRY_ASSIGN(temporary,
                    CreateBlitSourceTexture(device, TemporaryFormatOf(aspect), copySize));
    TextureCopy into;
    into.texture = temporary;
    into.mipLevel = 0;
    into.origin = {0, 0, 0};
    // The temporary is a colour texture, so this is Color and not the `aspect` argument, which
    // describes the destination.
    into.aspect = Aspect::Color;
    // A colour aspect takes the backend's own staging copy.
    VELT_TRY(device->CopyFromStagingToTexture(staging, layout, into, copySize));

    CommandEncoderDescriptor encoderDescriptor = {};
    encoderDescriptor.label = kNullStringView;
    Ref<CommandEncoder> encoder = CommandEncoder::Create(device, Unpack(&encoderDescriptor));
    if (aspect == Aspect::Depth) {
        VELT_TRY(BlitTextureToDepth(device, encoder.Get(), temporary.Get(), destination, copySize));
    } else {
        VELT_TRY(
            BlitTextureToStencil(device, encoder.Get(), temporary.Get(), destination, copySize));
    }
    Ref<CommandBufferBase> commands;
    // An error recorded while encoding comes out here and ends the function before anything is
    // submitted.
    VELT_TRY_ASSIGN(commands, encoder->Finish(nullptr));
    CommandBufferBase* submitted = commands.Get();
    // The result is held back and not returned at once, so that the command buffer is destroyed
    // after a failed submit as well.
    MaybeError result = device->GetQueue()->Submit(1, &submitted);
    // As after any submit, the command buffer is never usable again.
    commands->Destroy();
    return result;
}

// A depth-stencil attachment of `view` that loads and stores the aspects of
// `format` it names and leaves the others' operations undefined.
RenderPassDepthStencilAttachment LoadStoreAttachment(TextureViewBase* view,
                                                     const Format& format,
                                                     Aspect aspects) {
    RenderPassDepthStencilAttachment attachment = {};
    attachment.view = ToAPI(view);
    // An aspect counts when the format has it and the caller names it. For Depth16Unorm with Depth
    // | Stencil, stencil stays undefined, as WebGPU demands for an aspect the format lacks.
    const bool depth = format.HasDepth() && (aspects & Aspect::Depth) != Aspect::None;
    const bool stencil = format.HasStencil() && (aspects & Aspect::Stencil) != Aspect::None;
    // Load, not Clear: the draws may cover just a part of the attachment, and the texels outside
    // the rectangle have to survive the pass.
    attachment.depthLoadOp = depth ? WGPULoadOp_Load : WGPULoadOp_Undefined;
    attachment.depthStoreOp = depth ? WGPUStoreOp_Store : WGPUStoreOp_Undefined;
    // Not used, since neither aspect is ever cleared on load. The same goes for the stencil value.
    attachment.depthClearValue = 0.0f;
    // Read-only would rule out the writes the blits exist for, and it would also forbid the load
    // and store operations set above.
    attachment.depthReadOnly = 0;
    attachment.stencilLoadOp = stencil ? WGPULoadOp_Load : WGPULoadOp_Undefined;
    attachment.stencilStoreOp = stencil ? WGPUStoreOp_Store : WGPUStoreOp_Undefined;
    attachment.stencilClearValue = 0;
    attachment.stencilReadOnly = 0;
    return attachment;
}

// The descriptor points at `attachment`, which therefore has to stay alive until BeginRenderPass
// returns. The caller sets the state, draws and must end the pass before beginning another on the
// same encoder.
Ref<RenderPassEncoder> BeginDepthStencilPass(CommandEncoder* encoder,
                                             const RenderPassDepthStencilAttachment& attachment) {
    RenderPassDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.colorAttachmentCount = 0;
    descriptor.colorAttachments = nullptr;
    descriptor.depthStencilAttachment = &attachment;
    return encoder->BeginRenderPass(&descriptor);
}

}  // namespace

// Defined in this file, where RenderPipeline.h is included, because copying and releasing the Refs
// needs the complete pipeline type. A copy shares the nine pipelines with the original and does
// not build new ones.
StencilBlitPipelines::StencilBlitPipelines() = default;
StencilBlitPipelines::StencilBlitPipelines(const StencilBlitPipelines&) = default;
StencilBlitPipelines& StencilBlitPipelines::operator=(const StencilBlitPipelines&) = default;
StencilBlitPipelines::~StencilBlitPipelines() = default;

// Points at a constant of this file, so the caller neither frees it nor has to keep anything
// alive.
const char* GetDepthBlitShader() {
    return kDepthBlitWgsl;
}

// Joins the opening that fits the view dimension with the shared text; neither half is a complete
// shader alone. Any dimension other than e2D gets the array version.
std::string GenerateStencilBlitShader(wgpu::TextureViewDimension sourceViewDimension) {
    std::string text = sourceViewDimension == wgpu::TextureViewDimension::e2D ? kStencilLoad2D
                                                                              : kStencilLoad2DArray;
    text += kStencilBlitWgsl;
    return text;
}

const char* GetDepthToDepthBlitShader() {
    return kDepthToDepthBlitWgsl;
}

// One pipeline serves the whole device, with no key, because its depth format is fixed to
// Depth16Unorm. A destination of another format would not match it.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateDepthBlitPipeline(DeviceBase* device) {
    // A destroyed device has no store left.
    VELT_TRY(device->ValidateIsAlive());
    InternalPipelines* store = device->GetInternalPipelines();
    if (store->depthBlitPipeline != nullptr) {
        return store->depthBlitPipeline;
    }
    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, utils::CreateShaderModule(device, kDepthBlitWgsl));
    Ref<RenderPipelineBase> pipeline;
    // With no layout given, the bind group layout comes from the shader. Bind groups for this
    // pipeline must be made from the pipeline's own GetBindGroupLayout(0), as BlitTextureToDepth
    // does.
    VELT_TRY_ASSIGN(pipeline, CreateDepthStencilBlitPipeline(
                                  device, module.Get(), nullptr, "blit_to_depth",
                                  DepthWritingState(wgpu::TextureFormat::Depth16Unorm)));
    // Stored after creation has succeeded. A failed attempt leaves the slot empty, and the next
    // call tries again.
    store->depthBlitPipeline = pipeline;
    return pipeline;
}

// Returns nine pipelines: one that clears the stencil and one for each of its eight bits. `layout`
// is not part of the cache key, so calls with the same format and dimension must pass equivalent
// layouts. BlitTextureToStencil meets this by deriving its layout from the dimension and constants
// alone.
ResultOrError<StencilBlitPipelines> GetOrCreateStencilBlitPipelines(
    DeviceBase* device,
    wgpu::TextureFormat format,
    wgpu::TextureViewDimension sourceViewDimension,
    const Ref<BindGroupLayoutBase>& layout) {
    VELT_TRY(device->ValidateIsAlive());
    InternalPipelines* store = device->GetInternalPipelines();
    auto found = store->stencilBlitPipelines.find({format, sourceViewDimension});
    if (found != store->stencilBlitPipelines.end()) {
        return found->second;
    }
    const std::string wgsl = GenerateStencilBlitShader(sourceViewDimension);
    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, utils::CreateShaderModule(device, wgsl.c_str()));
    Ref<PipelineLayoutBase> pipelineLayout;
    // All nine pipelines share this layout, which lets a bind group set once in a pass stay valid
    // while the pipelines are switched.
    VELT_TRY_ASSIGN(pipelineLayout, utils::MakePipelineLayout(device, {layout}));

    DepthStencilState state = {};
    state.format = static_cast<WGPUTextureFormat>(format);
    // Depth is neither tested nor written, so in a combined format the depth values survive the
    // stencil draws.
    state.depthWriteEnabled = WGPUOptionalBool_False;
    state.depthCompare = WGPUCompareFunction_Always;
    // Replace writes the pass's stencil reference. It is set for front faces, which is what the
    // triangle shows: its corners (-1, -1), (3, -1), (-1, 3) run counterclockwise, the front side
    // by WebGPU's default.
    state.stencilFront = DepthStencilFace(WGPUStencilOperation_Replace);
    state.stencilBack = DepthStencilFace(WGPUStencilOperation_Keep);
    state.stencilReadMask = 0xFFFFFFFF;
    // The clear pipeline needs the full mask, so that its draw with reference 0 resets all eight
    // bits.
    state.stencilWriteMask = 0xFFFFFFFF;
    StencilBlitPipelines pipelines;
    VELT_TRY_ASSIGN(pipelines.clear,
                    CreateDepthStencilBlitPipeline(device, module.Get(), pipelineLayout.Get(),
                                                   "frag_noop", state));
    for (uint32_t i = 0; i < 8; ++i) {
        // Confines Replace to bit i: for i = 2 the mask is 4, so reference 255 sets bit 2 and
        // leaves the others as earlier draws made them. The mask belongs to the pipeline state,
        // which is why each bit needs its own pipeline.
        state.stencilWriteMask = 1u << i;
        VELT_TRY_ASSIGN(pipelines.setBit[i],
                        CreateDepthStencilBlitPipeline(device, module.Get(), pipelineLayout.Get(),
                                                       "frag_check_src_stencil", state));
    }
    // Reached once all nine exist. An error above returns earlier, so the store never holds an
    // incomplete set.
    store->stencilBlitPipelines.emplace(std::make_pair(format, sourceViewDimension), pipelines);
    return pipelines;
}

// Keyed by the destination's format, since a pipeline's depth-stencil format has to equal that of
// the attachment it draws into.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateDepthToDepthBlitPipeline(
    DeviceBase* device,
    wgpu::TextureFormat format) {
    VELT_TRY(device->ValidateIsAlive());
    InternalPipelines* store = device->GetInternalPipelines();
    auto found = store->depthToDepthBlitPipelines.find(format);
    if (found != store->depthToDepthBlitPipelines.end()) {
        return found->second;
    }
    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, utils::CreateShaderModule(device, kDepthToDepthBlitWgsl));
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline,
                    CreateDepthStencilBlitPipeline(device, module.Get(), nullptr, "blit_to_depth",
                                                   DepthWritingState(format)));
    // As with the other caches, nothing is stored for a format whose creation failed.
    store->depthToDepthBlitPipelines.emplace(format, pipeline);
    return pipeline;
}

// Draws the layers of an RG8Uint texture into a Depth16Unorm destination, one pass per layer. The
// source must hold the copied rectangle at (0, 0) of mip 0, with its layers from 0 on. With
// destination.origin.z = 2 and three layers, source layers 0, 1, 2 go to array layers 2, 3, 4. A
// copy of zero layers records no pass.
MaybeError BlitTextureToDepth(DeviceBase* device,
                              CommandEncoder* encoder,
                              TextureBase* source,
                              const TextureCopy& destination,
                              const Extent3D& copySize) {
    // The scope closes on every path out, the error paths among them.
    CommandEncoder::InternalUsageScope scope = encoder->MakeInternalUsageScope();
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, GetOrCreateDepthBlitPipeline(device));
    // The pipeline's layout was derived from its shader, and WebGPU accepts such a pipeline only
    // with bind groups made from that very layout.
    Ref<BindGroupLayoutBase> layout0;
    VELT_TRY_ASSIGN(layout0, pipeline->GetBindGroupLayout(0));
    TextureBase* texture = destination.texture.Get();

    for (uint32_t b = 0; b < copySize.depthOrArrayLayers; ++b) {
        Ref<TextureViewBase> sourceView;
        VELT_TRY_ASSIGN(sourceView, CreateBlitView(device, source, WGPUTextureViewDimension_2D, 0,
                                                   b, 1, WGPUTextureAspect_All));
        Ref<TextureViewBase> destinationView;
        VELT_TRY_ASSIGN(
            destinationView,
            CreateBlitView(device, texture, WGPUTextureViewDimension_2D, destination.mipLevel,
                           destination.origin.z + b, 1, WGPUTextureAspect_All));
        // The two words of the shader's Params. The array layer is not among them, because the
        // source view already picks it.
        const uint32_t origin[2] = {destination.origin.x, destination.origin.y};
        Ref<BufferBase> uniform;
        VELT_TRY_ASSIGN(uniform, utils::CreateBufferFromData(device, "", wgpu::BufferUsage::Uniform,
                                                             origin, sizeof(origin)));
        Ref<BindGroupBase> bindGroup;
        VELT_TRY_ASSIGN(bindGroup,
                        utils::MakeBindGroup(device, layout0, {{0, sourceView}, {1, uniform}},
                                             UsageValidationMode::Default));

        // Depth alone is named here; the pipeline's Depth16Unorm has no stencil that would need
        // loading or storing.
        const RenderPassDepthStencilAttachment attachment =
            LoadStoreAttachment(destinationView.Get(), texture->GetFormat(), Aspect::Depth);
        Ref<RenderPassEncoder> pass = BeginDepthStencilPass(encoder, attachment);
        pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
        // The triangle covers the whole attachment, and the scissor cuts it to the copied
        // rectangle. It protects the texels around the rectangle and keeps the shader's unsigned
        // subtraction of the origin from wrapping. The viewport stays at its default, since the
        // shader counts on positions in attachment coordinates.
        pass->APISetScissorRect(destination.origin.x, destination.origin.y, copySize.width,
                                copySize.height);
        pass->APISetPipeline(pipeline.Get());
        pass->APIDraw(3, 1, 0, 0);
        // An encoder can have one open pass at a time, so this one ends before the next layer's
        // begins.
        pass->End();
    }
    return {};
}

// Draws the layers of an R8Uint texture into the destination's stencil, one pass of nine draws per
// layer: a clear, then one draw per bit. The source layout is as for BlitTextureToDepth, with the
// copied rectangle at (0, 0) of mip 0. Any failure returns at once, leaving whatever has been
// recorded on the encoder.
MaybeError BlitTextureToStencil(DeviceBase* device,
                                CommandEncoder* encoder,
                                TextureBase* source,
                                const TextureCopy& destination,
                                const Extent3D& copySize) {
    CommandEncoder::InternalUsageScope scope = encoder->MakeInternalUsageScope();
    // Where views are flexible, the array form serves every source, single layers included.
    // Otherwise the view must have the one dimension the source texture is bound with, and the
    // shader is chosen to match.
    const wgpu::TextureViewDimension dimension = device->AllowsFlexibleTextureViews()
                                                     ? wgpu::TextureViewDimension::e2DArray
                                                     : source->GetTextureBindingViewDimension();
    // Built explicitly and not derived from a shader: frag_noop uses no bindings, so a derived
    // layout would differ between the clear pipeline and the bit pipelines, and no single bind
    // group would fit them all.
    Ref<BindGroupLayoutBase> layout;
    VELT_TRY_ASSIGN(layout,
                    utils::MakeBindGroupLayout(
                        device,
                        {utils::TextureLayoutEntry(0, wgpu::ShaderStage::Fragment,
                                                   wgpu::TextureSampleType::Uint, dimension),
                         utils::BufferLayoutEntry(1, wgpu::ShaderStage::Fragment,
                                                  wgpu::BufferBindingType::Uniform,
                                                  /*hasDynamicOffset=*/false,
                                                  /*minBindingSize=*/16)},
                        /*allowInternalBinding=*/false));
    StencilBlitPipelines pipelines;
    VELT_TRY_ASSIGN(pipelines,
                    GetOrCreateStencilBlitPipelines(device, destination.texture->GetFormat().format,
                                                    dimension, layout));

    // Origin x and y, then the layer, then padding up to the 16 bytes of the layout's minimum
    // binding size. Layer 0 is correct for the first pass without a further write.
    const uint32_t params[4] = {destination.origin.x, destination.origin.y, 0, 0};
    Ref<BufferBase> uniform;
    // CopyDst is needed by the buffer writes between the passes of a copy with several layers.
    VELT_TRY_ASSIGN(uniform,
                    utils::CreateBufferFromData(
                        device, "", wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst, params,
                        sizeof(params)));
    TextureViewDescriptor sourceDescriptor = {};
    sourceDescriptor.label = kNullStringView;
    sourceDescriptor.format = WGPUTextureFormat_Undefined;
    sourceDescriptor.dimension = static_cast<WGPUTextureViewDimension>(dimension);
    sourceDescriptor.baseMipLevel = 0;
    sourceDescriptor.mipLevelCount = 1;
    sourceDescriptor.baseArrayLayer = 0;
    // The view spans all the source's layers and is reused for each pass, with params.layer
    // choosing among them. Under the plain 2D dimension a view can show one layer only, so such a
    // source must have just one.
    sourceDescriptor.arrayLayerCount = source->GetArrayLayers();
    sourceDescriptor.aspect = WGPUTextureAspect_All;
    Ref<TextureViewBase> sourceView;
    VELT_TRY_ASSIGN(sourceView, device->CreateTextureView(source, &sourceDescriptor));

    TextureBase* texture = destination.texture.Get();
    for (uint32_t layer = 0; layer < copySize.depthOrArrayLayers; ++layer) {
        // The write goes through the encoder, so it takes effect between the previous pass and the
        // next one; a write on the queue would land ahead of the whole command buffer, and all
        // passes would read the same layer. Offset 8 skips the two words of the origin. It has to
        // be recorded here, before the pass begins, since buffer writes are not allowed inside
        // one.
        if (layer > 0) {
            // Only params.layer changes between the layers' passes.
            encoder->APIWriteBuffer(uniform.Get(), 8, reinterpret_cast<const uint8_t*>(&layer),
                                    sizeof(layer));
        }
        Ref<TextureViewBase> destinationView;
        // Unlike the source view, this one holds a single layer, as a render attachment must.
        VELT_TRY_ASSIGN(
            destinationView,
            CreateBlitView(device, texture, static_cast<WGPUTextureViewDimension>(dimension),
                           destination.mipLevel, destination.origin.z + layer, 1,
                           WGPUTextureAspect_All));
        Ref<BindGroupBase> bindGroup;
        VELT_TRY_ASSIGN(bindGroup,
                        utils::MakeBindGroup(device, layout, {{0, sourceView}, {1, uniform}},
                                             UsageValidationMode::Internal));
        // Depth, when the format has it, is loaded and stored untouched.
        const RenderPassDepthStencilAttachment attachment = LoadStoreAttachment(
            destinationView.Get(), texture->GetFormat(), Aspect::Depth | Aspect::Stencil);
        Ref<RenderPassEncoder> pass = BeginDepthStencilPass(encoder, attachment);
        pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
        // As in the depth blit, this limits both the clear and the bit draws to the copied
        // rectangle and keeps the shader's subtraction from wrapping.
        pass->APISetScissorRect(destination.origin.x, destination.origin.y, copySize.width,
                                copySize.height);
        // Every stencil bit of the rectangle to 0, then each bit set where
        // the source has it: reference 255 under write mask 1 << i.
        pass->APISetStencilReference(0);
        // The clear has to come first. The bit draws can set bits but not reset them, so old bits
        // would otherwise show through: a stencil of 0xF0 drawn over with source value 5 would end
        // as 0xF5.
        pass->APISetPipeline(pipelines.clear.Get());
        pass->APIDraw(3, 1, 0, 0);
        // All ones, so that whichever single bit a pipeline's write mask lets through is set to 1.
        pass->APISetStencilReference(255);
        for (uint32_t i = 0; i < 8; ++i) {
            pass->APISetPipeline(pipelines.setBit[i].Get());
            // The last argument is the first instance, which reaches the shader as instance_index
            // and becomes the bit to test. It has to agree with the write mask of setBit[i]. For
            // source value 5 the stencil goes from 0 to 1 at i = 0 and from 1 to 5 at i = 2, and
            // the other draws discard the fragment.
            pass->APIDraw(3, 1, 0, 1u << i);
        }
        pass->End();
    }
    return {};
}

// The buffer must hold two-byte Depth16Unorm texels, and the destination must have that format.
// The work is recorded on `encoder` and runs with its command buffer.
MaybeError BlitBufferToDepth(DeviceBase* device,
                             CommandEncoder* encoder,
                             BufferBase* source,
                             const TexelCopyBufferLayout& layout,
                             const TextureCopy& destination,
                             const Extent3D& copySize) {
    return BlitBufferToDepthOrStencil(device, encoder, source, layout, destination, copySize,
                                      Aspect::Depth);
}

// The buffer holds one byte per texel even when the destination's format also has depth, which the
// passes load and store unchanged.
MaybeError BlitBufferToStencil(DeviceBase* device,
                               CommandEncoder* encoder,
                               BufferBase* source,
                               const TexelCopyBufferLayout& layout,
                               const TextureCopy& destination,
                               const Extent3D& copySize) {
    return BlitBufferToDepthOrStencil(device, encoder, source, layout, destination, copySize,
                                      Aspect::Stencil);
}

// Takes no encoder: the passes are submitted on the device's queue before this returns, and a
// failure of that submit is the returned error.
MaybeError BlitStagingBufferToDepth(DeviceBase* device,
                                    BufferBase* staging,
                                    const TexelCopyBufferLayout& layout,
                                    const TextureCopy& destination,
                                    const Extent3D& copySize) {
    return BlitStagingBufferToDepthOrStencil(device, staging, layout, destination, copySize,
                                             Aspect::Depth);
}

// Submits its own command buffer too, with the staging data laid out as one stencil byte per
// texel.
MaybeError BlitStagingBufferToStencil(DeviceBase* device,
                                      BufferBase* staging,
                                      const TexelCopyBufferLayout& layout,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize) {
    return BlitStagingBufferToDepthOrStencil(device, staging, layout, destination, copySize,
                                             Aspect::Stencil);
}

// Copies depth by drawing it, in two loops: the first prepares one depth view per copied layer,
// recording texture copies where needed, and the second draws them, one pass per layer. The shader
// knows no origin and no scissor is set, so the copy must cover the whole mip level from (0, 0).
// Stencil is kept, not copied.
MaybeError BlitDepthToDepth(DeviceBase* device,
                            CommandEncoder* encoder,
                            const TextureCopy& source,
                            const TextureCopy& destination,
                            const Extent3D& copySize) {
    CommandEncoder::InternalUsageScope scope = encoder->MakeInternalUsageScope();
    TextureBase* texture = destination.texture.Get();
    Ref<RenderPipelineBase> pipeline;
    // The pipeline follows the destination's format, because that is what it draws into.
    VELT_TRY_ASSIGN(pipeline,
                    GetOrCreateDepthToDepthBlitPipeline(device, texture->GetFormat().format));
    Ref<BindGroupLayoutBase> layout0;
    VELT_TRY_ASSIGN(layout0, pipeline->GetBindGroupLayout(0));

    // All the copies of source layers other than 0 go ahead of the first
    // draw: layer 0 is read in place, the others through a one-layer
    // texture, since a depth_2d view shows a single layer.
    std::vector<Ref<TextureViewBase>> sourceViews;
    for (uint32_t i = 0; i < copySize.depthOrArrayLayers; ++i) {
        // The source layer behind copied layer i. With source.origin.z = 0 and three layers, layer
        // 0 is read in place while 1 and 2 get temporaries; with origin.z = 2 all of them do.
        const uint32_t s = i + source.origin.z;
        Ref<TextureViewBase> view;
        if (s == 0) {
            // The undefined layer count stands for one layer here, since the view is 2D.
            VELT_TRY_ASSIGN(
                view, CreateBlitView(device, source.texture.Get(), WGPUTextureViewDimension_2D,
                                     source.mipLevel, 0, WGPU_ARRAY_LAYER_COUNT_UNDEFINED,
                                     WGPUTextureAspect_DepthOnly));
        } else {
            TextureDescriptor descriptor = {};
            descriptor.label = kNullStringView;
            descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
            descriptor.dimension = WGPUTextureDimension_2D;
            descriptor.size = {copySize.width, copySize.height, 1};
            // Texture-to-texture copies of depth need matching formats, so the temporary takes the
            // source's format and not the destination's.
            descriptor.format = static_cast<WGPUTextureFormat>(source.texture->GetFormat().format);
            descriptor.mipLevelCount = 1;
            descriptor.sampleCount = 1;
            Ref<TextureBase> temporary;
            VELT_TRY_ASSIGN(temporary, device->CreateTexture(&descriptor));
            TexelCopyTextureInfo from = {};
            from.texture = ToAPI(source.texture.Get());
            from.mipLevel = source.mipLevel;
            // x and y are 0 and not taken from source.origin, in keeping with a copy that covers
            // the whole level.
            from.origin = {0, 0, s};
            from.aspect = WGPUTextureAspect_All;
            TexelCopyTextureInfo to = {};
            to.texture = ToAPI(temporary.Get());
            to.mipLevel = 0;
            to.origin = {0, 0, 0};
            to.aspect = WGPUTextureAspect_All;
            const Extent3D size = {copySize.width, copySize.height, 1};
            // A combined depth-stencil format has to be copied with all its aspects, so stencil
            // comes along into the temporary, although the view below reads depth alone.
            encoder->APICopyTextureToTexture(&from, &to, &size);
            TextureViewDescriptor viewDescriptor = {};
            viewDescriptor.label = kNullStringView;
            viewDescriptor.format = WGPUTextureFormat_Undefined;
            // Undefined resolves to a 2D view, since the temporary is a 2D texture with one layer,
            // and that is what the shader's texture_depth_2d needs.
            viewDescriptor.dimension = WGPUTextureViewDimension_Undefined;
            viewDescriptor.baseMipLevel = 0;
            viewDescriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
            viewDescriptor.baseArrayLayer = 0;
            viewDescriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
            // A binding can show one aspect only. Without this, the view of a combined format
            // would hold depth and stencil together and could not be bound.
            viewDescriptor.aspect = WGPUTextureAspect_DepthOnly;
            VELT_TRY_ASSIGN(view, device->CreateTextureView(temporary.Get(), &viewDescriptor));
        }
        // Pushed for both branches, so index i always belongs to copied layer i and the second
        // loop can look it up directly.
        sourceViews.push_back(std::move(view));
    }

    for (uint32_t i = 0; i < copySize.depthOrArrayLayers; ++i) {
        Ref<BindGroupBase> bindGroup;
        // A single binding, as the shader reads no parameters.
        VELT_TRY_ASSIGN(bindGroup, utils::MakeBindGroup(device, layout0, {{0, sourceViews[i]}},
                                                        UsageValidationMode::Internal));
        Ref<TextureViewBase> destinationView;
        VELT_TRY_ASSIGN(
            destinationView,
            CreateBlitView(device, texture, WGPUTextureViewDimension_2D, destination.mipLevel,
                           destination.origin.z + i, 1, WGPUTextureAspect_All));
        // Stencil is named as well, so that a combined format keeps its stencil through the pass:
        // it is loaded, left alone by the pipeline's Keep operations and stored again.
        const RenderPassDepthStencilAttachment attachment = LoadStoreAttachment(
            destinationView.Get(), texture->GetFormat(), Aspect::Depth | Aspect::Stencil);
        Ref<RenderPassEncoder> pass = BeginDepthStencilPass(encoder, attachment);
        pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
        pass->APISetPipeline(pipeline.Get());
        // With neither viewport nor scissor set, the triangle overwrites the depth of the whole
        // attachment.
        pass->APIDraw(3, 1, 0, 0);
        pass->End();
    }
    return {};
}

}  // namespace velt::native
