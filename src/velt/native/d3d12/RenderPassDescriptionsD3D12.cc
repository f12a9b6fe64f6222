// Beginning and ending Direct3D 12 render passes.
#include "velt/native/d3d12/RenderPassDescriptionsD3D12.h"

#include <algorithm>

#include "velt/native/AttachmentState.h"
#include "velt/native/Commands.h"
#include "velt/native/Format.h"
#include "velt/native/d3d12/CPUDescriptorAllocatorD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

namespace {

// The downcast is unchecked: it relies on the frontend's view really being this backend's
// TextureView, as views made by a Direct3D 12 device are.
TextureView* AsD3D12View(TextureViewBase* view) {
    return static_cast<TextureView*>(view);
}

Texture* TextureOf(TextureViewBase* view) {
    return static_cast<Texture*>(view->GetTexture());
}

// Only Clear clears. Load and any other value, Undefined included, become PRESERVE, so an
// attachment whose load op was left unset keeps its contents.
D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE BeginningAccessFor(wgpu::LoadOp loadOp) {
    return loadOp == wgpu::LoadOp::Clear ? D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_CLEAR
                                         : D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_PRESERVE;
}

// Mirrors the load side: only Discard lets the contents go, and any other value keeps them.
D3D12_RENDER_PASS_ENDING_ACCESS_TYPE EndingAccessFor(wgpu::StoreOp storeOp) {
    return storeOp == wgpu::StoreOp::Discard ? D3D12_RENDER_PASS_ENDING_ACCESS_TYPE_DISCARD
                                             : D3D12_RENDER_PASS_ENDING_ACCESS_TYPE_PRESERVE;
}

// One descriptor of `allocator`, given back once the pending serial
// completes.
ResultOrError<D3D12_CPU_DESCRIPTOR_HANDLE> AllocateViewDescriptor(
    GuardedCpuDescriptorAllocator* allocator) {
    // Only the base handle leaves this function. The range is not returned, so callers have
    // nothing to free and must not use the handle for work submitted after the pending serial.
    CpuDescriptorRange range;
    VELT_TRY_ASSIGN(range, allocator->Use([](CpuDescriptorAllocator* descriptors) {
        return descriptors->AllocateDescriptorsForSubmit();
    }));
    return range.GetBaseHandle();
}

// Uses the view's first mip and first layer only, which is enough for a resolve target, since it
// is a single subresource. In Direct3D's numbering, mip 1 of layer 2 in a texture with 4 mips is 1
// + 2 * 4 = 9.
uint32_t ColorSubresourceIndexOf(TextureViewBase* view) {
    return view->GetTexture()->GetSubresourceIndex(view->GetBaseMipLevel(),
                                                   view->GetBaseArrayLayer(), Aspect::Color);
}

}  // namespace

RenderPassDescriptions::RenderPassDescriptions(bool storageWrite) {
    // Without ALLOW_UAV_WRITES a native render pass may not write unordered access views, so the
    // flag has to be known before the pass opens. The emulated path does not read it.
    flags = storageWrite ? D3D12_RENDER_PASS_FLAG_ALLOW_UAV_WRITES : D3D12_RENDER_PASS_FLAG_NONE;
}

void RenderPassDescriptions::BindColorSlot(uint32_t slot,
                                           D3D12_CPU_DESCRIPTOR_HANDLE handle,
                                           bool placeholder) {
    // The handle is stored twice because the two ways of opening a pass want different layouts:
    // BeginRenderPass reads it inside the target description, while OMSetRenderTargets takes a
    // plain array of handles.
    renderTargets[slot].cpuDescriptor = handle;
    renderTargetDescriptors[slot] = handle;
    if (placeholder) {
        renderTargets[slot].BeginningAccess.Type = D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_PRESERVE;
        renderTargets[slot].EndingAccess.Type = D3D12_RENDER_PASS_ENDING_ACCESS_TYPE_PRESERVE;
        return;
    }
    // Takes the highest real slot, not the number of attachments. With real slots 0 and 2 the
    // count goes 1, then stays 1 for the placeholder in slot 1, then becomes 3; placeholders in
    // slots 3 to 7 leave it at 3 and are therefore not bound.
    colorAttachmentCount = std::max(colorAttachmentCount, slot + 1);
}

