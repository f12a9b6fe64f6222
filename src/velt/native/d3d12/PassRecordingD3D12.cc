// Recording of compute and render passes, and of the render bundles they
// execute, into a Direct3D 12 command list.
#include "velt/native/d3d12/PassRecordingD3D12.h"

#include <algorithm>
#include <array>

#include "velt/native/AttachmentState.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/RenderBundleReplayD3D.h"
#include "velt/native/d3d12/BindGroupStateTrackerD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandBufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/ComputePipelineD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/QuerySetD3D12.h"
#include "velt/native/d3d12/RenderPassDescriptionsD3D12.h"
#include "velt/native/d3d12/RenderPipelineD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Walks the recorded commands of a compute or render pass and turns each into Direct3D 12 command
// list calls until the matching end command is reached. Bind groups and vertex buffers are only
// noted when they are set and reach the list just before a dispatch or draw, since they depend on
// the pipeline current at that moment. A render pass handles its fixed-function state, queries and
// end itself and passes the other commands to an encoder that bundles use as well, with one state
// object shared by both. A compute pass pairs its dispatches, in order, with the resource usages
// gathered for them. Each command must be taken off the iterator together with its trailing data,
// or the next read would start in the wrong place.
constexpr char kSetImmediateDataUnimplemented[] = "Unimplemented: SetImmediateData unimplemented";

// A static cast with no runtime check, so the buffer has to be one of this backend's own.
Buffer* AsPassBuffer(BufferBase* buffer) {
    return static_cast<Buffer*>(buffer);
}

// The index doubles as the flag: the sentinel kTimestampWriteIndexNone means that no timestamp was
// asked for at that end of the pass, and the query set must then not be used.
bool HasTimestampWrite(uint32_t index) {
    return index != kTimestampWriteIndexNone;
}

// The switch has no default, so compilers can warn when a new index format is left out. Undefined
// leaves the switch and yields DXGI_FORMAT_UNKNOWN.
DXGI_FORMAT IndexFormatFor(wgpu::IndexFormat format) {
    switch (format) {
        case wgpu::IndexFormat::Uint16:
            return DXGI_FORMAT_R16_UINT;
        case wgpu::IndexFormat::Uint32:
            return DXGI_FORMAT_R32_UINT;
        case wgpu::IndexFormat::Undefined:
            break;
    }
    return DXGI_FORMAT_UNKNOWN;
}

// What the commands of a render pass and of the bundles it executes share.
struct RenderCommandState {
    // Needed here only for the debug marker and debug group calls.
    Device* device;
    CommandRecordingContext* context;
    BindGroupStateTracker* tracker;
    // Held by value, unlike the tracker, so every render pass starts with a fresh binder and no
    // vertex buffer noted in an earlier pass carries over.
    VertexBufferBinder vertexBuffers;
    // The pipeline last set by the pass or by a bundle, null until the first SetRenderPipeline. It
    // supplies the vertex strides, the root constant index and the indirect signatures at draw
    // time.
    const RenderPipeline* pipeline = nullptr;
};

const PipelineLayout* PipelineD3D12LayoutOf(const PipelineBase* pipeline) {
    return static_cast<const PipelineLayout*>(pipeline->GetLayout());
}

// In Direct3D 12, SV_VertexID and SV_InstanceID start at zero whatever the first vertex or
// instance of the draw is, so a shader that needs those offsets gets them as two root constants. A
// draw with firstVertex 10 and firstInstance 4 writes {10, 4}. Call it after PrepareDraw: binding
// a different root signature discards root arguments set earlier. Without a pipeline, or with one
// that does not need the values, nothing is written.
void SetDrawRootConstants(ID3D12GraphicsCommandList* commandList,
                          const RenderPipeline* pipeline,
                          uint32_t firstVertexOrBaseVertex,
                          uint32_t firstInstance) {
    if (pipeline == nullptr || !pipeline->NeedsDrawIndexConstants()) {
        return;
    }
    const uint32_t values[2] = {firstVertexOrBaseVertex, firstInstance};
    commandList->SetGraphicsRoot32BitConstants(
        PipelineD3D12LayoutOf(pipeline)->GetDrawConstantsRootIndex(), 2, values, 0);
}

