/*
 * Turns one recorded WebGPU render pass into commands on the context's current Vulkan command
 * buffer. Before the pass begins, the load operations and contents of its attachments are settled;
 * then a framebuffer is built for a render pass taken from the device's store, and the pass
 * starts. The command loop handles the pass-only commands itself and sends the rest, like the
 * contents of executed bundles, through one shared recorder. Bind groups and immediate data
 * collect in a state that lives for the whole pass and reach Vulkan when a draw flushes them, so a
 * draw must flush before it is recorded.
 */
#include "velt/native/vulkan/RenderPassVk.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "velt/native/ClearWithDraw.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Format.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/vulkan/BindGroupTrackerVk.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/ImmediateDataTrackerVk.h"
#include "velt/native/vulkan/QuerySetVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/RenderPassStoreVk.h"
#include "velt/native/vulkan/RenderPipelineVk.h"
#include "velt/native/vulkan/ResolveTextureLoadingUtilsVk.h"
#include "velt/native/vulkan/TextureViewVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan {

namespace {

// One instance lives for one pass and is shared by the pass's own commands and those of its
// bundles, so both see the same trackers. A new pass starts with empty trackers and assumes
// nothing about what an earlier pass left bound.
struct RenderPassRecordingState {
    Device* device;
    VkCommandBuffer commands;
    // Holds the groups from SetBindGroup until a draw, because which sets have to be bound depends
    // on the layout of the pipeline current at that moment.
    DescriptorSetTracker descriptorSets;
    // Besides the immediate data set by commands, this carries the depth range of the viewport.
    // RecordRenderPass updates that range wherever it records a viewport.
    ImmediateDataTracker immediates;
};

// Setting a bind group or immediate data records nothing by itself. A new kind of draw must call
// this first, or it would run with the sets and constants of the previous flush.
void FlushForDraw(RenderPassRecordingState* state) {
    state->descriptorSets.Flush(state->device, state->commands, VK_PIPELINE_BIND_POINT_GRAPHICS);
    state->immediates.Flush(state->device, state->commands);
}

// The downcast is unchecked and relies on the buffers of a Vulkan device being this backend's
// Buffer. The argument must not be null; the draw count buffer, which is optional, is tested
// before it gets here.
VkBuffer VkBufferOf(BufferBase* buffer) {
    return static_cast<Buffer*>(buffer)->GetHandle();
}

// Records one command that a render pass and a render bundle may both hold.
void RecordRenderCommand(RenderPassRecordingState* state, CommandIterator* commands, Command type) {
    const VulkanFunctions& fn = state->device->GetFunctions();
    VkCommandBuffer cb = state->commands;
    // A branch must take its record with NextCommand and then the data stored behind it, or the
    // next command id would be read from the wrong place. There is no default label, so a
    // compiler's switch warning can point out a Command value that no case names.
    switch (type) {
        case Command::Draw: {
            auto* cmd = commands->NextCommand<DrawCmd>();
            FlushForDraw(state);
            fn.CmdDraw(cb, cmd->vertexCount, cmd->instanceCount, cmd->firstVertex,
                       cmd->firstInstance);
            break;
        }
        case Command::DrawIndexed: {
            auto* cmd = commands->NextCommand<DrawIndexedCmd>();
            FlushForDraw(state);
            fn.CmdDrawIndexed(cb, cmd->indexCount, cmd->instanceCount, cmd->firstIndex,
                              cmd->baseVertex, cmd->firstInstance);
            break;
        }
        case Command::DrawIndirect: {
            auto* cmd = commands->NextCommand<DrawIndirectCmd>();
            FlushForDraw(state);
            // One record is read at the offset. With a draw count of 1 Vulkan does not use the
            // stride, so 0 is enough.
            fn.CmdDrawIndirect(cb, VkBufferOf(cmd->indirectBuffer.Get()), cmd->indirectOffset, 1,
                               0);
            break;
        }
        case Command::DrawIndexedIndirect: {
            auto* cmd = commands->NextCommand<DrawIndexedIndirectCmd>();
            FlushForDraw(state);
            fn.CmdDrawIndexedIndirect(cb, VkBufferOf(cmd->indirectBuffer.Get()),
                                      cmd->indirectOffset, 1, 0);
            break;
        }
        case Command::MultiDrawIndirect:
        case Command::MultiDrawIndexedIndirect: {
            // Both records have the same layout.
            static_assert(sizeof(MultiDrawIndexedIndirectCmd) == sizeof(MultiDrawIndirectCmd));
            auto* cmd = commands->NextCommand<MultiDrawIndirectCmd>();
            // Selects both the entry point and the stride. A plain record is four 4-byte words, 16
            // bytes, and an indexed one has a fifth for the base vertex, 20 bytes, so the second
            // indexed draw is read 20 bytes after the first.
            const bool indexed = type == Command::MultiDrawIndexedIndirect;
            // The sizes of VkDrawIndexedIndirectCommand and VkDrawIndirectCommand.
            const uint32_t stride = indexed ? 20 : 16;
            FlushForDraw(state);
            VkBuffer indirect = VkBufferOf(cmd->indirectBuffer.Get());
            // With a count buffer the GPU reads the number of draws when it executes and takes the
            // smaller of it and maxDrawCount: a stored 5 with a maximum of 2 draws twice. Without
            // one, maxDrawCount is the exact number.
            if (cmd->drawCountBuffer != nullptr) {
                VkBuffer count = VkBufferOf(cmd->drawCountBuffer.Get());
                (indexed ? fn.CmdDrawIndexedIndirectCountKHR : fn.CmdDrawIndirectCountKHR)(
                    cb, indirect, cmd->indirectOffset, count, cmd->drawCountBufferOffset,
                    cmd->maxDrawCount, stride);
            } else {
                (indexed ? fn.CmdDrawIndexedIndirect : fn.CmdDrawIndirect)(
                    cb, indirect, cmd->indirectOffset, cmd->maxDrawCount, stride);
            }
            break;
        }
        case Command::SetRenderPipeline: {
            auto* cmd = commands->NextCommand<SetRenderPipelineCmd>();
            RenderPipeline* pipeline = ToBackend(cmd->pipeline.Get());
            // The pipeline is bound at once, while groups and immediates wait for a draw. Both
            // trackers must hear of the new layout here, or the next flush would bind one of them
            // for the layout of the previous pipeline.
            fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->GetHandle());
            state->descriptorSets.TrackPipeline(pipeline, pipeline->GetVkLayout());
            state->immediates.TrackPipeline(pipeline, pipeline->GetVkLayout());
            break;
        }
        case Command::SetBindGroup: {
            auto* cmd = commands->NextCommand<SetBindGroupCmd>();
            const uint32_t* offsets = nullptr;
            // The offsets lie directly behind the command, so they have to be consumed here. With
            // a count of 0 nothing is stored, and the tracker receives a null pointer.
            if (cmd->dynamicOffsetCount != 0) {
                offsets = commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
            }
            state->descriptorSets.TrackBindGroup(cmd->index, cmd->group.Get(),
                                                 cmd->dynamicOffsetCount, offsets);
            break;
        }
        case Command::SetImmediateData: {
            auto* cmd = commands->NextCommand<SetImmediateDataCmd>();
            // A zero size has no data behind it in the stream, so nothing is read and the tracked
            // words stay as they are.
            if (cmd->size != 0) {
                const uint8_t* data = commands->NextData<uint8_t>(static_cast<size_t>(cmd->size));
                state->immediates.SetImmediateData(cmd->offset, data, cmd->size);
            }
            break;
        }
        case Command::SetIndexBuffer: {
            auto* cmd = commands->NextCommand<SetIndexBufferCmd>();
            // Index and vertex buffers are bound immediately instead of being tracked: Vulkan
            // keeps these bindings when the pipeline changes, and they do not depend on its
            // layout.
            fn.CmdBindIndexBuffer(cb, VkBufferOf(cmd->buffer.Get()), cmd->offset,
                                  cmd->format == wgpu::IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16
                                                                           : VK_INDEX_TYPE_UINT32);
            break;
        }
        case Command::SetVertexBuffer: {
            auto* cmd = commands->NextCommand<SetVertexBufferCmd>();
            VkBuffer buffer = VkBufferOf(cmd->buffer.Get());
            VkDeviceSize offset = cmd->offset;
            fn.CmdBindVertexBuffers(cb, cmd->slot, 1, &buffer, &offset);
            break;
        }
        case Command::InsertDebugMarker:
        case Command::PushDebugGroup: {
            static_assert(sizeof(InsertDebugMarkerCmd) == sizeof(PushDebugGroupCmd));
            const uint32_t length = type == Command::InsertDebugMarker
                                        ? commands->NextCommand<InsertDebugMarkerCmd>()->length
                                        : commands->NextCommand<PushDebugGroupCmd>()->length;
            // The text is stored with its terminating zero, so a label of 3 letters takes 4 chars.
            // It is read before the debug-utils test because the iterator has to pass it even when
            // no label is recorded. Widening to size_t first keeps the addition from wrapping at
            // the largest uint32_t.
            const char* text = commands->NextData<char>(size_t{length} + 1);
            if (state->device->HasDebugUtils()) {
                VkDebugUtilsLabelEXT label = {};
                label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
                label.pLabelName = text;
                // Alpha 1 makes the colour opaque black; the debug-utils extension ignores a
                // colour of four zeros.
                label.color[3] = 1.0f;
                if (type == Command::InsertDebugMarker) {
                    fn.CmdInsertDebugUtilsLabelEXT(cb, &label);
                } else {
                    fn.CmdBeginDebugUtilsLabelEXT(cb, &label);
                }
            }
            break;
        }
        case Command::PopDebugGroup:
            // The record holds nothing that is needed, but taking it moves the iterator on to the
            // next command.
            commands->NextCommand<PopDebugGroupCmd>();
            if (state->device->HasDebugUtils()) {
                fn.CmdEndDebugUtilsLabelEXT(cb);
            }
            break;
        // The caller records the pass-only commands; the others never
        // appear inside a render pass or a bundle.
        case Command::BeginComputePass:
        case Command::BeginOcclusionQuery:
        case Command::BeginRenderPass:
        case Command::ClearBuffer:
        case Command::CopyBufferToBuffer:
        case Command::CopyBufferToTexture:
        case Command::CopyTextureToBuffer:
        case Command::CopyTextureToTexture:
        case Command::Dispatch:
        case Command::DispatchIndirect:
        case Command::EndComputePass:
        case Command::EndOcclusionQuery:
        case Command::EndRenderPass:
        case Command::ExecuteBundles:
        case Command::PixelLocalStorageBarrier:
        case Command::ResolveQuerySet:
        case Command::SetComputePipeline:
        case Command::SetStencilReference:
        case Command::SetViewport:
        case Command::SetScissorRect:
        case Command::SetBlendConstant:
        case Command::WriteBuffer:
        case Command::WriteTimestamp:
            SkipCommand(commands, type);
            break;
    }
}

