// Replay of one render pass of a command buffer on the Direct3D 11 immediate
// context: attachments, clears and targets from the begin record, the pass's
// commands and those of the bundles it executes, and the resolves at its end.
#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <array>
#include <bitset>
#include <utility>
#include <vector>

#include "velt/native/AttachmentState.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/ClearWithDraw.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d/RenderBundleReplayD3D.h"
#include "velt/native/d3d11/BindGroupTrackerD3D11.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandBufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/QuerySetD3D11.h"
#include "velt/native/d3d11/RenderPipelineD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {

namespace {

// Replays a render pass as one walk over the command stream, mixing calls made at once on the
// context with bindings held back until a draw needs them. ExecuteRenderPass prepares the
// attachments, then creates the bind-group tracker, the vertex-buffer binder and the
// RenderPassReplayState that points at both. It handles pass-only commands itself and sends the
// rest, along with the commands of bundles, to ReplayRenderCommand with that same state. Draws
// there must go through PrepareDraw or PrepareIndirectDraw first, since these send the held-back
// bindings. A failure returns from the walk at once.
constexpr uint32_t kVertexBufferSlotCount = 8;

// The vertex-buffer bindings of one render pass. SetVertexBuffer only
// records a binding; Apply sends, at draw time, the slots whose buffer,
// offset or stride changed and that the pipeline uses. Unused dirty slots
// stay dirty until a pipeline uses them.
class PassVertexBufferBinder {
  public:
    // The binder keeps only the pointer, so the context guard must outlive it. Nothing is sent
    // here: the recorded state starts as eight empty slots with no dirty bit, which matches a
    // context whose vertex buffers were unbound by the previous pass's Reset.
    explicit PassVertexBufferBinder(const ScopedCommandRecordingContext* context)
        : mContext(context) {}

    // `slot` must be below kVertexBufferSlotCount, as it indexes the arrays unchecked;
    // ReplayRenderCommand tests it before calling. The stride is not known here, because it
    // belongs to the pipeline and is filled in by Apply.
    void SetVertexBuffer(uint32_t slot, ID3D11Buffer* buffer, uint64_t offset) {
        const UINT offset32 = static_cast<UINT>(offset);
        // Binding the same buffer at the same offset again leaves the dirty bit as it was, so a
        // repeated command costs no context call at the next draw.
        if (mBuffers[slot] != buffer || mOffsets[slot] != offset32) {
            mBuffers[slot] = buffer;
            mOffsets[slot] = offset32;
            mDirty.set(slot);
        }
    }

    void Apply(const RenderPipeline* pipeline) {
        // Without a pipeline there are no strides and no set of used slots. The dirty bits are
        // kept, so the bindings go out with the first draw that has a pipeline.
        if (pipeline == nullptr) {
            return;
        }
        const VertexBufferMask& used = pipeline->GetVertexBuffersUsed();
        // IASetVertexBuffers takes the stride together with the buffer, so a pipeline change alone
        // can make a slot dirty. If slot 0 was sent with stride 16 and the new pipeline declares
        // 32, the same buffer must be sent again. With an unchanged pipeline the strides cannot
        // differ and the walk is skipped.
        if (pipeline != mLastAppliedPipeline) {
            mLastAppliedPipeline = pipeline;
            for (uint32_t slot : IterateBitSet(used)) {
                const UINT stride = static_cast<UINT>(pipeline->GetVertexBuffer(slot).arrayStride);
                if (mStrides[slot] != stride) {
                    mStrides[slot] = stride;
                    mDirty.set(slot);
                }
            }
        }
        // Only used slots are visited. If slot 3 is set while the pipeline uses slot 0 alone, bit
        // 3 survives this draw; when a later pipeline uses slots 0 and 3, slot 3 is sent then,
        // with that pipeline's stride.
        for (uint32_t slot : IterateBitSet(used)) {
            if (slot >= kVertexBufferSlotCount || !mDirty[slot]) {
                continue;
            }
            mContext->IASetVertexBuffers(slot, 1, &mBuffers[slot], &mStrides[slot],
                                         &mOffsets[slot]);
            mDirty.reset(slot);
        }
    }