// Passes the workgroup counts to shaders that read them, as HLSL has no system value for them. A
// Dispatch(4, 2, 1) writes {4, 2, 1} from offset 0 of the constants. As with draws, the bindings
// have to be applied first.
void SetDispatchRootConstants(ID3D12GraphicsCommandList* commandList,
                              const ComputePipeline* pipeline,
                              uint32_t x,
                              uint32_t y,
                              uint32_t z) {
    if (pipeline == nullptr || !pipeline->UsesNumWorkgroups()) {
        return;
    }
    const uint32_t values[3] = {x, y, z};
    commandList->SetComputeRoot32BitConstants(
        PipelineD3D12LayoutOf(pipeline)->GetDispatchConstantsRootIndex(), 3, values, 0);
}

// The signature of an indirect draw: it sets the two root constants from
// the arguments first when the vertex shader reads them.
ResultOrError<ID3D12CommandSignature*> DrawSignature(const RenderPipeline* pipeline, bool indexed) {
    // Direct draws tolerate a missing pipeline when writing root constants, but here the signature
    // itself comes from the pipeline, so its absence has to be an error.
    if (pipeline == nullptr) {
        return VELT_INTERNAL_ERROR("An indirect draw without a render pipeline.");
    }
    return indexed ? pipeline->GetDrawIndexedIndirectCommandSignature()
                   : pipeline->GetDrawIndirectCommandSignature();
}

// Bindings and vertex buffers, before every draw.
MaybeError PrepareDraw(RenderCommandState* state) {
    // A failure here returns before the vertex buffers are flushed, so their dirty range stays
    // pending and the caller records no draw.
    VELT_TRY(state->tracker->ApplyBindings(state->context));
    state->vertexBuffers.FlushVertexBuffers(state->context->GetCommandList(), state->pipeline);
    return {};
}

