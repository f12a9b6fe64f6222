// The walk over a command buffer's top-level stream both Direct3D backends'
// submissions share: it takes each command's record (and its data) in
// order, skips the commands that change nothing, pairs each pass with its
// resource usage, and hands the rest to the backend's recorder.
#ifndef VELT_NATIVE_D3D_COMMANDBUFFERREPLAYD3D_H_
#define VELT_NATIVE_D3D_COMMANDBUFFERREPLAYD3D_H_

#include <cstddef>
#include <cstdint>

#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Error.h"
#include "velt/native/PassResourceUsage.h"

namespace velt::native::d3d {

// Whether a texture copy moves no texel.
inline bool IsEmptyCopyExtent(const Extent3D& copySize) {
    return copySize.width == 0 || copySize.height == 0 || copySize.depthOrArrayLayers == 0;
}

// Replays the top-level commands of `commands` through `recorder`, in order;
// the first error ends the walk and is returned. The recorder provides, each
// returning MaybeError unless said otherwise:
//   BeginComputePass(BeginComputePassCmd*, const ComputePassResourceUsage&)
//   BeginRenderPass(BeginRenderPassCmd*, const SyncScopeResourceUsage&)
//     each records the whole pass, up to and including its end command;
//   ClearBuffer(const ClearBufferCmd&), CopyBufferToBuffer(const
//     CopyBufferToBufferCmd&), for a non-zero size only;
//   CopyBufferToTexture, CopyTextureToBuffer, CopyTextureToTexture (their
//     records), for a non-empty extent only;
//   DebugMarker(Command, const char* text) (void): InsertDebugMarker and
//     PushDebugGroup with their text, PopDebugGroup with nullptr;
//   ResolveQuerySet(const ResolveQuerySetCmd&), for a non-zero count only;
//   WriteBuffer(const WriteBufferCmd&, const uint8_t* data), for a non-zero
//     size only;
//   WriteTimestamp(const WriteTimestampCmd&);
//   CommandOutsidePass(CommandIterator*, Command): a command only passes
//     hold, found at the top level, its record not yet taken.
// A pass without its resource usage, or an id outside the enumeration, is an
// internal error.
template <typename Recorder>
MaybeError ReplayCommandBuffer(CommandIterator* commands,
                               const CommandBufferResourceUsage& usages,
                               Recorder* recorder) {
    size_t nextComputePass = 0;
    size_t nextRenderPass = 0;
    Command type;
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::BeginComputePass: {
                auto* cmd = commands->NextCommand<BeginComputePassCmd>();
                if (nextComputePass >= usages.computePasses.size()) {
                    return VELT_INTERNAL_ERROR("Compute pass %u has no resource usage.",
                                               static_cast<uint32_t>(nextComputePass));
                }
                VELT_TRY(recorder->BeginComputePass(cmd, usages.computePasses[nextComputePass]));
                ++nextComputePass;
                break;
            }

            case Command::BeginRenderPass: {
                auto* cmd = commands->NextCommand<BeginRenderPassCmd>();
                if (nextRenderPass >= usages.renderPasses.size()) {
                    return VELT_INTERNAL_ERROR("Render pass %u has no resource usage.",
                                               static_cast<uint32_t>(nextRenderPass));
                }
                VELT_TRY(recorder->BeginRenderPass(cmd, usages.renderPasses[nextRenderPass]));
                ++nextRenderPass;
                break;
            }

            case Command::ClearBuffer: {
                auto* cmd = commands->NextCommand<ClearBufferCmd>();
                if (cmd->size != 0) {
                    VELT_TRY(recorder->ClearBuffer(*cmd));
                }
                break;
            }

            case Command::CopyBufferToBuffer: {
                auto* cmd = commands->NextCommand<CopyBufferToBufferCmd>();
                if (cmd->size != 0) {
                    VELT_TRY(recorder->CopyBufferToBuffer(*cmd));
                }
                break;
            }

            case Command::CopyBufferToTexture: {
                auto* cmd = commands->NextCommand<CopyBufferToTextureCmd>();
                if (!IsEmptyCopyExtent(cmd->copySize)) {
                    VELT_TRY(recorder->CopyBufferToTexture(*cmd));
                }
                break;
            }

            case Command::CopyTextureToBuffer: {
                auto* cmd = commands->NextCommand<CopyTextureToBufferCmd>();
                if (!IsEmptyCopyExtent(cmd->copySize)) {
                    VELT_TRY(recorder->CopyTextureToBuffer(*cmd));
                }
                break;
            }

            case Command::CopyTextureToTexture: {
                auto* cmd = commands->NextCommand<CopyTextureToTextureCmd>();
                if (!IsEmptyCopyExtent(cmd->copySize)) {
                    VELT_TRY(recorder->CopyTextureToTexture(*cmd));
                }
                break;
            }

            case Command::InsertDebugMarker: {
                auto* cmd = commands->NextCommand<InsertDebugMarkerCmd>();
                recorder->DebugMarker(type, commands->NextData<char>(size_t{cmd->length} + 1));
                break;
            }

            case Command::PushDebugGroup: {
                auto* cmd = commands->NextCommand<PushDebugGroupCmd>();
                recorder->DebugMarker(type, commands->NextData<char>(size_t{cmd->length} + 1));
                break;
            }

            case Command::PopDebugGroup:
                commands->NextCommand<PopDebugGroupCmd>();
                recorder->DebugMarker(type, nullptr);
                break;

            case Command::ResolveQuerySet: {
                auto* cmd = commands->NextCommand<ResolveQuerySetCmd>();
                if (cmd->queryCount != 0) {
                    VELT_TRY(recorder->ResolveQuerySet(*cmd));
                }
                break;
            }

            case Command::WriteBuffer: {
                auto* cmd = commands->NextCommand<WriteBufferCmd>();
                // The data block follows the record whatever its size: taken
                // first, so that the next command is read from the right place.
                const uint8_t* data = commands->NextData<uint8_t>(static_cast<size_t>(cmd->size));
                if (cmd->size != 0) {
                    VELT_TRY(recorder->WriteBuffer(*cmd, data));
                }
                break;
            }

            case Command::WriteTimestamp:
                VELT_TRY(recorder->WriteTimestamp(*commands->NextCommand<WriteTimestampCmd>()));
                break;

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
                VELT_TRY(recorder->CommandOutsidePass(commands, type));
                break;
        }
        // An id outside the enumeration reaches no case.
        if (static_cast<uint32_t>(type) >= kCommandCount) {
            return VELT_INTERNAL_ERROR("Unknown command type: %d", static_cast<int>(type));
        }
    }
    return {};
}

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_COMMANDBUFFERREPLAYD3D_H_