    // Unbinds every slot; the pass leaves no vertex buffer bound.
    void Reset() {
        // The arrays are cleared first because the call below passes them as its arguments: eight
        // null buffers with zero strides and offsets unbind all slots in one call. Clearing the
        // dirty bits and the last pipeline as well keeps the record equal to what the context
        // holds.
        mBuffers.fill(nullptr);
        mStrides.fill(0);
        mOffsets.fill(0);
        mDirty.reset();
        mLastAppliedPipeline = nullptr;
        mContext->IASetVertexBuffers(0, kVertexBufferSlotCount, mBuffers.data(), mStrides.data(),
                                     mOffsets.data());
    }

  private:
    const ScopedCommandRecordingContext* mContext;
    const RenderPipeline* mLastAppliedPipeline = nullptr;
    // Plain pointers without a reference: the buffers must stay alive through the commands that
    // name them until Reset has run.
    std::array<ID3D11Buffer*, kVertexBufferSlotCount> mBuffers = {};
    std::array<UINT, kVertexBufferSlotCount> mStrides = {};
    std::array<UINT, kVertexBufferSlotCount> mOffsets = {};
    // A set bit means the context may hold another buffer, stride or offset for that slot than the
    // arrays above.
    std::bitset<kVertexBufferSlotCount> mDirty;
};

// What the commands of a pass and of its bundles share.
struct RenderPassReplayState {
    // The three pointers refer to objects owned by ExecuteRenderPass or its caller, and are set
    // before the first command is replayed.
    const ScopedSwapStateCommandRecordingContext* context = nullptr;
    RenderPassBindGroupTracker* tracker = nullptr;
    PassVertexBufferBinder* vertexBuffers = nullptr;
    // Null until the first SetRenderPipeline. A pipeline set inside a bundle is stored here too,
    // as bundles share this state.
    RenderPipeline* lastPipeline = nullptr;
    // Kept here rather than only sent to the context, because each pipeline bind passes the blend
    // constant and the stencil reference again. The zeros are the values WebGPU gives both at the
    // start of a pass.
    std::array<float, 4> blendConstant = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t stencilReference = 0;
};

// Binds the pass's state before a draw and writes the first vertex (or base
// vertex) and first instance into the built-in uniforms for the vertex
// shaders that read them.
MaybeError PrepareDraw(RenderPassReplayState* state, uint32_t first, uint32_t firstInstance) {
    VELT_TRY(state->tracker->Apply());
    state->vertexBuffers->Apply(state->lastPipeline);
    if (state->lastPipeline != nullptr) {
        // Direct3D's SV_VertexID and SV_InstanceID start at 0 whatever the draw's first vertex or
        // first instance is, while WebGPU's built-ins include them. A draw with firstVertex 100
        // therefore needs 100 in word 0 for the shader to add; word 1 does the same for instances.
        // A word the pipeline does not read is left alone.
        if (state->lastPipeline->ReadsVertexIndex()) {
            state->context->SetUniformWord(0, first);
        }
        if (state->lastPipeline->ReadsInstanceIndex()) {
            state->context->SetUniformWord(1, firstInstance);
        }
    }
    // The upload comes after both words are set, so that the draw issued next by the caller sees
    // them.
    return state->context->UploadUniformWords();
}

// As PrepareDraw, with the first vertex (or base vertex) and first instance
// copied on the GPU from the indirect arguments at `argumentOffset`.
ResultOrError<ID3D11Buffer*> PrepareIndirectDraw(RenderPassReplayState* state,
                                                 const DrawIndirectCmd& draw,
                                                 uint64_t argumentOffset) {
    VELT_TRY(state->tracker->Apply());
    state->vertexBuffers->Apply(state->lastPipeline);
    auto* indirectBuffer = static_cast<GPUUsableBuffer*>(draw.indirectBuffer.Get());
    // The CPU does not know the values in an indirect buffer, so SetUniformWord cannot be used.
    // Pipelines that read neither built-in skip the copy.
    if (state->lastPipeline != nullptr &&
        (state->lastPipeline->ReadsVertexIndex() || state->lastPipeline->ReadsInstanceIndex())) {
        // The first vertex and first instance lie side by side in the arguments, as words 0 and 1
        // do in the uniform buffer, so one 8-byte copy fills both even if only one is read. For a
        // plain draw at indirectOffset 256, argumentOffset is 8 and bytes 264 to 271 are copied to
        // offset 0.
        VELT_TRY(Buffer::Copy(state->context, indirectBuffer, draw.indirectOffset + argumentOffset,
                              2 * sizeof(uint32_t), state->context->GetUniformBuffer(), 0));
        // The GPU now holds other words than the CPU copy: a later draw with
        // the copy's values must write them again.
        state->context->MarkUniformWordsStale();
    }
    // Returned so that the caller can issue the indirect draw from the same buffer, at the
    // command's own offset and not at `argumentOffset`.
    return indirectBuffer->GetD3D11GeneralBuffer(state->context);
}

// The commands a render pass and a render bundle both hold.
MaybeError ReplayRenderCommand(RenderPassReplayState* state,
                               CommandIterator* commands,
                               Command type) {
    const ScopedSwapStateCommandRecordingContext* context = state->context;
    // The command's id has already been read. A case that lets the replay go on must move the
    // iterator past its record and any data recorded after it, or the next id would be read from
    // the wrong place.
    switch (type) {
        case Command::Draw: {
            auto* cmd = commands->NextCommand<DrawCmd>();
            VELT_TRY(PrepareDraw(state, cmd->firstVertex, cmd->firstInstance));
            context->DrawInstanced(cmd->vertexCount, cmd->instanceCount, cmd->firstVertex,
                                   cmd->firstInstance);
            return {};
        }

        case Command::DrawIndexed: {
            auto* cmd = commands->NextCommand<DrawIndexedCmd>();
            // A negative base vertex still works through the unsigned word, because 32-bit
            // addition wraps: -1 is stored as 0xFFFFFFFF, and index 5 plus that gives 4. The draw
            // call itself takes the signed value.
            VELT_TRY(
                PrepareDraw(state, static_cast<uint32_t>(cmd->baseVertex), cmd->firstInstance));
            context->DrawIndexedInstanced(cmd->indexCount, cmd->instanceCount, cmd->firstIndex,
                                          cmd->baseVertex, cmd->firstInstance);
            return {};
        }

        case Command::DrawIndirect: {
            auto* cmd = commands->NextCommand<DrawIndirectCmd>();
            // {vertexCount, instanceCount, firstVertex, firstInstance}.
            ID3D11Buffer* buffer = nullptr;
            // Skips vertexCount and instanceCount, 8 bytes, to reach firstVertex and
            // firstInstance.
            VELT_TRY_ASSIGN(buffer, PrepareIndirectDraw(state, *cmd, 2 * sizeof(uint32_t)));
            context->DrawInstancedIndirect(buffer, static_cast<UINT>(cmd->indirectOffset));
            return {};
        }

        case Command::DrawIndexedIndirect: {
            auto* cmd = commands->NextCommand<DrawIndexedIndirectCmd>();
            // {indexCount, instanceCount, firstIndex, baseVertex,
            // firstInstance}.
            ID3D11Buffer* buffer = nullptr;
            // Skips three words, 12 bytes, so the copy takes baseVertex and firstInstance.
            VELT_TRY_ASSIGN(buffer, PrepareIndirectDraw(state, *cmd, 3 * sizeof(uint32_t)));
            context->DrawIndexedInstancedIndirect(buffer, static_cast<UINT>(cmd->indirectOffset));
            return {};
        }

        case Command::InsertDebugMarker:
        case Command::PopDebugGroup:
        case Command::PushDebugGroup:
            ReplayDebugMarkerCommand(context, commands, type);
            return {};

        case Command::SetRenderPipeline: {
            auto* cmd = commands->NextCommand<SetRenderPipelineCmd>();
            state->lastPipeline = static_cast<RenderPipeline*>(cmd->pipeline.Get());
            // The pipeline is bound at once, with the blend constant and stencil reference as they
            // stand, so values set before the pipeline take effect too. Vertex strides and bind
            // groups wait for the next draw.
            state->lastPipeline->BindToContext(context, state->blendConstant.data(),
                                               state->stencilReference);
            state->tracker->TrackPipelineLayout(state->lastPipeline->GetLayout());
            return {};
        }

        case Command::SetBindGroup: {
            auto* cmd = commands->NextCommand<SetBindGroupCmd>();
            const uint32_t* offsets = nullptr;
            // Dynamic offsets follow the command record in the stream, so they can be read only
            // after it, and only when the count says there are some. With a count of 0 the tracker
            // gets a null pointer.
            if (cmd->dynamicOffsetCount > 0) {
                offsets = commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
            }
            state->tracker->TrackBindGroup(cmd->index, cmd->group.Get(), cmd->dynamicOffsetCount,
                                           offsets);
            return {};
        }

        case Command::SetIndexBuffer: {
            auto* cmd = commands->NextCommand<SetIndexBufferCmd>();
            ID3D11Buffer* buffer = nullptr;
            VELT_TRY_ASSIGN(
                buffer,
                static_cast<GPUUsableBuffer*>(cmd->buffer.Get())->GetD3D11GeneralBuffer(context));
            // Each format other than Uint16 is bound as 32-bit indices.
            const DXGI_FORMAT format = cmd->format == wgpu::IndexFormat::Uint16
                                           ? DXGI_FORMAT_R16_UINT
                                           : DXGI_FORMAT_R32_UINT;
            context->IASetIndexBuffer(buffer, format, static_cast<UINT>(cmd->offset));
            return {};
        }

        case Command::SetVertexBuffer: {
            auto* cmd = commands->NextCommand<SetVertexBufferCmd>();
            ID3D11Buffer* buffer = nullptr;
            VELT_TRY_ASSIGN(
                buffer,
                static_cast<GPUUsableBuffer*>(cmd->buffer.Get())->GetD3D11GeneralBuffer(context));
            // Must come before SetVertexBuffer, which uses the slot as an array index without a
            // test of its own.
            if (cmd->slot >= kVertexBufferSlotCount) {
                return VELT_INTERNAL_ERROR("Vertex buffer slot %u is out of range.",
                                           static_cast<uint32_t>(cmd->slot));
            }
            state->vertexBuffers->SetVertexBuffer(cmd->slot, buffer, cmd->offset);
            return {};
        }

        // The device offers no multi-draw indirect, so these only come from
        // a stream recorded without validation. Their records are consumed
        // so that the failure is not a misread stream.
        case Command::MultiDrawIndirect:
            commands->NextCommand<MultiDrawIndirectCmd>();
            return UnimplementedCommandError("MultiDrawIndirect");
        case Command::MultiDrawIndexedIndirect:
            commands->NextCommand<MultiDrawIndexedIndirectCmd>();
            return UnimplementedCommandError("MultiDrawIndexedIndirect");
        // Pixel local storage lives in rasterizer-ordered views, whose
        // accesses are already ordered between overlapping fragments: the
        // barrier has nothing to add.
        case Command::PixelLocalStorageBarrier:
            commands->NextCommand<PixelLocalStorageBarrierCmd>();
            return {};

        case Command::SetImmediateData:
            // The record is left unread: the error ends the replay, so the iterator's position no
            // longer matters.
            return UnimplementedCommandError("SetImmediateData unimplemented");
        case Command::WriteTimestamp:
            return UnimplementedCommandError("WriteTimestamp unimplemented");

        // Never inside a render pass or bundle, or handled by the pass
        // alone.
        case Command::BeginComputePass:
        // The pass handles occlusion queries, viewport, scissor, blend constant, stencil reference
        // and bundle execution itself, so these values arrive here only from a bundle and end in
        // the error below.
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
        case Command::ResolveQuerySet:
        case Command::SetComputePipeline:
        case Command::SetStencilReference:
        case Command::SetViewport:
        case Command::SetScissorRect:
        case Command::SetBlendConstant:
        case Command::WriteBuffer:
            break;
    }
    return VELT_INTERNAL_ERROR("Unknown command type in a render pass: %d", static_cast<int>(type));
}

// One unordered-access view per storage-attachment slot of the pass, in slot
// order: explicit attachments cleared as their load operations say, implicit
// slots on the device's textures for them (the first implicit slot on the
// device's slot 0, the next on 1, ...), cleared to zero for every pass.
ResultOrError<std::vector<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>>>
PreparePixelLocalStorageViews(Device* device,
                              const BeginRenderPassCmd* renderPass,
                              const ScopedCommandRecordingContext* context) {
    // ComPtr takes a reference of its own on each view. The implicit slots need it, as the Ref to
    // their texture view is dropped at the end of the loop step.
    std::vector<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>> views;
    const std::vector<wgpu::TextureFormat>& slots =
        renderPass->attachmentState->GetStorageAttachmentSlots();
    // Counts implicit slots only. With slots {Undefined, R32Uint, Undefined}, slot 0 takes the
    // device's texture 0 and slot 2 takes texture 1.
    uint32_t implicitSlot = 0;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot] == wgpu::TextureFormat::Undefined) {
            Ref<TextureViewBase> view;
            VELT_TRY_ASSIGN(view, device->GetImplicitPixelLocalStorageTexture(
                                      renderPass->width, renderPass->height, implicitSlot));
            ++implicitSlot;
            ID3D11UnorderedAccessView* uav = nullptr;
            VELT_TRY_ASSIGN(uav,
                            static_cast<TextureView*>(view.Get())->ObtainUnorderedAccessView());
            // All-zero bits mean 0 for 32-bit float, signed and unsigned texels alike, so the
            // integer clear serves whatever format the implicit texture has.
            const UINT zeros[4] = {0, 0, 0, 0};
            context->ClearUnorderedAccessViewUint(uav, zeros);
            views.emplace_back(uav);
            continue;
        }
        // The record keeps the first kMaxStorageAttachments slots only.
        if (slot >= kMaxStorageAttachments) {
            return VELT_INTERNAL_ERROR("Storage attachment slot %u is beyond the %u of the record.",
                                       static_cast<uint32_t>(slot), kMaxStorageAttachments);
        }
        const RenderPassStorageAttachmentInfo& attachment = renderPass->storageAttachments[slot];
        if (attachment.storage == nullptr) {
            return VELT_INTERNAL_ERROR("Storage attachment slot %u has no view.",
                                       static_cast<uint32_t>(slot));
        }
        ID3D11UnorderedAccessView* uav = nullptr;
        VELT_TRY_ASSIGN(
            uav, static_cast<TextureView*>(attachment.storage.Get())->ObtainUnorderedAccessView());
        // With any other load operation the view is added with its contents untouched.
        if (attachment.loadOp == wgpu::LoadOp::Clear) {
            const wgpu::TextureFormat format = attachment.storage->GetFormat().format;
            // The clear call must match the format: the float variant converts values, while the
            // integer one writes bits. These formats have one channel, so only the first of the
            // four values counts.
            if (format == wgpu::TextureFormat::R32Float) {
                const FLOAT values[4] = {static_cast<float>(attachment.clearColor.r), 0.0f, 0.0f,
                                         0.0f};
                context->ClearUnorderedAccessViewFloat(uav, values);
            } else if (format == wgpu::TextureFormat::R32Uint) {
                const UINT values[4] = {ConvertToUnsignedIntegerColor(attachment.clearColor)[0], 0,
                                        0, 0};
                context->ClearUnorderedAccessViewUint(uav, values);
            } else {
                // R32Sint: the signed value's bits.
                const UINT values[4] = {
                    static_cast<UINT>(ConvertToSignedIntegerColor(attachment.clearColor)[0]), 0, 0,
                    0};
                context->ClearUnorderedAccessViewUint(uav, values);
            }
        }
        // Added for loaded slots as well, so that a view's index in the result equals its slot
        // number.
        views.emplace_back(uav);
    }
    return views;
}

}  // namespace

