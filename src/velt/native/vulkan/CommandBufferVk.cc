/*
 * Turns a recorded command stream into Vulkan calls with one loop, RecordCommands, which reads a
 * command id, then that command's record, then any data trailing it. The order inside a copy or
 * clear is fixed: lazy initialisation first, then the barrier to the needed usage, then the Vulkan
 * command itself. Render passes have their whole scope prepared before they start, because clears
 * and copies cannot be recorded inside one. The helpers share the recording context, which holds
 * the current command buffer, the pending buffer barriers and the temporary buffers to keep alive.
 */
#include "velt/native/vulkan/CommandBufferVk.h"

#include <cstring>

#include "velt/native/Buffer.h"
#include "velt/native/Commands.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/ComputePassVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QuerySetVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/RenderPassVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan {

namespace {

// The cast is unchecked, so the buffer must belong to this backend. The same holds for AsVkTexture
// below.
Buffer* AsVkBuffer(BufferBase* buffer) {
    return static_cast<Buffer*>(buffer);
}

Texture* AsVkTexture(TextureBase* texture) {
    return static_cast<Texture*>(texture);
}

constexpr wgpu::TextureUsage kTextureCopySrc = wgpu::TextureUsage::CopySrc;
constexpr wgpu::TextureUsage kTextureCopyDst = wgpu::TextureUsage::CopyDst;

// One zero dimension is enough to make a copy empty: 16 x 16 x 0 moves nothing. Callers test this
// first because Vulkan does not accept zero-sized image regions, and an empty copy then causes no
// clear or barrier either.
bool IsEmptyCopy(const Extent3D& copySize) {
    return copySize.width == 0 || copySize.height == 0 || copySize.depthOrArrayLayers == 0;
}

// The braces fill the fields by position, so the order here has to follow the declaration of
// BufferCopyLayout.
BufferCopyLayout ToCopyLayout(const BufferCopy& copy) {
    return {copy.offset, copy.bytesPerRow, copy.rowsPerImage};
}

TextureCopyLocation ToCopyLocation(const TextureCopy& copy) {
    return {copy.texture.Get(), copy.mipLevel, copy.origin, copy.aspect};
}

// One side of a vkCmdCopyImage region. A 2D side addresses its layers as
// array layers; a 3D side addresses its depth slices through the offset
// (Vulkan 1.1 lets the two match layer count against extent depth).
void FillImageCopySide(const TextureCopy& copy,
                       Aspect aspect,
                       VkImageSubresourceLayers* subresource,
                       VkOffset3D* offset,
                       uint32_t layerCount) {
    // Vulkan wants the same kind of region for each aspect, so the caller passes one aspect at a
    // time and calls this once per side.
    subresource->aspectMask = ToVkImageAspectFlags(aspect);
    subresource->mipLevel = copy.mipLevel;
    *offset = {static_cast<int32_t>(copy.origin.x), static_cast<int32_t>(copy.origin.y), 0};
    switch (copy.texture->GetDimension()) {
        case wgpu::TextureDimension::Undefined:
        // A 1D texture has a single layer and no depth, so origin.z is not used and the z offset
        // stays 0.
        case wgpu::TextureDimension::e1D:
            subresource->baseArrayLayer = 0;
            subresource->layerCount = 1;
            break;
        // For a 2D texture origin.z is the first array layer: an origin.z of 3 with a layerCount
        // of 2 addresses layers 3 and 4, while the z offset stays 0.
        case wgpu::TextureDimension::e2D:
            subresource->baseArrayLayer = copy.origin.z;
            subresource->layerCount = layerCount;
            break;
        case wgpu::TextureDimension::e3D:
            subresource->baseArrayLayer = 0;
            subresource->layerCount = 1;
            // Here origin.z is a depth slice, so it replaces the 0 set above. The number of slices
            // is not stored on this side; it travels in the region's extent depth.
            offset->z = static_cast<int32_t>(copy.origin.z);
            break;
    }
}

// Before a copy writes `copy`: a copy that covers whole subresources only
// marks them initialised, a partial one first clears what is not.
MaybeError PrepareTextureCopyDestination(CommandRecordingContext* context,
                                         const TextureCopy& copy,
                                         const Extent3D& copySize,
                                         const SubresourceRange& range) {
    Texture* texture = AsVkTexture(copy.texture.Get());
    if (IsCompleteSubresourceCopiedTo(texture, copySize, copy.mipLevel, copy.aspect)) {
        // Skipping the clear is sound only because the copy that follows overwrites all of the
        // range. Marking a partly covered range this way would expose undefined texels to later
        // reads.
        texture->SetSubresourceInitialized(true, range);
        return {};
    }
    return texture->InitializeContentsIfNeeded(context, range);
}

// The caller must have checked HasDebugUtils first, since these entry points come from an optional
// extension.
void RecordDebugLabel(Device* device, VkCommandBuffer commands, Command type, const char* text) {
    const VulkanFunctions& fn = device->GetFunctions();
    VkDebugUtilsLabelEXT label = {};
    label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
    label.pLabelName = text;
    // The other three components stay 0 from the initialiser, which makes the label opaque black.
    label.color[3] = 1.0f;
    // A marker stands alone, whereas the other branch opens a label region that stays open until
    // PopDebugGroup records the matching end call.
    if (type == Command::InsertDebugMarker) {
        fn.CmdInsertDebugUtilsLabelEXT(commands, &label);
    } else {
        fn.CmdBeginDebugUtilsLabelEXT(commands, &label);
    }
}

}  // namespace