// The commands render passes and render bundles share.
MaybeError EncodeRenderCommand(RenderCommandState* state, CommandIterator* commands, Command type) {
    // The caller has already read the command id, and each case takes the matching struct plus any
    // data stored behind it. All lasting changes go to the command list or to the shared state,
    // which is how a pipeline or buffer set by one call reaches a draw made by a later one.
    ID3D12GraphicsCommandList* commandList = state->context->GetCommandList();
    switch (type) {
        case Command::Draw: {
            auto* cmd = commands->NextCommand<DrawCmd>();
            VELT_TRY(PrepareDraw(state));
            SetDrawRootConstants(commandList, state->pipeline, cmd->firstVertex,
                                 cmd->firstInstance);
            commandList->DrawInstanced(cmd->vertexCount, cmd->instanceCount, cmd->firstVertex,
                                       cmd->firstInstance);
            return {};
        }
        case Command::DrawIndexed: {
            auto* cmd = commands->NextCommand<DrawIndexedCmd>();
            VELT_TRY(PrepareDraw(state));
            // The base vertex is signed while root constants are raw 32-bit values, so the cast
            // keeps the bit pattern: -2 is passed as 4294967294, which a shader reading it as a
            // signed integer sees as -2 again. The draw call below still takes the signed value.
            SetDrawRootConstants(commandList, state->pipeline,
                                 static_cast<uint32_t>(cmd->baseVertex), cmd->firstInstance);
            commandList->DrawIndexedInstanced(cmd->indexCount, cmd->instanceCount, cmd->firstIndex,
                                              cmd->baseVertex, cmd->firstInstance);
            return {};
        }
        case Command::DrawIndirect:
        case Command::DrawIndexedIndirect: {
            auto* cmd = commands->NextCommand<DrawIndirectCmd>();
            VELT_TRY(PrepareDraw(state));
            ID3D12CommandSignature* signature = nullptr;
            VELT_TRY_ASSIGN(signature,
                            DrawSignature(state->pipeline, type == Command::DrawIndexedIndirect));
            // One set of arguments is read at indirectOffset. With no count buffer,
            // ExecuteIndirect runs exactly the number of commands given, here 1.
            commandList->ExecuteIndirect(
                signature, 1, AsPassBuffer(cmd->indirectBuffer.Get())->GetD3D12Resource(),
                cmd->indirectOffset, nullptr, 0);
            return {};
        }
        case Command::MultiDrawIndirect:
        case Command::MultiDrawIndexedIndirect: {
            auto* cmd = commands->NextCommand<MultiDrawIndirectCmd>();
            VELT_TRY(PrepareDraw(state));
            ID3D12CommandSignature* signature = nullptr;
            VELT_TRY_ASSIGN(signature, DrawSignature(state->pipeline,
                                                     type == Command::MultiDrawIndexedIndirect));
            // The count buffer is optional. When present, the GPU runs the smaller of its value
            // and maxDrawCount: with a maximum of 8 and a stored count of 3, three draws run. When
            // it is null, all maxDrawCount draws run and the count offset is passed as 0.
            ID3D12Resource* countBuffer =
                cmd->drawCountBuffer != nullptr
                    ? AsPassBuffer(cmd->drawCountBuffer.Get())->GetD3D12Resource()
                    : nullptr;
            commandList->ExecuteIndirect(
                signature, cmd->maxDrawCount,
                AsPassBuffer(cmd->indirectBuffer.Get())->GetD3D12Resource(), cmd->indirectOffset,
                countBuffer, countBuffer != nullptr ? cmd->drawCountBufferOffset : 0);
            return {};
        }
        case Command::SetRenderPipeline: {
            auto* cmd = commands->NextCommand<SetRenderPipelineCmd>();
            auto* pipeline = static_cast<RenderPipeline*>(cmd->pipeline.Get());
            commandList->SetPipelineState(pipeline->GetPipelineState());
            // A Direct3D 12 pipeline state fixes only the class of topology, such as triangles.
            // The exact one, such as list or strip, is command list state and has to be set along
            // with every pipeline.
            commandList->IASetPrimitiveTopology(pipeline->GetD3D12PrimitiveTopology());
            // The tracker and the shared state must both learn of the pipeline: the tracker uses
            // it when the next draw applies bindings, and state->pipeline serves the strides, root
            // constants and signatures. Updating only one would make a draw mix two pipelines.
            state->tracker->SetPipeline(pipeline);
            state->pipeline = pipeline;
            return {};
        }

        case Command::InsertDebugMarker: {
            auto* cmd = commands->NextCommand<InsertDebugMarkerCmd>();
            // The text is stored behind the command struct, with one character more than length
            // counts. Taking that one as well leaves the iterator at the next command.
            const char* text = commands->NextData<char>(size_t{cmd->length} + 1);
            InsertDebugMarker(state->device, commandList, text);
            return {};
        }
        case Command::PushDebugGroup: {
            auto* cmd = commands->NextCommand<PushDebugGroupCmd>();
            const char* text = commands->NextData<char>(size_t{cmd->length} + 1);
            PushDebugGroup(state->device, commandList, text);
            return {};
        }
        case Command::PopDebugGroup:
            commands->NextCommand<PopDebugGroupCmd>();
            PopDebugGroup(state->device, commandList);
            return {};

        case Command::SetBindGroup: {
            auto* cmd = commands->NextCommand<SetBindGroupCmd>();
            const uint32_t* offsets = nullptr;
            // Offsets follow the command only when their count is above zero. Reading them
            // unconditionally would disturb the position in the stream, so a group without dynamic
            // offsets passes a null pointer.
            if (cmd->dynamicOffsetCount > 0) {
                offsets = commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
            }
            state->tracker->SetGroup(cmd->index, cmd->group.Get(), cmd->dynamicOffsetCount,
                                     offsets);
            return {};
        }

        case Command::SetIndexBuffer: {
            auto* cmd = commands->NextCommand<SetIndexBufferCmd>();
            D3D12_INDEX_BUFFER_VIEW view = {};
            // The offset is folded into the address, so the view begins at the bound range and
            // firstIndex counts from there. With an offset of 256 and 16-bit indices, firstIndex 2
            // reads at byte 260 of the buffer.
            view.BufferLocation = AsPassBuffer(cmd->buffer.Get())->GetGpuAddress() + cmd->offset;
            view.SizeInBytes = static_cast<UINT>(cmd->size);
            view.Format = IndexFormatFor(cmd->format);
            // The view is read during the call, so a local variable is enough.
            commandList->IASetIndexBuffer(&view);
            return {};
        }

        case Command::SetVertexBuffer: {
            auto* cmd = commands->NextCommand<SetVertexBufferCmd>();
            // Nothing goes to the command list yet: a vertex buffer view also holds the stride,
            // which belongs to the pipeline and may still change before the draw.
            state->vertexBuffers.SetVertexBuffer(cmd->slot, AsPassBuffer(cmd->buffer.Get()),
                                                 cmd->offset, cmd->size);
            return {};
        }

        // The remaining commands are listed by name rather than caught by a default, so that
        // compilers can point out a new command that nobody has placed here.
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
        case Command::SetBlendConstant:
        case Command::SetComputePipeline:
        case Command::SetImmediateData:
        case Command::SetScissorRect:
        case Command::SetStencilReference:
        case Command::SetViewport:
        case Command::WriteBuffer:
        case Command::WriteTimestamp:
            break;
    }
    // Render passes handle these themselves and bundles cannot hold them.
    return VELT_INTERNAL_ERROR("Command %u in a render pass or bundle cannot be recorded.",
                               static_cast<uint32_t>(type));
}

}  // namespace

