/*
 * Replays the recorded commands of one compute pass into a Vulkan command buffer.
 * RecordComputePass reads the command stream until EndComputePass; pipeline, bind group and
 * immediate data changes go into two trackers that live for one call, and each dispatch prepares
 * its resources and flushes both trackers before it is recorded. The caller passes the begin
 * command already read, along with resource usages that must hold one entry per dispatch, in
 * recorded order. Timestamps are written at the start and end of the pass when asked for, and
 * wherever the stream holds a timestamp command.
 */
#include "velt/native/vulkan/ComputePassVk.h"

#include "velt/native/Buffer.h"
#include "velt/native/CommandAllocator.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/QuerySet.h"
#include "velt/native/vulkan/BindGroupTrackerVk.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/CommandBufferVk.h"
#include "velt/native/vulkan/ComputePipelineVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/ImmediateDataTrackerVk.h"
#include "velt/native/vulkan/QuerySetVk.h"
#include "velt/native/vulkan/QueueVk.h"

namespace velt::native::vulkan {

namespace {

// Inside a compute pass a timestamp query is reset right before its write
// (VUID-vkCmdWriteTimestamp-None-00830); compute passes are not Vulkan
// render passes, so the reset is allowed there.
void ResetAndWriteTimestamp(Device* device,
                            VkCommandBuffer commands,
                            QuerySetBase* querySet,
                            uint32_t index,
                            VkPipelineStageFlagBits stage) {
    const VulkanFunctions& fn = device->GetFunctions();
    VkQueryPool pool = ToBackend(querySet)->GetHandle();
    // Resets just this one query, so other results in the same pool survive.
    fn.CmdResetQueryPool(commands, pool, index, 1);
    fn.CmdWriteTimestamp(commands, stage, pool, index);
}

void RecordComputePassDebugLabel(Device* device,
                                 VkCommandBuffer commands,
                                 Command type,
                                 const char* text) {
    VkDebugUtilsLabelEXT label = {};
    label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
    label.pLabelName = text;
    // Alpha alone is set, giving opaque black; Vulkan ignores a label color whose four components
    // are all zero.
    label.color[3] = 1.0f;
    if (type == Command::InsertDebugMarker) {
        device->GetFunctions().CmdInsertDebugUtilsLabelEXT(commands, &label);
    } else {
        device->GetFunctions().CmdBeginDebugUtilsLabelEXT(commands, &label);
    }
}

}  // namespace

// Succeeds only by reaching EndComputePass. On an error the iterator stays partway through the
// pass and whatever was already recorded remains in the command buffer.
MaybeError RecordComputePass(Device* device,
                             CommandRecordingContext* context,
                             CommandIterator* commands,
                             const BeginComputePassCmd& begin,
                             const ComputePassResourceUsage& usage) {
    const VulkanFunctions& fn = device->GetFunctions();
    // Read once and used for the whole pass, so the context's current command buffer must not
    // change before the pass ends.
    VkCommandBuffer vkCommands = context->currentCommandBuffer;
    const TimestampWrites& timestamps = begin.timestampWrites;
    // The begin and end indices are tested separately, since a pass may ask for just one of the
    // two timestamps.
    if (timestamps.querySet != nullptr &&
        timestamps.beginningOfPassWriteIndex != kTimestampWriteIndexNone) {
        ResetAndWriteTimestamp(device, vkCommands, timestamps.querySet.Get(),
                               timestamps.beginningOfPassWriteIndex,
                               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    }

    DescriptorSetTracker descriptorSets;
    ImmediateDataTracker immediates;
    // Counts direct and indirect dispatches together: in the sequence Dispatch, SetBindGroup,
    // DispatchIndirect, the dispatches use entries 0 and 1.
    size_t nextDispatch = 0;
    // Each dispatch is its own synchronization scope.
    auto prepareDispatch = [&]() -> MaybeError {
        // With two entries, a third dispatch arrives with nextDispatch at 2 and fails here instead
        // of reading past the end.
        if (nextDispatch >= usage.dispatchUsages.size()) {
            return VELT_INTERNAL_ERROR("A dispatch has no recorded resource usage.");
        }
        VELT_TRY(PrepareSyncScopeResources(device, context, usage.dispatchUsages[nextDispatch]));
        ++nextDispatch;
        // Flushing waits until the dispatch, so pipeline and bind groups may be set in either
        // order and only the state in force at this point matters.
        descriptorSets.Flush(device, vkCommands, VK_PIPELINE_BIND_POINT_COMPUTE);
        immediates.Flush(device, vkCommands);
        return {};
    };

    Command type;
    // Yields only the command's type. Each case must then consume the command struct and any data
    // behind it, even if it has no use for them, or the next read would start in the wrong place.
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::Dispatch: {
                auto* cmd = commands->NextCommand<DispatchCmd>();
                VELT_TRY(prepareDispatch());
                fn.CmdDispatch(vkCommands, cmd->x, cmd->y, cmd->z);
                break;
            }

            case Command::DispatchIndirect: {
                auto* cmd = commands->NextCommand<DispatchIndirectCmd>();
                VELT_TRY(prepareDispatch());
                // The GPU reads the three group counts from the buffer at this offset when the
                // command executes.
                fn.CmdDispatchIndirect(vkCommands,
                                       static_cast<Buffer*>(cmd->indirectBuffer.Get())->GetHandle(),
                                       cmd->indirectOffset);
                break;
            }

            case Command::SetComputePipeline: {
                auto* cmd = commands->NextCommand<SetComputePipelineCmd>();
                ComputePipeline* pipeline = ToBackend(cmd->pipeline.Get());
                fn.CmdBindPipeline(vkCommands, VK_PIPELINE_BIND_POINT_COMPUTE,
                                   pipeline->GetHandle());
                // The bind above takes effect at once, while descriptor sets and immediate data
                // wait for the next dispatch; both trackers get the layout they are to be flushed
                // against.
                descriptorSets.TrackPipeline(pipeline, pipeline->GetVkLayout());
                immediates.TrackPipeline(pipeline, pipeline->GetVkLayout());
                break;
            }

            case Command::SetBindGroup: {
                auto* cmd = commands->NextCommand<SetBindGroupCmd>();
                const uint32_t* offsets = nullptr;
                // Offsets follow the command only when the count is above zero; a count of 2
                // consumes two uint32_t values, and a count of 0 leaves the pointer null.
                if (cmd->dynamicOffsetCount > 0) {
                    offsets = commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
                }
                descriptorSets.TrackBindGroup(cmd->index, cmd->group.Get(), cmd->dynamicOffsetCount,
                                              offsets);
                break;
            }

            case Command::SetImmediateData: {
                auto* cmd = commands->NextCommand<SetImmediateDataCmd>();
                const uint8_t* data = nullptr;
                if (cmd->size > 0) {
                    data = commands->NextData<uint8_t>(static_cast<size_t>(cmd->size));
                }
                immediates.SetImmediateData(cmd->offset, data, cmd->size);
                break;
            }

            case Command::WriteTimestamp: {
                auto* cmd = commands->NextCommand<WriteTimestampCmd>();
                ResetAndWriteTimestamp(device, vkCommands, cmd->querySet.Get(), cmd->queryIndex,
                                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
                break;
            }

            case Command::InsertDebugMarker:
            case Command::PushDebugGroup: {
                static_assert(sizeof(InsertDebugMarkerCmd) == sizeof(PushDebugGroupCmd));
                uint32_t length = type == Command::InsertDebugMarker
                                      ? commands->NextCommand<InsertDebugMarkerCmd>()->length
                                      : commands->NextCommand<PushDebugGroupCmd>()->length;
                // The stored length leaves out the terminator, so a label of length 4 takes 5
                // chars. It is read even without debug utils to keep the iterator in step.
                const char* text = commands->NextData<char>(size_t{length} + 1);
                if (device->HasDebugUtils()) {
                    RecordComputePassDebugLabel(device, vkCommands, type, text);
                }
                break;
            }

            case Command::PopDebugGroup:
                commands->NextCommand<PopDebugGroupCmd>();
                // Same condition as for pushing, so begun and ended labels stay balanced.
                if (device->HasDebugUtils()) {
                    fn.CmdEndDebugUtilsLabelEXT(vkCommands);
                }
                break;

            case Command::EndComputePass:
                commands->NextCommand<EndComputePassCmd>();
                // Bottom of pipe makes this timestamp wait for the work recorded before it,
                // dispatches included.
                if (timestamps.querySet != nullptr &&
                    timestamps.endOfPassWriteIndex != kTimestampWriteIndexNone) {
                    ResetAndWriteTimestamp(device, vkCommands, timestamps.querySet.Get(),
                                           timestamps.endOfPassWriteIndex,
                                           VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
                }
                return {};

            // The encoder records none of these inside a compute pass.
            case Command::BeginComputePass:
            case Command::BeginOcclusionQuery:
            case Command::BeginRenderPass:
            case Command::ClearBuffer:
            case Command::CopyBufferToBuffer:
            case Command::CopyBufferToTexture:
            case Command::CopyTextureToBuffer:
            case Command::CopyTextureToTexture:
            case Command::Draw:
            case Command::DrawIndexed:
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::EndOcclusionQuery:
            case Command::EndRenderPass:
            case Command::ExecuteBundles:
            case Command::PixelLocalStorageBarrier:
            case Command::ResolveQuerySet:
            case Command::SetRenderPipeline:
            case Command::SetStencilReference:
            case Command::SetViewport:
            case Command::SetScissorRect:
            case Command::SetBlendConstant:
            case Command::SetIndexBuffer:
            case Command::SetVertexBuffer:
            case Command::WriteBuffer:
                // These cases are spelled out without a default, so compilers that check enum
                // switches can flag a new Command value that has no case here.
                return VELT_INTERNAL_ERROR("A compute pass holds a command of another kind.");
        }
    }
    // Reached when the stream runs out before EndComputePass, in which case no end timestamp has
    // been written.
    return VELT_INTERNAL_ERROR("A compute pass has no end.");
}

}  // namespace velt::native::vulkan