Ref<CommandBuffer> CommandBuffer::Create(CommandEncoder* encoder,
                                         const CommandBufferDescriptor* descriptor) {
    return AcquireRef(new CommandBuffer(encoder, descriptor));
}

CommandBuffer::~CommandBuffer() = default;

MaybeError PrepareSyncScopeResources(Device* device,
                                     CommandRecordingContext* context,
                                     const SyncScopeResourceUsage& usage) {
    for (size_t i = 0; i < usage.buffers.size(); ++i) {
        Buffer* buffer = AsVkBuffer(usage.buffers[i]);
        buffer->InitializeDataIfNeeded(context);
        // The indirect arguments the frontend validates are read from its
        // own copy (the internal indirect usage); the application's buffer
        // is not read by the draw itself.
        const uint64_t bufferUsage =
            static_cast<uint64_t>(usage.bufferSyncStates[i].usage) & ~buffer_usage::kIndirect;
        // This changes the tracked usage and leaves the barrier pending in the context.
        // EmitBufferBarriers at the end of the function records the pending ones together, so it
        // must run before any command of the scope.
        buffer->ChangeUsageNow(context, bufferUsage,
                               static_cast<uint64_t>(usage.bufferSyncStates[i].shaderStages));
    }

    // Barriers whose destination is at the start of the pipeline (indirect
    // arguments, vertex input, vertex shaders) go in a batch of their own,
    // recorded first, so that the later stages of the other batch do not
    // widen their wait.
    struct BarrierGroup {
        // The stage masks are the union over all barriers in the group, so each barrier added can
        // widen the wait of the others in the same batch.
        std::vector<VkImageMemoryBarrier> barriers;
        VkPipelineStageFlags srcStages = 0;
        VkPipelineStageFlags dstStages = 0;
    };
    // Index 0 holds the early-stage group and index 1 the rest. The recording loop below relies on
    // this order.
    BarrierGroup groups[2];
    constexpr VkPipelineStageFlags kEarlyStages = VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT |
                                                  VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                                                  VK_PIPELINE_STAGE_VERTEX_SHADER_BIT;
    for (size_t i = 0; i < usage.textures.size(); ++i) {
        Texture* texture = AsVkTexture(usage.textures[i]);
        const TextureSyncStateStorage& states = usage.textureSyncStates[i];
        // Attachments are cleared by their load operation instead, except
        // those of 3D textures: a pass loads and stores one depth slice, yet
        // the whole mip level counts as initialised after it, so the other
        // slices are cleared first.
        const bool is3D = texture->GetDimension() == wgpu::TextureDimension::e3D;
        // The clears run before AddPassTransitions, so the transitions are computed from the state
        // the clears leave behind. In the other order a clear could move the image out of the
        // layout the pass expects.
        VELT_TRY(states.Iterate([&](const SubresourceRange& range,
                                    const TextureSyncState& state) -> MaybeError {
            // Masking out RenderAttachment leaves None for a plain attachment, and also for a
            // subresource the scope does not use, so both are skipped. An attachment that is
            // sampled as well keeps its binding bit and is initialised, because the shader may
            // read it.
            if (!is3D &&
                (state.usage & ~wgpu::TextureUsage::RenderAttachment) == wgpu::TextureUsage::None) {
                return {};
            }
            return texture->InitializeContentsIfNeeded(context, range);
        }));

        // Collected per texture first, because the batch can be chosen only once the destination
        // stages of this texture are known.
        std::vector<VkImageMemoryBarrier> barriers;
        VkPipelineStageFlags srcStages = 0;
        VkPipelineStageFlags dstStages = 0;
        texture->AddPassTransitions(context, states, &barriers, &srcStages, &dstStages);
        // A texture already in the right state adds nothing, so its stages must not widen either
        // group.
        if (barriers.empty()) {
            continue;
        }
        // One early stage is enough to pick group 0, and the texture's barriers are not split. A
        // texture read by both the vertex and the fragment shader goes there with both stages in
        // its destination mask.
        BarrierGroup& group = groups[(dstStages & kEarlyStages) != 0 ? 0 : 1];
        group.barriers.insert(group.barriers.end(), barriers.begin(), barriers.end());
        group.srcStages |= srcStages;
        group.dstStages |= dstStages;
    }
    for (const BarrierGroup& group : groups) {
        // An empty group still has stage masks of 0, which are not valid arguments for a plain
        // vkCmdPipelineBarrier call.
        if (group.barriers.empty()) {
            continue;
        }
        device->GetFunctions().CmdPipelineBarrier(
            context->currentCommandBuffer, group.srcStages, group.dstStages, 0, 0, nullptr, 0,
            nullptr, static_cast<uint32_t>(group.barriers.size()), group.barriers.data());
    }
    // Records the buffer barriers left pending by the first loop. Without this call the tracked
    // usages would already say the new state while the GPU had not synchronised for it.
    context->EmitBufferBarriers(device);
    return {};
}

