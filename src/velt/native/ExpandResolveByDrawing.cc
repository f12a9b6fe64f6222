// Expanding resolve targets into multisampled attachments, and resolving
// multisampled views, by drawing.
#include "velt/native/ExpandResolveByDrawing.h"

#include <vector>

#include "absl/strings/str_format.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/HashUtils.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// `bit` must be below 32, the width of the shifted value; the callers pass slot indices below
// kMaxColorAttachments. Mask 0b101 gives true for bits 0 and 2 and false for bit 1.
bool HasBit(uint32_t mask, uint32_t bit) {
    return ((mask >> bit) & 1u) != 0;
}

}  // namespace

// Every field takes part, because a match hands back a stored pipeline with no further comparison.
// A field added to the key but not to this test would let passes that differ in it share one
// pipeline.
bool ExpandResolvePipelineKey::operator==(const ExpandResolvePipelineKey& other) const {
    return colorFormats == other.colorFormats && expandMask == other.expandMask &&
           resolveMask == other.resolveMask && depthStencilFormat == other.depthStencilFormat &&
           sampleCount == other.sampleCount;
}

// Folds in the same five fields that operator== compares, so equal keys hash alike, as a hashed
// lookup needs. Empty slots go in as Undefined.
size_t ExpandResolvePipelineKey::Hash::operator()(const ExpandResolvePipelineKey& key) const {
    uint64_t hash = 0;
    for (wgpu::TextureFormat format : key.colorFormats) {
        HashCombine(&hash, format);
    }
    HashCombine(&hash, key.expandMask, key.resolveMask, key.depthStencilFormat, key.sampleCount);
    return static_cast<size_t>(hash);
}

size_t MultisampleResolvePipelineKey::Hash::operator()(
    const MultisampleResolvePipelineKey& key) const {
    uint64_t hash = 0;
    HashCombine(&hash, key.format, key.sampleCount);
    return static_cast<size_t>(hash);
}

// One walk over the expand mask collects the bindings, the output members and the loads, which are
// joined at the end. Slot numbers are kept, not packed: mask 0b101 gives bindings and locations 0
// and 2. The layout entries in GetOrCreateExpandResolvePipeline follow the same rule and must stay
// in step. A zero mask would give a struct without members, which WGSL forbids;
// EncodeExpandResolveDraw returns before that.
std::string GenerateExpandResolveFragmentShader(const ExpandResolvePipelineKey& key) {
    std::string bindings;
    std::string members;
    std::string body;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (!HasBit(key.expandMask, i)) {
            continue;
        }
        bindings +=
            absl::StrFormat("@group(0) @binding(%u) var srcTex%u : texture_2d<f32>;\n", i, i);
        members += absl::StrFormat("@location(%u) output%u : vec4f,\n", i, i);
        // The position is the pixel's centre, so (3.5, 7.5) truncates to texel (3, 7). The shader
        // takes no per-sample input, so it runs once per pixel and its result goes to every
        // covered sample.
        body += absl::StrFormat(
            "\toutputColor.output%u = textureLoad(srcTex%u, vec2u(position.xy), 0);\n", i, i);
    }
    return bindings + "struct OutputColor {\n" + members + "}\n\n" +
           "\n@fragment fn expand_multisample(@builtin(position) position : vec4f) -> "
           "OutputColor {\n    var outputColor : OutputColor;\n" +
           body + "\n    return outputColor;\n}";
}

// The sample loop is written out as one line per sample, so each sample count needs its own
// pipeline. A count of 4 emits loads of samples 0 to 3 and a division by 4. The count must not be
// 0, since it is the divisor.
std::string GenerateMultisampleResolveFragmentShader(uint32_t sampleCount) {
    std::string text =
        "\n@group(0) @binding(0) var srcTex : texture_multisampled_2d<f32>;\n\n@fragment\nfn "
        "resolve_multisample(@builtin(position) position : vec4f) -> @location(0) vec4f {\n    "
        "var sum = vec4f(0.0, 0.0, 0.0, 0.0);";
    text += "\n";
    for (uint32_t s = 0; s < sampleCount; ++s) {
        text += absl::StrFormat("    sum += textureLoad(srcTex, vec2u(position.xy), %u);\n", s);
    }
    text += absl::StrFormat("    return sum / %u;\n", sampleCount);
    text += "}\n";
    return text;
}