void RenderPassDescriptions::SetColorLoad(uint32_t slot,
                                          wgpu::LoadOp loadOp,
                                          const Color& clearColor,
                                          DXGI_FORMAT format) {
    D3D12_RENDER_PASS_BEGINNING_ACCESS& access = renderTargets[slot].BeginningAccess;
    access.Type = BeginningAccessFor(loadOp);
    // The clear value shares a union with the parameters of other access types, so it is filled in
    // only when the type says it will be read.
    if (access.Type == D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_CLEAR) {
        access.Clear.ClearValue.Format = format;
        access.Clear.ClearValue.Color[0] = static_cast<float>(clearColor.r);
        access.Clear.ClearValue.Color[1] = static_cast<float>(clearColor.g);
        access.Clear.ClearValue.Color[2] = static_cast<float>(clearColor.b);
        access.Clear.ClearValue.Color[3] = static_cast<float>(clearColor.a);
    }
}

// Only for slots without a resolve target. SetColorResolve writes the same EndingAccess, so
// calling this after it would replace the RESOLVE type and drop the resolve.
void RenderPassDescriptions::SetColorStore(uint32_t slot, wgpu::StoreOp storeOp) {
    renderTargets[slot].EndingAccess.Type = EndingAccessFor(storeOp);
}

void RenderPassDescriptions::SetColorResolve(uint32_t slot,
                                             wgpu::StoreOp storeOp,
                                             TextureView* view,
                                             TextureView* resolveTarget) {
    D3D12_RENDER_PASS_ENDING_ACCESS& access = renderTargets[slot].EndingAccess;
    access.Type = D3D12_RENDER_PASS_ENDING_ACCESS_TYPE_RESOLVE;
    // The access stores a pointer to these parameters, which live in this object. The object must
    // therefore stay at the same address until the pass has been recorded; a copy would still
    // point into the original.
    D3D12_RENDER_PASS_ENDING_ACCESS_RESOLVE_SUBRESOURCE_PARAMETERS& parameters =
        resolveParameters[slot];
    parameters = {};
    // A multisampled WebGPU texture has one mip level and one layer, so its color data is
    // subresource 0. The destination can be any mip or layer of its texture, so its index is
    // computed.
    parameters.SrcSubresource = 0;
    parameters.DstSubresource = ColorSubresourceIndexOf(resolveTarget);
    access.Resolve.pSrcResource = TextureOf(view)->GetD3D12Resource();
    access.Resolve.pDstResource = TextureOf(resolveTarget)->GetD3D12Resource();
    // The source and destination rectangles stay zeroed in the parameters, and one entry covers
    // the single subresource of this slot.
    access.Resolve.SubresourceCount = 1;
    access.Resolve.pSubresourceParameters = &parameters;
    access.Resolve.Format = resolveTarget->GetDXGIFormat();
    access.Resolve.ResolveMode = D3D12_RESOLVE_MODE_AVERAGE;
    // A resolve takes the place of the normal ending access, so the store op survives only here:
    // Store keeps the multisampled contents next to the resolved ones, and anything else lets them
    // go.
    access.Resolve.PreserveResolveSource = storeOp == wgpu::StoreOp::Store;
}

void RenderPassDescriptions::BindDepthStencil(D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    depthStencil.cpuDescriptor = handle;
}

void RenderPassDescriptions::SetDepthLoadStore(wgpu::LoadOp loadOp,
                                               wgpu::StoreOp storeOp,
                                               float clearDepth,
                                               DXGI_FORMAT format) {
    // Set here and in SetStencilLoadStore, and not cleared by the Skip methods, so one present
    // aspect is enough and the order of calls does not matter. A stencil-only format runs
    // SkipDepth, then SetStencilLoadStore, and ends with true.
    hasDepthOrStencil = true;
    depthStencil.DepthBeginningAccess.Type = BeginningAccessFor(loadOp);
    if (loadOp == wgpu::LoadOp::Clear) {
        depthStencil.DepthBeginningAccess.Clear.ClearValue.Format = format;
        // Depth and stencil each have their own beginning access with its own clear value. The
        // depth value goes only into the depth one, and BeginRenderPassOnList reads it back from
        // there.
        depthStencil.DepthBeginningAccess.Clear.ClearValue.DepthStencil.Depth = clearDepth;
    }
    depthStencil.DepthEndingAccess.Type = EndingAccessFor(storeOp);
}