VertexBufferBinder::VertexBufferBinder() = default;

// Widens one half-open range of slots instead of tracking each slot. Marking 2 and then 5 gives
// [2, 6), so slots 3 and 4 are bound again with the views they already have, which costs little
// and allows a single call.
void VertexBufferBinder::MarkDirty(uint32_t slot) {
    mDirtyStart = std::min(mDirtyStart, slot);
    mDirtyEnd = std::max(mDirtyEnd, slot + 1);
}

// Stores address and size but leaves the stride as the last flush set it. A buffer replaced under
// an unchanged pipeline therefore keeps the right stride. Slots at or above kMaxVertexBuffers are
// ignored, which keeps the array access in bounds.
void VertexBufferBinder::SetVertexBuffer(uint32_t slot,
                                         Buffer* buffer,
                                         uint64_t offset,
                                         uint64_t size) {
    if (slot >= kMaxVertexBuffers) {
        return;
    }
    MarkDirty(slot);
    mViews[slot].BufferLocation = buffer->GetGpuAddress() + offset;
    mViews[slot].SizeInBytes = static_cast<UINT>(size);
}

// Combines the two halves of each view, the buffer range from SetVertexBuffer and the stride from
// the pipeline, and binds what changed since the last flush. If neither a buffer nor the pipeline
// changed, it records nothing.
void VertexBufferBinder::FlushVertexBuffers(ID3D12GraphicsCommandList* commandList,
                                            const RenderPipelineBase* pipeline) {
    // Pipelines are compared by pointer, so strides are read again only after a switch and
    // repeated draws with one pipeline skip the loop.
    if (pipeline != mLastAppliedPipeline) {
        mLastAppliedPipeline = pipeline;
        if (pipeline != nullptr) {
            for (uint32_t slot : IterateBitSet(pipeline->GetVertexBuffersUsed())) {
                mViews[slot].StrideInBytes =
                    static_cast<UINT>(pipeline->GetVertexBuffer(slot).arrayStride);
                // The slot must be marked even if its buffer stayed the same, because the stride
                // is part of the view. Going from a stride of 16 to one of 32 without this would
                // leave the GPU stepping by 16.
                MarkDirty(slot);
            }
        }
    }
    if (mDirtyStart < mDirtyEnd) {
        // The count is the width of the range: a start of 2 and an end of 6 bind four views,
        // beginning with mViews[2].
        commandList->IASetVertexBuffers(mDirtyStart, mDirtyEnd - mDirtyStart, &mViews[mDirtyStart]);
        // Start at the maximum and end at 0 form the empty range. From there the min and max in
        // MarkDirty give exactly [slot, slot + 1) for the first slot marked.
        mDirtyStart = kMaxVertexBuffers;
        mDirtyEnd = 0;
    }
}