// Slots from `colorAttachmentCount` on are left as they were. Since `nextInChain` points into
// `states`, the struct must stay in place, neither copied nor moved, until the pipeline has been
// created from it.
void FillExpandResolveTargetStates(const ExpandResolvePipelineKey& key,
                                   uint32_t colorAttachmentCount,
                                   WGPUCompareFunction depthCompare,
                                   ExpandResolveTargetStates* states) {
    for (uint32_t i = 0; i < colorAttachmentCount && i < kMaxColorAttachments; ++i) {
        ColorTargetState& target = states->targets[i];
        target.format = static_cast<WGPUTextureFormat>(key.colorFormats[i]);
        target.blend = nullptr;
        // Starting with no writes preserves the attachments that do not expand. WebGPU also
        // rejects a non-zero mask on a target for which the fragment shader has no output, as is
        // the case for each slot outside the expand mask.
        target.writeMask = WGPUColorWriteMask_None;
        // With expand mask 0b101 and resolve mask 0b111, slot 1 gets a disabled marker and keeps
        // mask None, while slots 0 and 2 get enabled markers and full writes.
        if (HasBit(key.resolveMask, i)) {
            ColorTargetStateExpandResolveTextureVelt& marker = states->markers[i];
            marker.chain.sType = WGPUSType_ColorTargetStateExpandResolveTextureVelt;
            marker.enabled = HasBit(key.expandMask, i);
            target.nextInChain = &marker.chain;
            if (HasBit(key.expandMask, i)) {
                target.writeMask = WGPUColorWriteMask_All;
            }
        }
    }

    states->depthStencil = utils::NoWriteDepthStencilState(
        static_cast<WGPUTextureFormat>(key.depthStencilFormat), depthCompare);
}

// On a miss, the shader, the target states and the layout entries are all derived from the same
// key, which keeps their slot numbers in agreement. Each step that can fail returns ahead of the
// emplace, so the next call with that key tries again.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateExpandResolvePipeline(
    DeviceBase* device,
    const ExpandResolvePipelineKey& key,
    uint8_t colorAttachmentCount) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (auto it = store->expandResolvePipelines.find(key);
        it != store->expandResolvePipelines.end()) {
        return it->second;
    }

    Ref<ShaderModuleBase> vertexModule;
    VELT_TRY_ASSIGN(vertexModule, utils::CreateShaderModule(device, kFullscreenQuadVertexWgsl));
    const std::string fragmentSource = GenerateExpandResolveFragmentShader(key);
    Ref<ShaderModuleBase> fragmentModule;
    VELT_TRY_ASSIGN(fragmentModule, utils::CreateShaderModule(device, fragmentSource.c_str()));

    ExpandResolveTargetStates states;
    // Comparing with Always means that no stored depth value can reject a fragment of the expand
    // draw.
    FillExpandResolveTargetStates(key, colorAttachmentCount, WGPUCompareFunction_Always, &states);

    // The resolve targets are read while the same pass writes them: the
    // internal sample type lets the bind group share the pass with that
    // attachment usage.
    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (HasBit(key.expandMask, i)) {
            entries.push_back(utils::TextureLayoutEntry(i, wgpu::ShaderStage::Fragment,
                                                        kInternalResolveSampleType));
        }
    }
    Ref<BindGroupLayoutBase> bindGroupLayout;
    VELT_TRY_ASSIGN(bindGroupLayout, utils::MakeBindGroupLayout(device, entries,
                                                                /*allowInternalBinding=*/true));
    // The layout is given explicitly: a default one is derived from the shader's declarations,
    // which cannot express the internal sample type.
    Ref<PipelineLayoutBase> pipelineLayout;
    VELT_TRY_ASSIGN(pipelineLayout, utils::MakePipelineLayout(device, {bindGroupLayout}));

    FragmentState fragment = {};
    fragment.module = ToAPI(fragmentModule.Get());
    fragment.entryPoint = {"expand_multisample", WGPU_STRLEN};
    // Slots that do not expand are counted too, because WebGPU requires a pipeline's attachment
    // formats to match those of the pass it is used in.
    fragment.targetCount = colorAttachmentCount;
    fragment.targets = states.targets.data();

    utils::HelperRenderPipelineDesc desc;
    desc.label = {"expand_multisample", WGPU_STRLEN};
    desc.layout = pipelineLayout.Get();
    desc.vertexModule = vertexModule.Get();
    desc.vertexEntryPoint = {"vert_fullscreen_quad", WGPU_STRLEN};
    desc.fragment = &fragment;
    desc.depthStencil =
        key.depthStencilFormat != wgpu::TextureFormat::Undefined ? &states.depthStencil : nullptr;
    desc.sampleCount = key.sampleCount;

    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, utils::MakeHelperRenderPipeline(device, desc));
    store->expandResolvePipelines.emplace(key, pipeline);
    return pipeline;
}

