// The expand subpass of render passes that load their resolve targets.
#include "velt/native/vulkan/ResolveTextureLoadingUtilsVk.h"

#include <vector>

#include "absl/strings/str_format.h"
#include "lumo/lang/wgsl/extension.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/ExpandResolveByDrawing.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/TextureView.h"
#include "velt/native/vulkan/BindGroupVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/RenderPipelineVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan {

namespace {

// index must stay below 32, the width of the mask, as a wider shift is undefined in C++; callers
// loop below kMaxColorAttachments. With mask 0b100, index 2 gives true and index 0 gives false.
bool IsExpanded(uint32_t mask, uint32_t index) {
    return ((mask >> index) & 1u) != 0;
}

}  // namespace

// One pass over the attachments fills three strings, since the bindings, the struct members and
// the assignments belong in different places of the WGSL text. Only expandMask is read, so keys
// that differ elsewhere give the same shader. Indices are not compacted: a mask of 0b101 yields
// bindings, locations and variables 0 and 2, and the bind group and pipeline targets are numbered
// the same way.
std::string GenerateExpandResolveShader(const ExpandResolvePipelineKey& key) {
    // WGSL wants its enable directives ahead of every declaration, so this starts the string.
    std::string main = "enable quorvex_internal_input_attachments;";
    std::string outputs;
    std::string body;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (!IsExpanded(key.expandMask, i)) {
            continue;
        }
        main += absl::StrFormat(
            "@group(0) @binding(%u) @input_attachment_index(%u) var srcTex%u : "
            "input_attachment<f32>;\n",
            i, i, i);
        outputs += absl::StrFormat("@location(%u) output%u : vec4f,\n", i, i);
        body += absl::StrFormat("\toutputColor.output%u = inputAttachmentLoad(srcTex%u);\n", i, i);
    }
    main += "struct OutputColor {\n" + outputs + "}\n\n";
    main +=
        "\n@fragment fn blit_to_color() -> OutputColor {\n    var outputColor : OutputColor;\n" +
        body + "\n    return outputColor;\n}";
    return main;
}

// Looks up the key alone, so colorAttachmentCount has to agree with it; the caller derives both
// from the same attachments.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateExpandResolvePipeline(
    Device* device,
    const ExpandResolvePipelineKey& key,
    uint8_t colorAttachmentCount) {
    InternalPipelines* store = device->GetInternalPipelines();
    if (auto it = store->expandResolvePipelines.find(key);
        it != store->expandResolvePipelines.end()) {
        return it->second;
    }

    Ref<ShaderModuleBase> vertexModule;
    VELT_TRY_ASSIGN(vertexModule, utils::CreateShaderModule(device, kFullscreenQuadVertexWgsl));
    const std::string fragmentSource = GenerateExpandResolveShader(key);
    Ref<ShaderModuleBase> fragmentModule;
    VELT_TRY_ASSIGN(fragmentModule, utils::CreateShaderModule(
                                        device, fragmentSource.c_str(),
                                        {lumo::wgsl::Extension::kQuorvexInternalInputAttachments}));

    // Holds the target and depth-stencil state that fragment and desc only point to, so it has to
    // live until the pipeline is made.
    ExpandResolveTargetStates states;
    FillExpandResolveTargetStates(key, colorAttachmentCount, WGPUCompareFunction_Undefined,
                                  &states);

    FragmentState fragment = {};
    fragment.module = ToAPI(fragmentModule.Get());
    fragment.entryPoint = kNullStringView;
    fragment.targetCount = colorAttachmentCount;
    fragment.targets = states.targets.data();

    utils::HelperRenderPipelineDesc desc;
    desc.label = {"blit_color_to_color", WGPU_STRLEN};
    desc.vertexModule = vertexModule.Get();
    desc.vertexEntryPoint = kNullStringView;
    desc.fragment = &fragment;
    // The pipeline has to match the pass's attachments, so a depth-stencil state is given exactly
    // when the pass has such an attachment, though the shader writes colors only.
    desc.depthStencil =
        key.depthStencilFormat != wgpu::TextureFormat::Undefined ? &states.depthStencil : nullptr;
    desc.sampleCount = key.sampleCount;
    // The derived layout holds input attachments, an internal binding type.
    desc.allowInternalBinding = true;

    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, utils::MakeHelperRenderPipeline(device, desc));
    // The store keeps its own reference beside the returned one, so later passes with an equal key
    // end at the lookup above.
    store->expandResolvePipelines.emplace(key, pipeline);
    return pipeline;
}