// The clear value of a colour attachment, in the format's component type:
// Vulkan reads the union by the attachment's numeric format.
VkClearValue ColorClearValue(const Format& format, const Color& color) {
    VkClearValue value = {};
    // The chosen union member matters because the bits are not converted later: 1.0 written as a
    // float is 0x3F800000, which an integer attachment would take as 1065353216.
    switch (format.GetAspectInfo(Aspect::Color).baseType) {
        case TextureComponentType::Float: {
            const std::array<float, 4> c = ConvertToFloatColor(color);
            std::memcpy(value.color.float32, c.data(), sizeof(c));
            break;
        }
        case TextureComponentType::Sint: {
            const std::array<int32_t, 4> c = ConvertToSignedIntegerColor(color);
            std::memcpy(value.color.int32, c.data(), sizeof(c));
            break;
        }
        case TextureComponentType::Uint: {
            const std::array<uint32_t, 4> c = ConvertToUnsignedIntegerColor(color);
            std::memcpy(value.color.uint32, c.data(), sizeof(c));
            break;
        }
    }
    return value;
}

// The load operations in `renderPass` must be final when this is called, since they are part of
// the key that selects the VkRenderPass. An error from the store, a slice view or the framebuffer
// returns before the pass has begun.
MaybeError BeginVkRenderPass(Device* device,
                             CommandRecordingContext* context,
                             BeginRenderPassCmd* renderPass) {
    const AttachmentState* attachments = renderPass->attachmentState.Get();
    // Colour slots may have gaps. With slots 0 and 2 in use, the key keeps the slot numbers 0 and
    // 2, while the views and clear values below are packed without the gap.
    const ColorAttachmentMask colorMask = attachments->GetColorAttachmentsMask();
    RenderPassKey key;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (!colorMask[i]) {
            continue;
        }
        const RenderPassColorAttachmentInfo& color = renderPass->colorAttachments[i];
        key.SetColor(i, color.view->GetFormat().format, color.loadOp, color.storeOp,
                     color.resolveTarget != nullptr);
    }
    const bool hasDepthStencil = attachments->HasDepthStencilAttachment();
    if (hasDepthStencil) {
        const RenderPassDepthStencilAttachmentInfo& ds = renderPass->depthStencilAttachment;
        // Colour attachments use the view's format, which may differ from the texture's, as with
        // sRGB. Here the texture's own format is taken, so it names both aspects whichever aspect
        // the view selects.
        key.SetDepthStencil(ds.view->GetTexture()->GetFormat().format, ds.depthLoadOp,
                            ds.depthStoreOp, ds.depthReadOnly != 0, ds.stencilLoadOp,
                            ds.stencilStoreOp, ds.stencilReadOnly != 0);
    }
    key.SetSampleCount(attachments->GetSampleCount());
    CachedRenderPass cached;
    VELT_TRY(device->GetRenderPassStore()->GetRenderPass(key, &cached));

    // At most 8 colour, 1 depth-stencil and 8 resolve attachments.
    std::array<VkImageView, 2 * kMaxColorAttachments + 1> views;
    // Resolve attachments get no clear value. They come last in the attachment order, so leaving
    // them out does not shift the others.
    std::array<VkClearValue, kMaxColorAttachments + 1> clearValues;
    uint32_t attachmentCount = 0;
    uint32_t clearCount = 0;
    // The views must follow the attachment order of the render pass: colours by rising slot, then
    // depth-stencil, then resolve targets. Colour slots 0 and 2, a depth attachment and a resolve
    // target on slot 2 give the views colour 0, colour 2, depth, resolve 2, with three clear
    // values.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (!colorMask[i]) {
            continue;
        }
        const RenderPassColorAttachmentInfo& color = renderPass->colorAttachments[i];
        auto* view = static_cast<TextureView*>(color.view.Get());
        // A framebuffer needs a view of the one slice rendered to, not of the whole volume. The
        // call writes straight into the next free slot, which is counted after it has succeeded.
        if (view->GetDimension() == wgpu::TextureViewDimension::e3D) {
            VELT_TRY(view->GetDepthSliceView(color.depthSlice, &views[attachmentCount]));
        } else {
            views[attachmentCount] = view->GetHandle();
        }
        ++attachmentCount;
        // Stored even for an attachment that is loaded, because Vulkan looks clear values up by
        // attachment number. Leaving one out would hand the next attachment's value to the wrong
        // attachment.
        clearValues[clearCount++] = ColorClearValue(view->GetFormat(), color.clearColor);
    }
    if (hasDepthStencil) {
        const RenderPassDepthStencilAttachmentInfo& ds = renderPass->depthStencilAttachment;
        views[attachmentCount++] = static_cast<TextureView*>(ds.view.Get())->GetHandle();
        VkClearValue value = {};
        value.depthStencil.depth = ds.clearDepth;
        value.depthStencil.stencil = ds.clearStencil;
        clearValues[clearCount++] = value;
    }
    // A second walk over the slots is needed since the resolve views stand behind the
    // depth-stencil view, not next to their colour views.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (colorMask[i] && renderPass->colorAttachments[i].resolveTarget != nullptr) {
            views[attachmentCount++] =
                static_cast<TextureView*>(renderPass->colorAttachments[i].resolveTarget.Get())
                    ->GetHandle();
        }
    }

    VkFramebufferCreateInfo framebufferInfo = {};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = cached.renderPass;
    framebufferInfo.attachmentCount = attachmentCount;
    framebufferInfo.pAttachments = views.data();
    framebufferInfo.width = renderPass->width;
    framebufferInfo.height = renderPass->height;
    framebufferInfo.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VELT_TRY(CheckVkSuccessImpl(device->GetFunctions().CreateFramebuffer(
                                    device->GetVkDevice(), &framebufferInfo, nullptr, &framebuffer),
                                "CreateFramebuffer"));
    {
        // Destroyed once the submission that uses it completes.
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        // Handed to the deleter before the pass begins, so the framebuffer already has an owner if
        // the expansion below returns an error.
        device->GetDeferredDeleter()->DeferDestruction(framebuffer);
    }

    VkRenderPassBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    beginInfo.renderPass = cached.renderPass;
    beginInfo.framebuffer = framebuffer;
    beginInfo.renderArea = {{0, 0}, {renderPass->width, renderPass->height}};
    beginInfo.clearValueCount = clearCount;
    beginInfo.pClearValues = clearValues.data();
    // The expansion takes over beginning the pass with this begin info, so CmdBeginRenderPass must
    // not follow on this path.
    if (attachments->GetExpandResolveInfo()->attachmentsToExpandResolve.any()) {
        return BeginRenderPassAndExpandResolveTextureWithDraw(device, context, renderPass,
                                                              beginInfo);
    }
    // Inline contents, because bundles are replayed into this same command buffer and not executed
    // as secondary ones.
    device->GetFunctions().CmdBeginRenderPass(context->currentCommandBuffer, &beginInfo,
                                              VK_SUBPASS_CONTENTS_INLINE);
    return {};
}

}  // namespace