// Works like the expand lookup, with a single target and no depth-stencil state. The descriptor's
// layout and sample count keep their defaults: the multisampled texture is only an input here, and
// the key's sample count shapes just the shader.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateMultisampleResolvePipeline(
    DeviceBase* device,
    const MultisampleResolvePipelineKey& key) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (auto it = store->multisampleResolvePipelines.find(key);
        it != store->multisampleResolvePipelines.end()) {
        return it->second;
    }

    Ref<ShaderModuleBase> vertexModule;
    VELT_TRY_ASSIGN(vertexModule, utils::CreateShaderModule(device, kFullscreenQuadVertexWgsl));
    const std::string fragmentSource = GenerateMultisampleResolveFragmentShader(key.sampleCount);
    Ref<ShaderModuleBase> fragmentModule;
    VELT_TRY_ASSIGN(fragmentModule, utils::CreateShaderModule(device, fragmentSource.c_str()));

    ColorTargetState target = {};
    target.format = static_cast<WGPUTextureFormat>(key.format);
    target.blend = nullptr;
    target.writeMask = WGPUColorWriteMask_All;

    FragmentState fragment = {};
    fragment.module = ToAPI(fragmentModule.Get());
    fragment.entryPoint = {"resolve_multisample", WGPU_STRLEN};
    fragment.targetCount = 1;
    fragment.targets = &target;

    utils::HelperRenderPipelineDesc desc;
    desc.label = {"resolve_multisample", WGPU_STRLEN};
    desc.vertexModule = vertexModule.Get();
    desc.vertexEntryPoint = {"vert_fullscreen_quad", WGPU_STRLEN};
    desc.fragment = &fragment;

    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, utils::MakeHelperRenderPipeline(device, desc));
    store->multisampleResolvePipelines.emplace(key, pipeline);
    return pipeline;
}

// Slots with a null view are skipped and so keep Undefined and clear bits. Three RGBA8Unorm
// attachments with 4 samples, all resolving and the outer two expanding, give expand mask 0b101,
// resolve mask 0b111 and sample count 4.
ExpandResolvePipelineKey ComputeExpandResolvePipelineKey(
    const Unpacked<RenderPassDescriptor>& descriptor) {
    ExpandResolvePipelineKey key;
    const size_t count = descriptor->colorAttachmentCount;
    for (uint32_t i = 0; i < count && i < kMaxColorAttachments; ++i) {
        const RenderPassColorAttachment& attachment = descriptor->colorAttachments[i];
        if (attachment.view == nullptr) {
            continue;
        }
        TextureViewBase* view = FromAPI(attachment.view);
        key.colorFormats[i] = view->GetFormat().format;
        if (static_cast<wgpu::LoadOp>(attachment.loadOp) == wgpu::LoadOp::ExpandResolveTexture) {
            key.expandMask |= 1u << i;
        }
        if (attachment.resolveTarget != nullptr) {
            key.resolveMask |= 1u << i;
        }
        // The last slot with a view decides, which is enough because WebGPU requires one sample
        // count across a pass's attachments. Without a colour view the count stays 1.
        key.sampleCount = view->GetTexture()->GetSampleCount();
    }
    if (const RenderPassDepthStencilAttachment* depthStencil = descriptor->depthStencilAttachment;
        depthStencil != nullptr && depthStencil->view != nullptr) {
        key.depthStencilFormat = FromAPI(depthStencil->view)->GetFormat().format;
    }
    return key;
}