// Expects the BeginRenderPass record to have been read already, and on success leaves the iterator
// just past EndRenderPass for the caller to go on. It changes load operations in the record
// itself, so later steps must read them from there.
MaybeError CommandBuffer::ExecuteRenderPass(BeginRenderPassCmd* renderPass,
                                            const ScopedSwapStateCommandRecordingContext* context) {
    DeviceBase* device = GetDevice();
    const AttachmentState* attachments = renderPass->attachmentState.Get();

    // Attachments the frontend clears with a draw at the start of the pass
    // are loaded instead; their contents count as initialised.
    const ColorAttachmentMask clearedWithDraw =
        GetColorAttachmentsClearedWithDraw(device, renderPass);
    for (uint32_t slot : IterateBitSet(clearedWithDraw)) {
        RenderPassColorAttachmentInfo& attachment = renderPass->colorAttachments[slot];
        // Changing the record keeps the ClearRenderTargetView loop below from clearing this slot a
        // second time. It happens before the lazy clear, which thus sees the attachment as loaded
        // and initialised.
        attachment.loadOp = wgpu::LoadOp::Load;
        attachment.view->GetTexture()->SetSubresourceInitialized(
            true, attachment.view->GetSubresourceRange());
    }
    LazyClearRenderPassAttachments(renderPass);

    std::array<ID3D11RenderTargetView*, kMaxColorAttachments> renderTargets = {};
    // One past the last slot visited, not the number of attachments: with attachments at slots 0
    // and 2 it is 3, and index 1 stays null so that shader output 2 still reaches slot 2.
    uint32_t renderTargetCount = 0;
    for (uint32_t slot : IterateBitSet(attachments->GetColorAttachmentsMask())) {
        RenderPassColorAttachmentInfo& attachment = renderPass->colorAttachments[slot];
        ID3D11RenderTargetView* view = nullptr;
        VELT_TRY_ASSIGN(view, static_cast<TextureView*>(attachment.view.Get())
                                  ->ObtainRenderTargetView(attachment.depthSlice));
        renderTargets[slot] = view;
        // Slots below the highest one stay bound to null.
        renderTargetCount = slot + 1;
        if (attachment.loadOp == wgpu::LoadOp::Clear) {
            const std::array<float, 4> color = ConvertToFloatColor(attachment.clearColor);
            context->ClearRenderTargetView(view, color.data());
        }
    }

    ID3D11DepthStencilView* depthStencil = nullptr;
    if (attachments->HasDepthStencilAttachment()) {
        RenderPassDepthStencilAttachmentInfo& attachment = renderPass->depthStencilAttachment;
        // The read-only flags select the view, since Direct3D 11 fixes read-only depth and stencil
        // when a view is made.
        VELT_TRY_ASSIGN(depthStencil,
                        static_cast<TextureView*>(attachment.view.Get())
                            ->ObtainDepthStencilView(attachment.depthReadOnly != 0,
                                                     attachment.stencilReadOnly != 0));
        const Format& format = attachment.view->GetTexture()->GetFormat();
        UINT flags = 0;
        // The aspect is tested along with the load operation, so a field for an aspect the format
        // lacks has no effect. For a format with both, depth Clear with stencil Load gives
        // D3D11_CLEAR_DEPTH alone and the stencil contents stay.
        if (format.HasDepth() && attachment.depthLoadOp == wgpu::LoadOp::Clear) {
            flags |= D3D11_CLEAR_DEPTH;
        }
        if (format.HasStencil() && attachment.stencilLoadOp == wgpu::LoadOp::Clear) {
            flags |= D3D11_CLEAR_STENCIL;
        }
        // Issued with no flag too: the call costs nothing then, and keeps
        // the sequence of calls the same for every load operation.
        context->ClearDepthStencilView(depthStencil, flags, attachment.clearDepth,
                                       static_cast<UINT8>(attachment.clearStencil));
    }

    // The clears above act on the views directly and need no binding. With no color attachment the
    // count is 0 and only the depth-stencil view, if there is one, is bound.
    context->OMSetRenderTargets(renderTargetCount, renderTargets.data(), depthStencil);

    std::vector<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>> pixelLocalStorageViews;
    if (attachments->HasPixelLocalStorage()) {
        VELT_TRY_ASSIGN(
            pixelLocalStorageViews,
            PreparePixelLocalStorageViews(static_cast<Device*>(device), renderPass, context));
    }

    // Viewport and scissor stay on the context between passes, so both are reset here to the full
    // attachment size, with depth range 0 to 1, before any command can change them.
    D3D11_VIEWPORT viewport = {
        0.0f, 0.0f, static_cast<float>(renderPass->width), static_cast<float>(renderPass->height),
        0.0f, 1.0f};
    context->RSSetViewport(viewport);
    D3D11_RECT scissor = {0, 0, static_cast<LONG>(renderPass->width),
                          static_cast<LONG>(renderPass->height)};
    context->RSSetScissorRect(scissor);

    // Takes over the list of pixel-local-storage views, which is empty for a pass without them;
    // the local vector must not be used after this.
    RenderPassBindGroupTracker tracker(context, std::move(pixelLocalStorageViews));
    PassVertexBufferBinder vertexBuffers(context);
    RenderPassReplayState state;
    state.context = context;
    state.tracker = &tracker;
    state.vertexBuffers = &vertexBuffers;

    // Whatever way the pass ends, no vertex buffer stays bound; the tracker
    // unbinds what it bound when it goes.
    struct ResetVertexBuffersAtEnd {
        PassVertexBufferBinder* binder;
        ~ResetVertexBuffersAtEnd() { binder->Reset(); }
    } resetAtEnd{&vertexBuffers};

    CommandIterator* commands = GetCommands();
    ID3D11DeviceContext3* d3dContext = context->GetD3D11DeviceContext3();
    Command type;
    // The normal way out is the return in EndRenderPass; the loop condition fails only if the
    // stream runs out first.
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::BeginOcclusionQuery: {
                auto* cmd = commands->NextCommand<BeginOcclusionQueryCmd>();
                // The query begins on the context immediately, so it counts the draws issued from
                // here until EndQuery with the same index.
                static_cast<QuerySet*>(cmd->querySet.Get())
                    ->BeginQuery(d3dContext, cmd->queryIndex);
                break;
            }

            case Command::EndOcclusionQuery: {
                auto* cmd = commands->NextCommand<EndOcclusionQueryCmd>();
                static_cast<QuerySet*>(cmd->querySet.Get())->EndQuery(d3dContext, cmd->queryIndex);
                break;
            }

            case Command::EndRenderPass: {
                commands->NextCommand<EndRenderPassCmd>();
                // Direct3D 11 does not let a resource be read while it is bound as an output, so
                // the attachments are released before the resolves and before later commands
                // sample them.
                context->OMSetRenderTargets(0, nullptr, nullptr);
                // Single-sampled passes have nothing to resolve. In a multisampled one, a slot
                // without a resolve target is skipped and keeps its samples.
                if (attachments->GetSampleCount() > 1) {
                    for (uint32_t slot : IterateBitSet(attachments->GetColorAttachmentsMask())) {
                        const RenderPassColorAttachmentInfo& attachment =
                            renderPass->colorAttachments[slot];
                        if (attachment.resolveTarget == nullptr) {
                            continue;
                        }
                        const TextureViewBase* target = attachment.resolveTarget.Get();
                        const TextureViewBase* source = attachment.view.Get();
                        auto* targetTexture = static_cast<Texture*>(target->GetTexture());
                        auto* sourceTexture = static_cast<Texture*>(source->GetTexture());
                        // The views' base mip level and layer are turned into subresource indices
                        // because the call works on whole resources, not views. The format comes
                        // from the target view, as Direct3D needs a typed format when a resource
                        // is typeless.
                        context->ResolveSubresource(
                            targetTexture->GetD3D11Resource(),
                            targetTexture->GetSubresourceIndex(target->GetBaseMipLevel(),
                                                               target->GetBaseArrayLayer(),
                                                               Aspect::Color),
                            sourceTexture->GetD3D11Resource(),
                            sourceTexture->GetSubresourceIndex(source->GetBaseMipLevel(),
                                                               source->GetBaseArrayLayer(),
                                                               Aspect::Color),
                            ToDXGIFormat(device, target->GetFormat().format));
                    }
                }
                return {};
            }

            case Command::ExecuteBundles:
                // Bundle commands come from their own iterator but use the pass's state, so a
                // pipeline bound in a bundle gets the blend constant and stencil reference set by
                // the pass.
                VELT_TRY(d3d::ReplayRenderBundles(
                    commands, [&](CommandIterator* bundleCommands, Command bundleType) {
                        return ReplayRenderCommand(&state, bundleCommands, bundleType);
                    }));
                break;

            case Command::SetStencilReference: {
                auto* cmd = commands->NextCommand<SetStencilReferenceCmd>();
                state.stencilReference = cmd->reference;
                // Before the first pipeline the value is only stored, and SetRenderPipeline
                // applies it. Afterwards the current pipeline's depth-stencil state must be bound
                // again, since Direct3D sets the reference together with that state.
                if (state.lastPipeline != nullptr) {
                    state.lastPipeline->BindDepthStencilState(context, state.stencilReference);
                }
                break;
            }

            case Command::SetViewport: {
                auto* cmd = commands->NextCommand<SetViewportCmd>();
                const D3D11_VIEWPORT value = {cmd->x,      cmd->y,        cmd->width,
                                              cmd->height, cmd->minDepth, cmd->maxDepth};
                context->RSSetViewport(value);
                break;
            }

            case Command::SetScissorRect: {
                auto* cmd = commands->NextCommand<SetScissorRectCmd>();
                // D3D11_RECT holds edges, not sizes, with right and bottom exclusive: x 10 and
                // width 100 give left 10 and right 110.
                const D3D11_RECT rect = {static_cast<LONG>(cmd->x), static_cast<LONG>(cmd->y),
                                         static_cast<LONG>(cmd->x + cmd->width),
                                         static_cast<LONG>(cmd->y + cmd->height)};
                context->RSSetScissorRect(rect);
                break;
            }

            case Command::SetBlendConstant: {
                auto* cmd = commands->NextCommand<SetBlendConstantCmd>();
                state.blendConstant = ConvertToFloatColor(cmd->color);
                // As with the stencil reference, Direct3D sets the blend factor together with the
                // blend state, so a bound pipeline has to bind its state again.
                if (state.lastPipeline != nullptr) {
                    state.lastPipeline->BindBlendState(context, state.blendConstant.data());
                }
                break;
            }

            // Commands a bundle may hold too.
            case Command::Draw:
            case Command::DrawIndexed:
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::InsertDebugMarker:
            case Command::PixelLocalStorageBarrier:
            case Command::PopDebugGroup:
            case Command::PushDebugGroup:
            case Command::SetRenderPipeline:
            case Command::SetBindGroup:
            case Command::SetImmediateData:
            case Command::SetIndexBuffer:
            case Command::SetVertexBuffer:
            case Command::WriteTimestamp:
            // Never inside a render pass: ReplayRenderCommand refuses them.
            case Command::BeginComputePass:
            case Command::BeginRenderPass:
            case Command::ClearBuffer:
            case Command::CopyBufferToBuffer:
            case Command::CopyBufferToTexture:
            case Command::CopyTextureToBuffer:
            case Command::CopyTextureToTexture:
            case Command::Dispatch:
            case Command::DispatchIndirect:
            case Command::EndComputePass:
            case Command::ResolveQuerySet:
            case Command::SetComputePipeline:
            case Command::WriteBuffer:
                // Uses the pass's own iterator, so the record is consumed there and the loop
                // continues with the next id.
                VELT_TRY(ReplayRenderCommand(&state, commands, type));
                break;
        }
        // The switch has no default, so a value outside the enumeration matches no case and
        // arrives here. Failing at once matters because its record has not been consumed and the
        // next id would be misread.
        if (static_cast<uint32_t>(type) >= kCommandCount) {
            return VELT_INTERNAL_ERROR("Unknown command type in a render pass: %d",
                                       static_cast<int>(type));
        }
    }
    // A pass is always ended before the command buffer is finished.
    return VELT_INTERNAL_ERROR("A render pass was not ended.");
}

}  // namespace velt::native::d3d11