// Scans for runs of set bits so that neighbouring queries share one call. For the bits 0, 1, 1, 0,
// 1 it resets two queries from index 1 and then one query from index 4. With no bits set it
// records nothing.
void ResetUsedQueriesInPass(Device* device,
                            VkCommandBuffer commands,
                            VkQueryPool pool,
                            const std::vector<bool>& queryBits) {
    const uint32_t count = static_cast<uint32_t>(queryBits.size());
    uint32_t i = 0;
    while (i < count) {
        if (!queryBits[i]) {
            ++i;
            continue;
        }
        const uint32_t first = i;
        while (i < count && queryBits[i]) {
            ++i;
        }
        device->GetFunctions().CmdResetQueryPool(commands, pool, first, i - first);
    }
}

// The sides differ when one is cut short at the edge of its mip level. A 60-texel-wide texture
// with 4 x 4 blocks has a mip level 2 that is 15 texels wide: a 16-wide copy is cut to 15 there,
// but stays 16 on a mip level that is 16 wide.
bool CopyExtentsMatch(const TextureCopy& source,
                      const TextureCopy& destination,
                      const Extent3D& copySize) {
    const Extent3D a = ClampTextureCopyExtent(ToCopyLocation(source), copySize);
    const Extent3D b = ClampTextureCopyExtent(ToCopyLocation(destination), copySize);
    return a.width == b.width && a.height == b.height &&
           a.depthOrArrayLayers == b.depthOrArrayLayers;
}