void RenderPassDescriptions::SetStencilLoadStore(wgpu::LoadOp loadOp,
                                                 wgpu::StoreOp storeOp,
                                                 uint32_t clearStencil,
                                                 DXGI_FORMAT format) {
    hasDepthOrStencil = true;
    depthStencil.StencilBeginningAccess.Type = BeginningAccessFor(loadOp);
    if (loadOp == wgpu::LoadOp::Clear) {
        depthStencil.StencilBeginningAccess.Clear.ClearValue.Format = format;
        // Direct3D 12 stencil values are 8 bits wide, so 0x1FF is stored as 0xFF and 0x100 as 0.
        depthStencil.StencilBeginningAccess.Clear.ClearValue.DepthStencil.Stencil =
            static_cast<UINT8>(clearStencil);
    }
    depthStencil.StencilEndingAccess.Type = EndingAccessFor(storeOp);
}

// NO_ACCESS is for an aspect the format lacks. It differs from PRESERVE, which would claim that
// there is content to keep.
void RenderPassDescriptions::SkipDepth() {
    depthStencil.DepthBeginningAccess.Type = D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_NO_ACCESS;
    depthStencil.DepthEndingAccess.Type = D3D12_RENDER_PASS_ENDING_ACCESS_TYPE_NO_ACCESS;
}

void RenderPassDescriptions::SkipStencil() {
    depthStencil.StencilBeginningAccess.Type = D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_NO_ACCESS;
    depthStencil.StencilEndingAccess.Type = D3D12_RENDER_PASS_ENDING_ACCESS_TYPE_NO_ACCESS;
}

// Leaves hasDepthOrStencil false, and that flag is what makes BeginRenderPassOnList pass a null
// depth-stencil description.
void RenderPassDescriptions::SkipDepthStencil() {
    SkipDepth();
    SkipStencil();
}