// Must run after the pass has begun and before the application's own commands, since the draw
// overwrites the expanding attachments.
MaybeError EncodeExpandResolveDraw(DeviceBase* device,
                                   RenderPassEncoder* pass,
                                   const Unpacked<RenderPassDescriptor>& descriptor) {
    const ExpandResolvePipelineKey key = ComputeExpandResolvePipelineKey(descriptor);
    if (key.expandMask == 0) {
        return {};
    }
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline,
                    GetOrCreateExpandResolvePipeline(
                        device, key, static_cast<uint8_t>(descriptor->colorAttachmentCount)));
    Ref<BindGroupLayoutBase> layout;
    VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));

    std::vector<utils::BindingInitializationRecord> records;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (HasBit(key.expandMask, i)) {
            // The binding number is the slot, as in the shader and the layout. The texture read is
            // the attachment's own resolve target, so an expanding slot must have one.
            records.emplace_back(
                i, Ref<TextureViewBase>(FromAPI(descriptor->colorAttachments[i].resolveTarget)));
        }
    }
    Ref<BindGroupBase> bindGroup;
    VELT_TRY_ASSIGN(bindGroup,
                    utils::MakeBindGroup(device, layout, records, UsageValidationMode::Internal));

    pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
    pass->APISetPipeline(pipeline.Get());
    if (const auto* rect = descriptor.Get<RenderPassDescriptorExpandResolveRect>()) {
        pass->APISetScissorRect(rect->x, rect->y, rect->width, rect->height);
    }
    // The triangle's corners (-1, -1), (3, -1) and (-1, 3) put the clip-space corner (1, 1)
    // exactly on the long edge, so three vertices cover the whole square without an inner seam.
    pass->APIDraw(3, 1, 0, 0);
    // The application's draws must still need their own pipeline and
    // bind groups: WebGPU's state starts empty in every pass.
    pass->ResetStateAfterHelperDraws();
    return {};
}

// The steps that can return an error all come before BeginRenderPass, so an error returned from
// here leaves no half-recorded pass on `encoder`.
MaybeError EncodeMultisampleResolveDraw(DeviceBase* device,
                                        CommandEncoder* encoder,
                                        const ResolveRect& rect,
                                        TextureViewBase* source,
                                        TextureViewBase* destination) {
    MultisampleResolvePipelineKey key;
    key.format = destination->GetFormat().format;
    key.sampleCount = source->GetTexture()->GetSampleCount();
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, GetOrCreateMultisampleResolvePipeline(device, key));
    Ref<BindGroupLayoutBase> layout;
    VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));
    Ref<BindGroupBase> bindGroup;
    VELT_TRY_ASSIGN(bindGroup,
                    utils::MakeBindGroup(device, layout, {{0, Ref<TextureViewBase>(source)}},
                                         UsageValidationMode::Internal));

    RenderPassColorAttachment attachment = {};
    attachment.view = ToAPI(destination);
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.resolveTarget = nullptr;
    // Loading keeps the destination's texels outside `rect`. A clear would wipe them, since the
    // scissor limits draws but not load operations.
    attachment.loadOp = WGPULoadOp_Load;
    attachment.storeOp = WGPUStoreOp_Store;
    RenderPassDescriptor passDescriptor = {};
    passDescriptor.label = kNullStringView;
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &attachment;
    Ref<RenderPassEncoder> pass = encoder->BeginRenderPass(&passDescriptor);
    pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
    pass->APISetPipeline(pipeline.Get());
    pass->APISetScissorRect(rect.x, rect.y, rect.width, rect.height);
    pass->APIDraw(3, 1, 0, 0);
    pass->End();
    return {};
}

}  // namespace velt::native