MaybeError CopyTextureThroughBuffer(CommandRecordingContext* context,
                                    const TextureCopy& source,
                                    const TextureCopy& destination,
                                    const Extent3D& copySize) {
    Texture* sourceTexture = AsVkTexture(source.texture.Get());
    Texture* destinationTexture = AsVkTexture(destination.texture.Get());
    auto* device = static_cast<Device*>(sourceTexture->GetDevice());
    // The source's block is used for both sides, which relies on the two formats having the same
    // block size and byte size.
    const TexelBlockInfo& block = sourceTexture->GetFormat().GetAspectInfo(source.aspect).block;

    // The copy size is in whole blocks, so these divisions are exact.
    const uint32_t blocksPerRow = copySize.width / block.width;
    const uint32_t rowsPerImage = copySize.height / block.height;
    BufferCopyLayout layout;
    layout.offset = 0;
    // Rows are packed without padding. A 16 x 8 copy of 4 x 4 blocks of 8 bytes has 4 blocks per
    // row and 2 rows, so bytesPerRow is 32 and one layer takes 64 bytes.
    layout.bytesPerRow = blocksPerRow * block.byteSize;
    layout.rowsPerImage = rowsPerImage;
    BufferDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    // The first factor is 64-bit, so the whole product is computed at 64 bits and a large copy
    // does not wrap.
    descriptor.size =
        uint64_t{copySize.depthOrArrayLayers} * block.byteSize * rowsPerImage * blocksPerRow;
    descriptor.mappedAtCreation = false;
    Ref<BufferBase> created;
    VELT_TRY_ASSIGN(created, device->CreateBuffer(&descriptor));
    Buffer* buffer = AsVkBuffer(created.Get());

    const VulkanFunctions& fn = device->GetFunctions();
    buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
    // Both regions use the same packed layout, so a block is read back from the offset it was
    // written to. Each takes its own side's location, which is what lets the two image extents
    // differ.
    const VkBufferImageCopy readRegion =
        MakeBufferImageCopyRegion(layout, ToCopyLocation(source), copySize);
    fn.CmdCopyImageToBuffer(context->currentCommandBuffer, sourceTexture->GetHandle(),
                            VK_IMAGE_LAYOUT_GENERAL, buffer->GetHandle(), 1, &readRegion);

    // This barrier makes the second copy wait for the first one's writes to the buffer. Without it
    // the destination could receive stale bytes.
    buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopySrc, 0);
    const VkBufferImageCopy writeRegion =
        MakeBufferImageCopyRegion(layout, ToCopyLocation(destination), copySize);
    fn.CmdCopyBufferToImage(context->currentCommandBuffer, buffer->GetHandle(),
                            destinationTexture->GetHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            1, &writeRegion);

    // The submission still reads it after this command buffer lets go.
    context->keptAliveBuffers.push_back(Ref<Buffer>(buffer));
    return {};
}