// Works in two halves: first it describes the pass as a key and gets the pipeline and bind group,
// which can fail; then it records the barriers, the start of the pass, the draw and the step to
// the next subpass. Keep anything that can return an error in the first half, or a failure would
// leave a half-recorded pass in the command buffer.
MaybeError BeginRenderPassAndExpandResolveTextureWithDraw(Device* device,
                                                          CommandRecordingContext* context,
                                                          const BeginRenderPassCmd* renderPass,
                                                          const VkRenderPassBeginInfo& beginInfo) {
    const AttachmentState* attachments = renderPass->attachmentState.Get();
    const ColorAttachmentMask colorMask = attachments->GetColorAttachmentsMask();
    uint32_t colorAttachmentCount = 0;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (colorMask[i]) {
            // One past the highest used index, not the number of attachments, because targets are
            // addressed by index: attachments 0 and 2 give 3.
            colorAttachmentCount = i + 1;
        }
    }

    ExpandResolvePipelineKey key;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (!colorMask[i]) {
            continue;
        }
        const RenderPassColorAttachmentInfo& color = renderPass->colorAttachments[i];
        if (color.loadOp == wgpu::LoadOp::ExpandResolveTexture) {
            // Later loops dereference the resolve target of each expanding attachment without
            // another test and rely on this check.
            VELT_INVALID_IF(color.resolveTarget == nullptr,
                            "resolveTarget at %d has been removed by some workarounds. %s "
                            "doesn't support this yet.",
                            i, wgpu::LoadOp::ExpandResolveTexture);
            key.expandMask |= 1u << i;
        }
        // resolveMask also covers attachments that resolve without expanding: if attachment 0
        // clears and resolves and attachment 1 expands, it is 0b11 while expandMask is 0b10.
        if (color.resolveTarget != nullptr) {
            key.resolveMask |= 1u << i;
        } else {
            key.resolveMask &= ~(1u << i);
        }
        key.colorFormats[i] = color.view->GetFormat().format;
        // Each attachment overwrites the last value; WebGPU requires one sample count for the
        // whole pass, so they agree.
        key.sampleCount = color.view->GetTexture()->GetSampleCount();
    }
    if (attachments->HasDepthStencilAttachment()) {
        key.depthStencilFormat = renderPass->depthStencilAttachment.view->GetFormat().format;
    }

    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, GetOrCreateExpandResolvePipeline(
                                  device, key, static_cast<uint8_t>(colorAttachmentCount)));
    Ref<BindGroupLayoutBase> layout;
    VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));

    std::vector<utils::BindingInitializationRecord> records;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (!IsExpanded(key.expandMask, i)) {
            continue;
        }
        // The binding number is the attachment index, as in the generated shader, so mask 0b100
        // gives a single record for binding 2.
        records.emplace_back(i, renderPass->colorAttachments[i].resolveTarget);
    }
    Ref<BindGroupBase> bindGroup;
    VELT_TRY_ASSIGN(bindGroup,
                    utils::MakeBindGroup(device, layout, records, UsageValidationMode::Internal));

    // Every object exists: from here on nothing fails. The expand subpass
    // reads the resolve targets in the layout their input attachment
    // references start in.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (IsExpanded(key.expandMask, i)) {
            TextureViewBase* resolveTarget = renderPass->colorAttachments[i].resolveTarget.Get();
            // Recorded ahead of CmdBeginRenderPass because Vulkan limits barriers inside a render
            // pass to the subpass's declared self-dependencies.
            static_cast<Texture*>(resolveTarget->GetTexture())
                ->RecordUsageTransition(context, kResolveAttachmentLoadUsage,
                                        wgpu::ShaderStage::Fragment,
                                        resolveTarget->GetSubresourceRange());
        }
    }

    const VulkanFunctions& fn = device->GetFunctions();
    VkCommandBuffer commands = context->currentCommandBuffer;
    fn.CmdBeginRenderPass(commands, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    // The draw only copies texels: no flip is needed, unlike the pass's own
    // viewport that the caller sets afterwards.
    const VkExtent2D extent = {renderPass->width, renderPass->height};
    const VkViewport viewport = {
        0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
        0.0f, 1.0f};
    fn.CmdSetViewport(commands, 0, 1, &viewport);
    const VkRect2D scissor = {{0, 0}, extent};
    fn.CmdSetScissor(commands, 0, 1, &scissor);
    auto* vkPipeline = static_cast<RenderPipeline*>(pipeline.Get());
    fn.CmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, vkPipeline->GetHandle());
    const VkDescriptorSet set = static_cast<BindGroup*>(bindGroup.Get())->GetHandle();
    fn.CmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, vkPipeline->GetVkLayout(),
                             0, 1, &set, 0, nullptr);
    // No vertex buffer is bound, so the vertex shader has to make its three positions from the
    // vertex index.
    fn.CmdDraw(commands, 3, 1, 0, 0);
    // Commands recorded by the caller from here on land in the main subpass. Vulkan also forbids
    // ending a render pass before its last subpass.
    fn.CmdNextSubpass(commands, VK_SUBPASS_CONTENTS_INLINE);

    // The main subpass's resolve reference moved them to the attachment
    // layout.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (IsExpanded(key.expandMask, i)) {
            TextureViewBase* resolveTarget = renderPass->colorAttachments[i].resolveTarget.Get();
            // Only the tracked usage changes, so the next transition of this texture starts from
            // the state the pass puts it in.
            static_cast<Texture*>(resolveTarget->GetTexture())
                ->RecordUsageWithoutBarrier(wgpu::TextureUsage::RenderAttachment,
                                            wgpu::ShaderStage::Fragment,
                                            resolveTarget->GetSubresourceRange());
        }
    }
    return {};
}

}  // namespace velt::native::vulkan