// The load operations are changed in `renderPass` itself, and the order matters: clears made by a
// draw become loads, sources of an expansion are initialised, then lazy clears are decided from
// the result, and BeginVkRenderPass reads the outcome.
MaybeError RecordRenderPass(Device* device,
                            CommandRecordingContext* context,
                            CommandIterator* commands,
                            BeginRenderPassCmd* renderPass) {
    const VulkanFunctions& fn = device->GetFunctions();
    VkCommandBuffer cb = context->currentCommandBuffer;
    const TimestampWrites& timestamps = renderPass->timestampWrites;
    // The index doubles as a flag: with kTimestampWriteIndexNone no timestamp is wanted and the
    // query set is not used.
    if (timestamps.beginningOfPassWriteIndex != kTimestampWriteIndexNone) {
        // Reset before the pass (resets are forbidden inside one).
        fn.CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             ToBackend(timestamps.querySet.Get())->GetHandle(),
                             timestamps.beginningOfPassWriteIndex);
    }

    // The attachments that the pass's first draw clears are loaded: that
    // draw is their clear, and it covers the whole render area.
    const ColorAttachmentMask clearedWithDraw = GetColorAttachmentsClearedWithDraw(device, renderPass);
    // Marking the subresource initialised keeps the lazy clear below from turning this new load
    // back into a clear, so the loop has to run before it.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if (clearedWithDraw[i]) {
            RenderPassColorAttachmentInfo& color = renderPass->colorAttachments[i];
            color.loadOp = wgpu::LoadOp::Load;
            color.view->GetTexture()->SetSubresourceInitialized(
                true, color.view->GetSubresourceRange());
        }
    }
    // Expanding reads the resolve target, which the pass's usage records
    // only as an attachment: contents never written must read as zeros
    // (WebGPU's texture initialisation), so they are cleared now, before
    // the pass marks them initialised.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        // A slot without an attachment has a null view, which is tested before the other fields
        // are looked at.
        const RenderPassColorAttachmentInfo& color = renderPass->colorAttachments[i];
        if (color.view != nullptr && color.loadOp == wgpu::LoadOp::ExpandResolveTexture &&
            color.resolveTarget != nullptr) {
            VELT_TRY(static_cast<Texture*>(color.resolveTarget->GetTexture())
                         ->InitializeContentsIfNeeded(context,
                                                      color.resolveTarget->GetSubresourceRange()));
        }
    }
    // An attachment loaded over contents never written loads a clear
    // instead; what the pass stores becomes initialised.
    LazyClearRenderPassAttachments(renderPass);
    VELT_TRY(BeginVkRenderPass(device, context, renderPass));
    // Set after the begin succeeded, so an error returned above leaves the flag as it was.
    context->renderPassRecorded = true;

    RenderPassRecordingState state{device, cb, {}, {}};
    const float width = static_cast<float>(renderPass->width);
    const float height = static_cast<float>(renderPass->height);
    // Dynamic state carries over from earlier commands in the buffer, so the pass sets its
    // defaults before the first draw: stencil reference 0, blend constant zero, and the whole
    // target as viewport and scissor. Doing this after the begin also replaces what an expansion
    // may have set.
    fn.CmdSetLineWidth(cb, 1.0f);
    fn.CmdSetDepthBounds(cb, 0.0f, 1.0f);
    fn.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    const float zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    fn.CmdSetBlendConstants(cb, zeros);
    // WebGPU's framebuffer Y points down and its clip-space Y up; a negative
    // height starting at the bottom edge flips Vulkan's viewport to match
    // (VK_KHR_maintenance1, core in 1.1).
    const VkViewport viewport = {0.0f, height, width, -height, 0.0f, 1.0f};
    fn.CmdSetViewport(cb, 0, 1, &viewport);
    // The scissor is not flipped: both APIs measure it in framebuffer coordinates from the
    // top-left corner.
    const VkRect2D scissor = {{0, 0}, {renderPass->width, renderPass->height}};
    fn.CmdSetScissor(cb, 0, 1, &scissor);
    // Must agree with the depth range of the viewport just recorded, as shaders that write
    // frag_depth are clamped with these words.
    state.immediates.SetDepthRangeWords(0.0f, 1.0f);

    Command type;
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::BeginOcclusionQuery: {
                auto* cmd = commands->NextCommand<BeginOcclusionQueryCmd>();
                // Without the precise flag the result just tells zero from non-zero, which is what
                // WebGPU promises for occlusion queries.
                fn.CmdBeginQuery(cb, ToBackend(cmd->querySet.Get())->GetHandle(),
                                 cmd->queryIndex, 0);
                break;
            }
            case Command::EndOcclusionQuery: {
                auto* cmd = commands->NextCommand<EndOcclusionQueryCmd>();
                fn.CmdEndQuery(cb, ToBackend(cmd->querySet.Get())->GetHandle(), cmd->queryIndex);
                break;
            }
            case Command::SetStencilReference: {
                auto* cmd = commands->NextCommand<SetStencilReferenceCmd>();
                fn.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, cmd->reference);
                break;
            }
            case Command::SetViewport: {
                auto* cmd = commands->NextCommand<SetViewportCmd>();
                // The rectangle stays the same and is walked from its bottom edge: y 0.5 with
                // height 3 becomes y 3.5 with height -3, still rows 0.5 to 3.5.
                VkViewport vp = {cmd->x,     cmd->y + cmd->height, cmd->width,
                                 -cmd->height, cmd->minDepth,      cmd->maxDepth};
                // A zero width is invalid in Vulkan
                // (VUID-VkViewport-width-01770); an empty viewport draws
                // nothing either way.
                if (cmd->width == 0.0f) {
                    vp.x = 0.0f;
                    vp.width = 1.0f;
                    vp.height = 0.0f;
                }
                fn.CmdSetViewport(cb, 0, 1, &vp);
                // Records no command yet; the new range is pushed by the next draw's flush.
                state.immediates.SetDepthRangeWords(cmd->minDepth, cmd->maxDepth);
                break;
            }
            case Command::SetScissorRect: {
                auto* cmd = commands->NextCommand<SetScissorRectCmd>();
                const VkRect2D rect = {
                    {static_cast<int32_t>(cmd->x), static_cast<int32_t>(cmd->y)},
                    {cmd->width, cmd->height}};
                fn.CmdSetScissor(cb, 0, 1, &rect);
                break;
            }
            case Command::SetBlendConstant: {
                auto* cmd = commands->NextCommand<SetBlendConstantCmd>();
                const std::array<float, 4> constants = ConvertToFloatColor(cmd->color);
                fn.CmdSetBlendConstants(cb, constants.data());
                break;
            }
            case Command::WriteTimestamp: {
                auto* cmd = commands->NextCommand<WriteTimestampCmd>();
                // Reset before the pass began.
                fn.CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                     ToBackend(cmd->querySet.Get())->GetHandle(), cmd->queryIndex);
                break;
            }
            case Command::ExecuteBundles: {
                auto* cmd = commands->NextCommand<ExecuteBundlesCmd>();
                RenderBundleRef* bundles = commands->NextData<RenderBundleRef>(cmd->count);
                for (uint32_t i = 0; i < cmd->count; ++i) {
                    CommandIterator* bundleCommands = bundles[i]->GetCommands();
                    // The iterator stays where the last replay left it. Without the rewind, a
                    // bundle executed a second time would look finished and draw nothing.
                    bundleCommands->Reset();
                    Command bundleType;
                    while (bundleCommands->NextCommandId(&bundleType)) {
                        // Works on the pass's own state, so what a bundle sets is tracked just
                        // like the pass's own commands.
                        RecordRenderCommand(&state, bundleCommands, bundleType);
                    }
                }
                break;
            }
            case Command::EndRenderPass: {
                commands->NextCommand<EndRenderPassCmd>();
                fn.CmdEndRenderPass(cb);
                // Written after the pass has ended, so the time includes the attachments' stores
                // and resolves.
                if (timestamps.endOfPassWriteIndex != kTimestampWriteIndexNone) {
                    fn.CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                         ToBackend(timestamps.querySet.Get())->GetHandle(),
                                         timestamps.endOfPassWriteIndex);
                }
                // The iterator now stands behind the pass, and the caller can go on with the
                // commands that follow it.
                return {};
            }
            // What a bundle may hold, and the commands a render pass never holds.
            case Command::BeginComputePass:
            case Command::BeginRenderPass:
            case Command::ClearBuffer:
            case Command::CopyBufferToBuffer:
            case Command::CopyBufferToTexture:
            case Command::CopyTextureToBuffer:
            case Command::CopyTextureToTexture:
            case Command::Dispatch:
            case Command::DispatchIndirect:
            case Command::Draw:
            case Command::DrawIndexed:
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::EndComputePass:
            case Command::InsertDebugMarker:
            case Command::PixelLocalStorageBarrier:
            case Command::PopDebugGroup:
            case Command::PushDebugGroup:
            case Command::ResolveQuerySet:
            case Command::SetComputePipeline:
            case Command::SetRenderPipeline:
            case Command::SetBindGroup:
            case Command::SetImmediateData:
            case Command::SetIndexBuffer:
            case Command::SetVertexBuffer:
            case Command::WriteBuffer:
                // Only the id has been read so far; the record itself is still in the stream and
                // is taken by RecordRenderCommand.
                RecordRenderCommand(&state, commands, type);
                break;
        }
    }
    return {};
}

}  // namespace velt::native::vulkan