namespace {

// One synchronisation scope per dispatch: its resources, then the bindings.
MaybeError PrepareDispatch(CommandRecordingContext* context,
                           BindGroupStateTracker* tracker,
                           const ComputePassResourceUsage& usage,
                           size_t scope) {
    // The usages were collected separately from the commands, so the index is checked before use.
    // With three usages, a fourth dispatch has scope 3 and fails here instead of reading past the
    // end.
    if (scope >= usage.dispatchUsages.size()) {
        return VELT_INTERNAL_ERROR("Dispatch %u of a compute pass without its resource usage.",
                                   static_cast<uint32_t>(scope));
    }
    VELT_TRY(PrepareSyncScope(context, usage.dispatchUsages[scope], nullptr));
    return tracker->ApplyBindings(context);
}

}  // namespace

// Expects the iterator just behind the BeginComputePass command, whose contents arrive as pass,
// and leaves it just behind EndComputePass so that the caller can go on from there. An error
// returns at once and leaves the pass partly recorded.
MaybeError CommandBuffer::RecordComputePass(CommandRecordingContext* context,
                                            BindGroupStateTracker* tracker,
                                            const BeginComputePassCmd& pass,
                                            const ComputePassResourceUsage& usage) {
    auto* device = static_cast<Device*>(GetDevice());
    CommandIterator* commands = GetCommands();
    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    if (HasTimestampWrite(pass.timestampWrites.beginningOfPassWriteIndex)) {
        WriteTimestamp(commandList, static_cast<QuerySet*>(pass.timestampWrites.querySet.Get()),
                       pass.timestampWrites.beginningOfPassWriteIndex);
    }
    // Index of the next dispatch's entry in usage.dispatchUsages. Direct and indirect dispatches
    // advance the same counter, so it follows their common order in the pass.
    size_t scope = 0;
    ComputePipeline* pipeline = nullptr;

    Command type;
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::Dispatch: {
                auto* cmd = commands->NextCommand<DispatchCmd>();
                // Every dispatch has a scope, also one that records nothing:
                // the next dispatch is prepared with the scope after it.
                const size_t current = scope++;
                // An empty dispatch needs neither resource preparation nor bindings, but its scope
                // is already counted. If dispatch 0 is (0, 1, 1) and dispatch 1 is (8, 1, 1), the
                // second one correctly uses scope 1.
                if (cmd->x == 0 || cmd->y == 0 || cmd->z == 0) {
                    break;
                }
                VELT_TRY(PrepareDispatch(context, tracker, usage, current));
                SetDispatchRootConstants(commandList, pipeline, cmd->x, cmd->y, cmd->z);
                commandList->Dispatch(cmd->x, cmd->y, cmd->z);
                break;
            }

            case Command::DispatchIndirect: {
                auto* cmd = commands->NextCommand<DispatchIndirectCmd>();
                // The workgroup counts lie in a GPU buffer and are unknown while recording, so
                // there is no shortcut for zero counts as there is for direct dispatches.
                const size_t current = scope++;
                VELT_TRY(PrepareDispatch(context, tracker, usage, current));
                if (pipeline == nullptr) {
                    return VELT_INTERNAL_ERROR("An indirect dispatch without a compute pipeline.");
                }
                ID3D12CommandSignature* signature = nullptr;
                VELT_TRY_ASSIGN(signature, pipeline->GetDispatchIndirectCommandSignature());
                commandList->ExecuteIndirect(
                    signature, 1, AsPassBuffer(cmd->indirectBuffer.Get())->GetD3D12Resource(),
                    cmd->indirectOffset, nullptr, 0);
                break;
            }

            case Command::EndComputePass: {
                commands->NextCommand<EndComputePassCmd>();
                // Written when the end command is met, so it follows all the dispatches in the
                // command list.
                if (HasTimestampWrite(pass.timestampWrites.endOfPassWriteIndex)) {
                    WriteTimestamp(commandList,
                                   static_cast<QuerySet*>(pass.timestampWrites.querySet.Get()),
                                   pass.timestampWrites.endOfPassWriteIndex);
                }
                return {};
            }

            case Command::InsertDebugMarker: {
                auto* cmd = commands->NextCommand<InsertDebugMarkerCmd>();
                const char* text = commands->NextData<char>(size_t{cmd->length} + 1);
                InsertDebugMarker(device, commandList, text);
                break;
            }
            case Command::PushDebugGroup: {
                auto* cmd = commands->NextCommand<PushDebugGroupCmd>();
                const char* text = commands->NextData<char>(size_t{cmd->length} + 1);
                PushDebugGroup(device, commandList, text);
                break;
            }
            case Command::PopDebugGroup:
                commands->NextCommand<PopDebugGroupCmd>();
                PopDebugGroup(device, commandList);
                break;

            case Command::SetComputePipeline: {
                auto* cmd = commands->NextCommand<SetComputePipelineCmd>();
                pipeline = static_cast<ComputePipeline*>(cmd->pipeline.Get());
                commandList->SetPipelineState(pipeline->GetPipelineState());
                // The tracker has to know the pipeline before the next dispatch applies the
                // bindings. The local pointer serves the root constants and the indirect
                // signature.
                tracker->SetPipeline(pipeline);
                break;
            }

            case Command::SetBindGroup: {
                auto* cmd = commands->NextCommand<SetBindGroupCmd>();
                const uint32_t* offsets = nullptr;
                if (cmd->dynamicOffsetCount > 0) {
                    offsets = commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
                }
                tracker->SetGroup(cmd->index, cmd->group.Get(), cmd->dynamicOffsetCount, offsets);
                break;
            }

            // Recording stops with this error, so the command's contents need not be taken off the
            // iterator.
            case Command::SetImmediateData:
                return VELT_INTERNAL_ERROR("%s", kSetImmediateDataUnimplemented);

            case Command::WriteTimestamp: {
                auto* cmd = commands->NextCommand<WriteTimestampCmd>();
                WriteTimestamp(commandList, static_cast<QuerySet*>(cmd->querySet.Get()),
                               cmd->queryIndex);
                break;
            }

            // Draws, copies and render state have no place in a compute pass. Meeting one ends the
            // recording with an error that carries the command's number.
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
            case Command::SetBlendConstant:
            case Command::SetIndexBuffer:
            case Command::SetRenderPipeline:
            case Command::SetScissorRect:
            case Command::SetStencilReference:
            case Command::SetVertexBuffer:
            case Command::SetViewport:
            case Command::WriteBuffer:
                return VELT_INTERNAL_ERROR("Command %u in a compute pass cannot be recorded.",
                                           static_cast<uint32_t>(type));
        }
    }
    return {};
}