MaybeError CommandBuffer::RecordCopyTextureToTexture(CommandRecordingContext* context,
                                                     const TextureCopy& source,
                                                     const TextureCopy& destination,
                                                     const Extent3D& copySize) {
    if (IsEmptyCopy(copySize)) {
        return {};
    }
    auto* device = static_cast<Device*>(GetDevice());
    Texture* sourceTexture = AsVkTexture(source.texture.Get());
    Texture* destinationTexture = AsVkTexture(destination.texture.Get());
    const SubresourceRange sourceRange = GetSubresourcesAffectedByCopy(source, copySize);
    const SubresourceRange destinationRange = GetSubresourcesAffectedByCopy(destination, copySize);
    // Both lazy clears come before both transitions, so that the last state recorded for each
    // texture is the one its copy needs.
    VELT_TRY(sourceTexture->InitializeContentsIfNeeded(context, sourceRange));
    VELT_TRY(PrepareTextureCopyDestination(context, destination, copySize, destinationRange));
    sourceTexture->RecordUsageTransition(context, kTextureCopySrc, wgpu::ShaderStage::None,
                                         sourceRange);
    destinationTexture->RecordUsageTransition(context, kTextureCopyDst, wgpu::ShaderStage::None,
                                              destinationRange);

    // The detour costs an extra buffer and a second copy, so all three conditions must hold.
    // Uncompressed formats and compressed copies with equal extents go on to the direct path
    // below.
    if (device->IsToggleEnabled(Toggle::UseTemporaryBufferInTextureToTextureCopy) &&
        sourceTexture->GetFormat().isCompressed &&
        !CopyExtentsMatch(source, destination, copySize)) {
        return CopyTextureThroughBuffer(context, source, destination, copySize);
    }

    const bool isAny3D = sourceTexture->GetDimension() == wgpu::TextureDimension::e3D ||
                         destinationTexture->GetDimension() == wgpu::TextureDimension::e3D;
    // A region has one extent for both sides. Its width and height come from the copy size cut to
    // the destination's mip level.
    const Extent3D extent = ClampTextureCopyExtent(ToCopyLocation(destination), copySize);
    // Only the aspects the copy names: a Stencil8 texture kept in a combined
    // depth-stencil image has a depth aspect nobody wrote.
    const Aspect aspects = sourceTexture->GetTrackedAspects() & source.aspect;
    // Records one copy per aspect present, so a combined depth-stencil copy becomes two
    // vkCmdCopyImage calls.
    for (Aspect aspect : {Aspect::Color, Aspect::Depth, Aspect::Stencil, Aspect::Plane0,
                          Aspect::Plane1, Aspect::Plane2}) {
        if (!HasAspect(aspects, aspect)) {
            continue;
        }
        VkImageCopy region = {};
        FillImageCopySide(source, aspect, &region.srcSubresource, &region.srcOffset,
                          copySize.depthOrArrayLayers);
        FillImageCopySide(destination, aspect, &region.dstSubresource, &region.dstOffset,
                          copySize.depthOrArrayLayers);
        // Between two 2D textures the layers are counted in layerCount and the depth must be 1.
        // Copying 6 layers from 2D to 3D gives a source layerCount of 6, a destination layerCount
        // of 1 and a depth of 6.
        region.extent = {extent.width, extent.height, isAny3D ? copySize.depthOrArrayLayers : 1};
        device->GetFunctions().CmdCopyImage(
            context->currentCommandBuffer, sourceTexture->GetHandle(), VK_IMAGE_LAYOUT_GENERAL,
            destinationTexture->GetHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    return {};
}

// Fills the range with zeros if some query has no result, then copies each run of written queries
// over it. For 4 queries from index 4 at offset 256, with query 6 unwritten, it zeroes 32 bytes at
// 256, copies queries 4 and 5 to 256 and query 7 to 280. The caller has already dropped a
// queryCount of 0.
void CommandBuffer::RecordResolveQuerySet(CommandRecordingContext* context,
                                          QuerySetBase* querySet,
                                          uint32_t firstQuery,
                                          uint32_t queryCount,
                                          BufferBase* destination,
                                          uint64_t destinationOffset) {
    auto* device = static_cast<Device*>(GetDevice());
    const VulkanFunctions& fn = device->GetFunctions();
    Buffer* buffer = AsVkBuffer(destination);
    const uint64_t size = uint64_t{queryCount} * sizeof(uint64_t);
    buffer->InitializeDataIfNeededForWrite(context, destinationOffset, size);

    // Counted at 64 bits: without validation the range may pass 2^32, and
    // queries past the set's end count as never written.
    const std::vector<bool>& availability = querySet->GetQueryAvailability();
    // The size test comes first, so an index past the end of the vector is never used to read it.
    auto isAvailable = [&](uint64_t query) {
        return query < availability.size() && availability[query];
    };
    // With firstQuery 4294967295 and queryCount 2 this gives 4294967297. A 32-bit sum would wrap
    // to 1 and both loops would end at once.
    const uint64_t end = uint64_t{firstQuery} + queryCount;
    bool allAvailable = true;
    for (uint64_t i = firstQuery; i < end && allAvailable; ++i) {
        allAvailable = isAvailable(i);
    }
    // vkCmdCopyQueryPoolResults writes nothing for a query that was never
    // written, whereas WebGPU resolves it as 0.
    if (!allAvailable || device->IsToggleEnabled(Toggle::ClearBufferBeforeResolveQueries)) {
        buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
        fn.CmdFillBuffer(context->currentCommandBuffer, buffer->GetHandle(), destinationOffset,
                         size, 0);
    }
    // Needed even after the fill: it orders the result copies behind the zeros, which could
    // otherwise land on top of the results.
    buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kQueryResolve, 0);

    VkQueryPool pool = ToBackend(querySet)->GetHandle();
    uint64_t i = firstQuery;
    while (i < end) {
        if (!isAvailable(i)) {
            ++i;
            continue;
        }
        const uint64_t runStart = i;
        // The WAIT flag below makes the copy wait until each query has a result. An unwritten
        // query must therefore end the run, or the GPU could wait for a result that does not come.
        while (i < end && isAvailable(i)) {
            ++i;
        }
        // Available queries lie within the set, so their indices fit.
        const uint64_t offset = destinationOffset + (runStart - firstQuery) * sizeof(uint64_t);
        fn.CmdCopyQueryPoolResults(
            context->currentCommandBuffer, pool, static_cast<uint32_t>(runStart),
            static_cast<uint32_t>(i - runStart), buffer->GetHandle(), offset, sizeof(uint64_t),
            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    }
}

// Each case must take its own record from the iterator, and any data behind it, before it breaks.
// Otherwise the next NextCommandId would read from the middle of a record.
MaybeError CommandBuffer::RecordCommands(CommandRecordingContext* context) {
    auto* device = static_cast<Device*>(GetDevice());
    const VulkanFunctions& fn = device->GetFunctions();
    CommandIterator* commands = GetCommands();
    const CommandBufferResourceUsage& usages = GetResourceUsages();
    // The usage lists hold one entry per pass in stream order. Each counter must advance exactly
    // once per pass of its kind, or later passes would be prepared with another pass's resources.
    size_t nextRenderPass = 0;
    size_t nextComputePass = 0;

    Command type;
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::BeginComputePass: {
                auto* cmd = commands->NextCommand<BeginComputePassCmd>();
                // Some drivers mishandle compute work that follows a render
                // pass in the same command buffer.
                if (context->renderPassRecorded &&
                    device->IsToggleEnabled(
                        Toggle::VulkanSplitCommandBufferOnComputePassAfterRenderPass)) {
                    // The context may hold a different command buffer after this call. That is why
                    // the handle is read from context->currentCommandBuffer at each use and not
                    // cached outside the loop.
                    VELT_TRY(
                        static_cast<Queue*>(device->GetQueue())->StartNewCommandBuffer(context));
                }
                // No scope is prepared here, unlike for a render pass: in a compute pass each
                // dispatch is a scope of its own, so the usage goes to the pass recorder instead.
                VELT_TRY(RecordComputePass(device, context, commands, *cmd,
                                           usages.computePasses[nextComputePass]));
                ++nextComputePass;
                break;
            }

            case Command::BeginRenderPass: {
                const RenderPassResourceUsage& usage = usages.renderPasses[nextRenderPass];
                // All of the scope's clears and barriers, and the query resets below, have to be
                // recorded before RecordRenderPass begins the pass, since Vulkan does not allow
                // clears through copies, or query resets, inside it.
                VELT_TRY(PrepareSyncScopeResources(device, context, usage));
                for (size_t i = 0; i < usage.querySets.size(); ++i) {
                    ResetUsedQueriesInPass(device, context->currentCommandBuffer,
                                           ToBackend(usage.querySets[i])->GetHandle(),
                                           usage.queryAvailabilities[i]);
                }
                auto* cmd = commands->NextCommand<BeginRenderPassCmd>();
                // The iterator is handed over so that the pass recorder can consume the commands
                // of the pass. This loop resumes with the command after it.
                VELT_TRY(RecordRenderPass(device, context, commands, cmd));
                ++nextRenderPass;
                break;
            }

            case Command::ClearBuffer: {
                auto* cmd = commands->NextCommand<ClearBufferCmd>();
                // vkCmdFillBuffer does not accept a size of 0. The record has already been taken,
                // so breaking here leaves the iterator in the right place.
                if (cmd->size == 0) {
                    break;
                }
                Buffer* buffer = AsVkBuffer(cmd->buffer.Get());
                // A buffer cleared for its lazy initialisation is already 0.
                if (buffer->InitializeDataIfNeededForWrite(context, cmd->offset, cmd->size)) {
                    break;
                }
                buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
                fn.CmdFillBuffer(context->currentCommandBuffer, buffer->GetHandle(), cmd->offset,
                                 cmd->size, 0);
                break;
            }

            case Command::CopyBufferToBuffer: {
                auto* cmd = commands->NextCommand<CopyBufferToBufferCmd>();
                if (cmd->size == 0) {
                    break;
                }
                Buffer* source = AsVkBuffer(cmd->source.Get());
                Buffer* destination = AsVkBuffer(cmd->destination.Get());
                // The source is read, so its contents must be defined before the copy. The
                // destination call passes the written range, and its result is ignored because the
                // copy has to run whether or not a clear was recorded.
                source->InitializeDataIfNeeded(context);
                destination->InitializeDataIfNeededForWrite(context, cmd->destinationOffset,
                                                            cmd->size);
                source->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopySrc, 0);
                destination->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
                VkBufferCopy region = {cmd->sourceOffset, cmd->destinationOffset, cmd->size};
                fn.CmdCopyBuffer(context->currentCommandBuffer, source->GetHandle(),
                                 destination->GetHandle(), 1, &region);
                break;
            }

            case Command::CopyBufferToTexture: {
                auto* cmd = commands->NextCommand<CopyBufferToTextureCmd>();
                if (IsEmptyCopy(cmd->copySize)) {
                    break;
                }
                Buffer* buffer = AsVkBuffer(cmd->source.buffer.Get());
                Texture* texture = AsVkTexture(cmd->destination.texture.Get());
                buffer->InitializeDataIfNeeded(context);
                const VkBufferImageCopy region = MakeBufferImageCopyRegion(
                    ToCopyLayout(cmd->source), ToCopyLocation(cmd->destination), cmd->copySize);
                const SubresourceRange range =
                    GetSubresourcesAffectedByCopy(cmd->destination, cmd->copySize);
                // May record a clear that uses the image, so it comes before the transition to the
                // copy destination state.
                VELT_TRY(
                    PrepareTextureCopyDestination(context, cmd->destination, cmd->copySize, range));
                buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopySrc, 0);
                texture->RecordUsageTransition(context, kTextureCopyDst, wgpu::ShaderStage::None,
                                               range);
                fn.CmdCopyBufferToImage(context->currentCommandBuffer, buffer->GetHandle(),
                                        texture->GetHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        1, &region);
                break;
            }

            case Command::CopyTextureToBuffer: {
                auto* cmd = commands->NextCommand<CopyTextureToBufferCmd>();
                if (IsEmptyCopy(cmd->copySize)) {
                    break;
                }
                Texture* texture = AsVkTexture(cmd->source.texture.Get());
                Buffer* buffer = AsVkBuffer(cmd->destination.buffer.Get());
                // Which bytes get written depends on the row layout, the format and the copy size,
                // so the whole command is passed in place of one offset and size.
                buffer->InitializeDataIfNeededForWrite(context, *cmd);
                const VkBufferImageCopy region = MakeBufferImageCopyRegion(
                    ToCopyLayout(cmd->destination), ToCopyLocation(cmd->source), cmd->copySize);
                const SubresourceRange range =
                    GetSubresourcesAffectedByCopy(cmd->source, cmd->copySize);
                // A texture that was never written must read as zeros, so its missing contents are
                // cleared before the transition for reading.
                VELT_TRY(texture->InitializeContentsIfNeeded(context, range));
                texture->RecordUsageTransition(context, kTextureCopySrc, wgpu::ShaderStage::None,
                                               range);
                buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
                fn.CmdCopyImageToBuffer(context->currentCommandBuffer, texture->GetHandle(),
                                        VK_IMAGE_LAYOUT_GENERAL, buffer->GetHandle(), 1, &region);
                break;
            }

            case Command::CopyTextureToTexture: {
                auto* cmd = commands->NextCommand<CopyTextureToTextureCmd>();
                VELT_TRY(RecordCopyTextureToTexture(context, cmd->source, cmd->destination,
                                                    cmd->copySize));
                break;
            }

            case Command::ResolveQuerySet: {
                auto* cmd = commands->NextCommand<ResolveQuerySetCmd>();
                if (cmd->queryCount == 0) {
                    break;
                }
                RecordResolveQuerySet(context, cmd->querySet.Get(), cmd->firstQuery,
                                      cmd->queryCount, cmd->destination.Get(),
                                      cmd->destinationOffset);
                break;
            }

            case Command::WriteTimestamp: {
                auto* cmd = commands->NextCommand<WriteTimestampCmd>();
                VkQueryPool pool = ToBackend(cmd->querySet.Get())->GetHandle();
                // Outside passes a query is reset right before its write
                // (VUID-vkCmdWriteTimestamp-None-00830).
                fn.CmdResetQueryPool(context->currentCommandBuffer, pool, cmd->queryIndex, 1);
                // With this stage the timestamp is taken once all earlier commands have finished,
                // so the difference between two of them covers the work recorded in between.
                fn.CmdWriteTimestamp(context->currentCommandBuffer,
                                     VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, pool, cmd->queryIndex);
                break;
            }

            case Command::InsertDebugMarker:
            case Command::PushDebugGroup: {
                // Both records hold only the text's length.
                static_assert(sizeof(InsertDebugMarkerCmd) == sizeof(PushDebugGroupCmd));
                // The record must be taken with its own type, and exactly once, so only one of the
                // two branches advances the iterator.
                uint32_t length = type == Command::InsertDebugMarker
                                      ? commands->NextCommand<InsertDebugMarkerCmd>()->length
                                      : commands->NextCommand<PushDebugGroupCmd>()->length;
                // The text is read even when debug labels are unavailable, because the iterator
                // has to move past it. The extra byte is the terminator that the label's C string
                // needs.
                const char* text = commands->NextData<char>(size_t{length} + 1);
                if (device->HasDebugUtils()) {
                    RecordDebugLabel(device, context->currentCommandBuffer, type, text);
                }
                break;
            }

            case Command::PopDebugGroup:
                commands->NextCommand<PopDebugGroupCmd>();
                // Uses the same test as the push, so begin and end calls stay paired: either both
                // are recorded or neither is.
                if (device->HasDebugUtils()) {
                    fn.CmdEndDebugUtilsLabelEXT(context->currentCommandBuffer);
                }
                break;

            case Command::WriteBuffer: {
                auto* cmd = commands->NextCommand<WriteBufferCmd>();
                // The bytes follow the record in the stream and are consumed before the size test,
                // which keeps the iterator in step for an empty write too.
                const uint8_t* data = commands->NextData<uint8_t>(static_cast<size_t>(cmd->size));
                if (cmd->size == 0) {
                    break;
                }
                StagingSlice slice;
                VELT_TRY_ASSIGN(slice, device->GetDynamicUploader()->Allocate(cmd->size, 4));
                // The bytes are copied into upload memory now, during recording, but reach the
                // buffer only when the GPU runs the copy below. Commands earlier in the stream
                // therefore still see the old contents.
                std::memcpy(slice.mappedBytes, data, static_cast<size_t>(cmd->size));
                Buffer* buffer = AsVkBuffer(cmd->buffer.Get());
                buffer->InitializeDataIfNeededForWrite(context, cmd->offset, cmd->size);
                buffer->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
                // The source offset is the slice's place inside the shared upload buffer, not 0;
                // the destination offset is the one the command asked for.
                VkBufferCopy region = {slice.bufferOffset, cmd->offset, cmd->size};
                fn.CmdCopyBuffer(context->currentCommandBuffer,
                                 AsVkBuffer(slice.uploadBuffer.Get())->GetHandle(),
                                 buffer->GetHandle(), 1, &region);
                break;
            }

            // Only passes hold these; the pass recorders consume them.
            case Command::BeginOcclusionQuery:
            case Command::Dispatch:
            case Command::DispatchIndirect:
            case Command::Draw:
            case Command::DrawIndexed:
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::EndComputePass:
            case Command::EndOcclusionQuery:
            case Command::EndRenderPass:
            case Command::ExecuteBundles:
            case Command::PixelLocalStorageBarrier:
            case Command::SetComputePipeline:
            case Command::SetRenderPipeline:
            case Command::SetStencilReference:
            case Command::SetViewport:
            case Command::SetScissorRect:
            case Command::SetBlendConstant:
            case Command::SetBindGroup:
            case Command::SetImmediateData:
            case Command::SetIndexBuffer:
            case Command::SetVertexBuffer:
                // Moves the iterator past the record and its data without recording anything. As
                // the switch has no default, a compiler with switch warnings enabled points out a
                // new Command value that is not listed.
                SkipCommand(commands, type);
                break;
        }
    }
    return {};
}

}  // namespace velt::native::vulkan