// Must run before the pass is opened, on a freshly built `descriptions`. An allocation failure
// returns from the middle of the work, with some slots described and some resolve targets already
// transitioned, so the descriptions must not be used after an error. Only resolve targets change
// state here; the attachments themselves have to be brought to their render target or depth states
// elsewhere.
MaybeError PrepareRenderPassDescriptions(CommandRecordingContext* context,
                                         const BeginRenderPassCmd& renderPass,
                                         RenderPassDescriptions* descriptions) {
    const AttachmentState* attachments = renderPass.attachmentState.Get();
    auto* device = static_cast<Device*>(attachments->GetDevice());
    ID3D12Device* d3d12Device = device->GetD3D12Device();
    const ColorAttachmentMask& colorMask = attachments->GetColorAttachmentsMask();

    bool hasPlaceholder = false;
    D3D12_CPU_DESCRIPTOR_HANDLE placeholder = {0};
    // Goes over all 8 slots, because the highest attachment is not known in advance. Slots past it
    // get the placeholder too, which colorAttachmentCount then leaves out.
    for (uint32_t slot = 0; slot < kRenderTargetSlotCount; ++slot) {
        if (!colorMask[slot]) {
            // Render targets are bound as one contiguous list: a gap gets a
            // null view.
            if (!hasPlaceholder) {
                // One null view serves every gap, so a pass uses at most one extra descriptor
                // however many slots are empty.
                VELT_TRY_ASSIGN(placeholder, AllocateViewDescriptor(device->GetRtvCpuAllocator()));
                D3D12_RENDER_TARGET_VIEW_DESC desc = {};
                // A null resource gives Direct3D nothing to take a format or dimension from, so
                // both must be spelled out. The format is the one MakeGraphicsPipelineStateDesc
                // gives to the same gaps in a pipeline.
                desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
                desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
                desc.Texture2D.MipSlice = 0;
                desc.Texture2D.PlaneSlice = 0;
                d3d12Device->CreateRenderTargetView(nullptr, &desc, placeholder);
                hasPlaceholder = true;
            }
            descriptions->BindColorSlot(slot, placeholder, /*placeholder=*/true);
            continue;
        }
        const RenderPassColorAttachmentInfo& attachment = renderPass.colorAttachments[slot];
        TextureView* view = AsD3D12View(attachment.view.Get());
        D3D12_CPU_DESCRIPTOR_HANDLE handle;
        VELT_TRY_ASSIGN(handle, AllocateViewDescriptor(device->GetRtvCpuAllocator()));
        // The depth slice selects the layer to draw into when the attachment is a view of a 3D
        // texture.
        const D3D12_RENDER_TARGET_VIEW_DESC desc =
            view->MakeRenderTargetViewDesc(attachment.depthSlice);
        d3d12Device->CreateRenderTargetView(TextureOf(view)->GetD3D12Resource(), &desc, handle);
        descriptions->BindColorSlot(slot, handle, /*placeholder=*/false);
        descriptions->SetColorLoad(slot, attachment.loadOp, attachment.clearColor,
                                   view->GetDXGIFormat());
        if (attachment.resolveTarget != nullptr) {
            TextureView* resolveTarget = AsD3D12View(attachment.resolveTarget.Get());
            // A native pass resolves when it ends, and the destination has to be in RESOLVE_DEST
            // by then. The barrier is recorded here, while no render pass is open on the list.
            TextureOf(resolveTarget)
                ->TransitionNow(context, D3D12_RESOURCE_STATE_RESOLVE_DEST,
                                resolveTarget->GetSubresourceRange());
            descriptions->SetColorResolve(slot, attachment.storeOp, view, resolveTarget);
        } else {
            descriptions->SetColorStore(slot, attachment.storeOp);
        }
    }

    // Both aspects are marked unused, and no depth-stencil descriptor is allocated.
    if (!attachments->HasDepthStencilAttachment()) {
        descriptions->SkipDepthStencil();
        return {};
    }
    const RenderPassDepthStencilAttachmentInfo& attachment = renderPass.depthStencilAttachment;
    TextureView* view = AsD3D12View(attachment.view.Get());
    D3D12_CPU_DESCRIPTOR_HANDLE handle;
    VELT_TRY_ASSIGN(handle, AllocateViewDescriptor(device->GetDsvCpuAllocator()));
    // Read-only aspects are put into the view itself, which lets a depth-stencil texture be
    // sampled in the same pass that tests against it.
    const D3D12_DEPTH_STENCIL_VIEW_DESC desc = view->MakeDepthStencilViewDesc(
        attachment.depthReadOnly != 0, attachment.stencilReadOnly != 0);
    d3d12Device->CreateDepthStencilView(TextureOf(view)->GetD3D12Resource(), &desc, handle);
    descriptions->BindDepthStencil(handle);
    const Format& format = view->GetTexture()->GetFormat();
    // Decided by the format, not by the load and store ops: a depth-only format skips stencil, a
    // stencil-only one skips depth, and a combined one sets both.
    if (format.HasDepth()) {
        descriptions->SetDepthLoadStore(attachment.depthLoadOp, attachment.depthStoreOp,
                                        attachment.clearDepth, view->GetDXGIFormat());
    } else {
        descriptions->SkipDepth();
    }
    if (format.HasStencil()) {
        descriptions->SetStencilLoadStore(attachment.stencilLoadOp, attachment.stencilStoreOp,
                                          attachment.clearStencil, view->GetDXGIFormat());
    } else {
        descriptions->SkipStencil();
    }
    return {};
}