// Opens the pass, sets the default dynamic state, then encodes commands up to EndRenderPass. As
// with compute passes, the iterator must stand just behind the begin command and ends up just
// behind the end command.
MaybeError CommandBuffer::RecordRenderPass(CommandRecordingContext* context,
                                           BindGroupStateTracker* tracker,
                                           const BeginRenderPassCmd& pass,
                                           bool storageWrite) {
    auto* device = static_cast<Device*>(GetDevice());
    CommandIterator* commands = GetCommands();
    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    // Without ID3D12GraphicsCommandList4 (older runtimes) the toggle cannot
    // be followed, and at render passes tier 0 the driver has none of its
    // own (the Windows runtime emulates them as this code does; vkd3d's
    // BeginRenderPass records nothing): the pass is opened by hand instead.
    const bool native = device->IsToggleEnabled(Toggle::UseD3d12RenderPass) &&
                        context->GetCommandList4() != nullptr &&
                        device->GetDeviceInfo().renderPassesTier >= D3D12_RENDER_PASS_TIER_1;

    RenderPassDescriptions descriptions(storageWrite);
    // Done before the pass is opened, so a failure here returns without leaving an open render
    // pass on the list.
    VELT_TRY(PrepareRenderPassDescriptions(context, pass, &descriptions));
    // The choice in native has to hold for the whole pass: a pass begun through BeginRenderPass
    // must be closed through EndRenderPass, and one opened by hand must not be.
    BeginRenderPassOnList(context, descriptions, native);

    if (HasTimestampWrite(pass.timestampWrites.beginningOfPassWriteIndex)) {
        WriteTimestamp(commandList, static_cast<QuerySet*>(pass.timestampWrites.querySet.Get()),
                       pass.timestampWrites.beginningOfPassWriteIndex);
    }

    // These defaults are set for every pass because command list state outlives a pass, and values
    // from the previous one would otherwise apply. The viewport and scissor cover the whole
    // attachment, so a pass that sets neither still draws everywhere. Direct3D 12 always applies
    // the scissor test, and a fresh list has an empty rectangle that would reject every pixel.
    const D3D12_VIEWPORT viewport = {
        0.0f, 0.0f, static_cast<float>(pass.width), static_cast<float>(pass.height), 0.0f, 1.0f};
    commandList->RSSetViewports(1, &viewport);
    const D3D12_RECT scissor = {0, 0, static_cast<LONG>(pass.width),
                                static_cast<LONG>(pass.height)};
    commandList->RSSetScissorRects(1, &scissor);
    // The default blend constant is zero, whereas a fresh Direct3D 12 command list starts with a
    // factor of one in all four channels, so it has to be set explicitly.
    const FLOAT blendFactor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    commandList->OMSetBlendFactor(blendFactor);
    commandList->OMSetStencilRef(0);

    // Lives as long as the pass and is handed to every EncodeRenderCommand call below, for direct
    // commands and for bundles alike.
    RenderCommandState state{device, context, tracker, VertexBufferBinder(), nullptr};

    Command type;
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::BeginOcclusionQuery: {
                auto* cmd = commands->NextCommand<BeginOcclusionQueryCmd>();
                // Binary occlusion records only whether any sample passed, not how many. The end
                // of the query has to name the same heap, type and index as its beginning.
                commandList->BeginQuery(static_cast<QuerySet*>(cmd->querySet.Get())->GetQueryHeap(),
                                        D3D12_QUERY_TYPE_BINARY_OCCLUSION, cmd->queryIndex);
                break;
            }
            case Command::EndOcclusionQuery: {
                auto* cmd = commands->NextCommand<EndOcclusionQueryCmd>();
                commandList->EndQuery(static_cast<QuerySet*>(cmd->querySet.Get())->GetQueryHeap(),
                                      D3D12_QUERY_TYPE_BINARY_OCCLUSION, cmd->queryIndex);
                break;
            }

            case Command::EndRenderPass: {
                commands->NextCommand<EndRenderPassCmd>();
                // The timestamp comes before the pass is closed or resolved by hand, so it is
                // placed after the draws but ahead of the resolve commands recorded below.
                if (HasTimestampWrite(pass.timestampWrites.endOfPassWriteIndex)) {
                    WriteTimestamp(commandList,
                                   static_cast<QuerySet*>(pass.timestampWrites.querySet.Get()),
                                   pass.timestampWrites.endOfPassWriteIndex);
                }
                // Only the native path has a render pass to close. By hand there is nothing to
                // end, but multisampled colour attachments still need explicit resolves, which
                // must follow the last draw. With a sample count of 1 there is nothing to resolve.
                if (native) {
                    context->GetCommandList4()->EndRenderPass();
                } else if (pass.attachmentState->GetSampleCount() > 1) {
                    // The native path resolves through the ending accesses.
                    ResolveColorAttachments(context, pass);
                }
                return {};
            }

            case Command::ExecuteBundles:
                // The callback captures the state by reference, so bundle commands go through the
                // same encoder, tracker and vertex buffer binder as the pass. What a bundle binds
                // is thus known to the binder, and later flushes compare against what is really on
                // the list.
                VELT_TRY(d3d::ReplayRenderBundles(
                    commands, [&](CommandIterator* bundleCommands, Command bundleType) {
                        return EncodeRenderCommand(&state, bundleCommands, bundleType);
                    }));
                break;

            case Command::SetStencilReference: {
                auto* cmd = commands->NextCommand<SetStencilReferenceCmd>();
                commandList->OMSetStencilRef(cmd->reference);
                break;
            }

            case Command::SetViewport: {
                auto* cmd = commands->NextCommand<SetViewportCmd>();
                const D3D12_VIEWPORT rect = {cmd->x,      cmd->y,        cmd->width,
                                             cmd->height, cmd->minDepth, cmd->maxDepth};
                commandList->RSSetViewports(1, &rect);
                break;
            }

            // A scissor at (10, 20) of width 100 and height 50 becomes {10, 20, 110, 70}.
            case Command::SetScissorRect: {
                auto* cmd = commands->NextCommand<SetScissorRectCmd>();
                // D3D12_RECT is its edges: right and bottom are exclusive.
                const D3D12_RECT rect = {static_cast<LONG>(cmd->x), static_cast<LONG>(cmd->y),
                                         static_cast<LONG>(cmd->x + cmd->width),
                                         static_cast<LONG>(cmd->y + cmd->height)};
                commandList->RSSetScissorRects(1, &rect);
                break;
            }

            case Command::SetBlendConstant: {
                auto* cmd = commands->NextCommand<SetBlendConstantCmd>();
                // OMSetBlendFactor takes four floats, so the constant is converted first. It is
                // command list state rather than part of the pipeline, so it stays in force across
                // pipeline changes until it is set again.
                const std::array<float, 4> color = ConvertToFloatColor(cmd->color);
                commandList->OMSetBlendFactor(color.data());
                break;
            }

            case Command::SetImmediateData:
                return VELT_INTERNAL_ERROR("%s", kSetImmediateDataUnimplemented);

            case Command::WriteTimestamp: {
                auto* cmd = commands->NextCommand<WriteTimestampCmd>();
                WriteTimestamp(commandList, static_cast<QuerySet*>(cmd->querySet.Get()),
                               cmd->queryIndex);
                break;
            }

            // Everything else goes to the shared encoder, which also reads the command's contents,
            // so nothing may be taken from the iterator here. Draws, bindings and debug commands
            // are recorded there, while those that do not belong in a render pass, such as
            // Dispatch or the copies, come back as an error and end the recording.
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
            case Command::EndComputePass:
            case Command::InsertDebugMarker:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::PixelLocalStorageBarrier:
            case Command::PopDebugGroup:
            case Command::PushDebugGroup:
            case Command::ResolveQuerySet:
            case Command::SetBindGroup:
            case Command::SetComputePipeline:
            case Command::SetIndexBuffer:
            case Command::SetRenderPipeline:
            case Command::SetVertexBuffer:
            case Command::WriteBuffer:
                VELT_TRY(EncodeRenderCommand(&state, commands, type));
                break;
        }
    }
    return {};
}

}  // namespace velt::native::d3d12