void BeginRenderPassOnList(CommandRecordingContext* context,
                           const RenderPassDescriptions& descriptions,
                           bool native) {
    const D3D12_RENDER_PASS_DEPTH_STENCIL_DESC* depthStencil =
        descriptions.hasDepthOrStencil ? &descriptions.depthStencil : nullptr;
    if (native) {
        // The beginning and ending accesses, resolves included, are carried out by the runtime.
        // The pass then has to be closed with EndRenderPass on the same list.
        context->GetCommandList4()->BeginRenderPass(descriptions.colorAttachmentCount,
                                                    descriptions.renderTargets, depthStencil,
                                                    descriptions.flags);
        return;
    }
    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    // From here on the pass is emulated. Only the beginning accesses are read, so discards have no
    // effect and resolves are left to ResolveColorAttachments.
    for (uint32_t slot = 0; slot < descriptions.colorAttachmentCount; ++slot) {
        const D3D12_RENDER_PASS_RENDER_TARGET_DESC& target = descriptions.renderTargets[slot];
        if (target.cpuDescriptor.ptr != 0 &&
            target.BeginningAccess.Type == D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_CLEAR) {
            // Clears take the descriptor directly, so they can come before the targets are bound.
            // Zero rectangles means the whole view.
            commandList->ClearRenderTargetView(
                target.cpuDescriptor, target.BeginningAccess.Clear.ClearValue.Color, 0, nullptr);
        }
    }
    if (descriptions.hasDepthOrStencil) {
        const D3D12_RENDER_PASS_DEPTH_STENCIL_DESC& desc = descriptions.depthStencil;
        // Both aspects are gathered into one ClearDepthStencilView call. The value of an aspect
        // whose flag is not set is ignored, so the zero defaults never reach the texture, and with
        // no flag the call is skipped.
        D3D12_CLEAR_FLAGS clearFlags = D3D12_CLEAR_FLAGS(0);
        float depth = 0.0f;
        UINT8 stencil = 0;
        if (desc.DepthBeginningAccess.Type == D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_CLEAR) {
            clearFlags |= D3D12_CLEAR_FLAG_DEPTH;
            depth = desc.DepthBeginningAccess.Clear.ClearValue.DepthStencil.Depth;
        }
        if (desc.StencilBeginningAccess.Type == D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_CLEAR) {
            clearFlags |= D3D12_CLEAR_FLAG_STENCIL;
            stencil = desc.StencilBeginningAccess.Clear.ClearValue.DepthStencil.Stencil;
        }
        if (clearFlags != 0) {
            commandList->ClearDepthStencilView(desc.cpuDescriptor, clearFlags, depth, stencil, 0,
                                               nullptr);
        }
    }
    // FALSE says that the handles form an array. Each was allocated on its own, so they need not
    // be neighbours in a heap, which TRUE would require.
    commandList->OMSetRenderTargets(
        descriptions.colorAttachmentCount, descriptions.renderTargetDescriptors, FALSE,
        descriptions.hasDepthOrStencil ? &descriptions.depthStencil.cpuDescriptor : nullptr);
}

// Resolve and barrier commands may not be recorded inside a native render pass, and a native pass
// has already resolved through its ending access. Call this only after the drawing of an emulated
// pass.
void ResolveColorAttachments(CommandRecordingContext* context,
                             const BeginRenderPassCmd& renderPass) {
    const ColorAttachmentMask& colorMask = renderPass.attachmentState->GetColorAttachmentsMask();
    for (uint32_t slot = 0; slot < kRenderTargetSlotCount; ++slot) {
        const RenderPassColorAttachmentInfo& attachment = renderPass.colorAttachments[slot];
        if (!colorMask[slot] || attachment.resolveTarget == nullptr) {
            continue;
        }
        TextureView* view = AsD3D12View(attachment.view.Get());
        TextureView* resolveTarget = AsD3D12View(attachment.resolveTarget.Get());
        // Drawing left the source as a render target, so both sides need a barrier before the
        // resolve. The destination is requested again although PrepareRenderPassDescriptions did
        // so, which keeps this function independent of what happened in between.
        TextureOf(view)->TransitionNow(context, D3D12_RESOURCE_STATE_RESOLVE_SOURCE,
                                       view->GetSubresourceRange());
        TextureOf(resolveTarget)
            ->TransitionNow(context, D3D12_RESOURCE_STATE_RESOLVE_DEST,
                            resolveTarget->GetSubresourceRange());
        context->GetCommandList()->ResolveSubresource(
            TextureOf(resolveTarget)->GetD3D12Resource(), ColorSubresourceIndexOf(resolveTarget),
            TextureOf(view)->GetD3D12Resource(), 0, TextureOf(view)->GetDXGIFormat());
    }
}

}  // namespace velt::native::d3d12
