// How a Direct3D 12 render pass begins and ends: the render-target and
// depth-stencil views of its attachments with their beginning and ending
// accesses, opened either with the render-pass API of
// ID3D12GraphicsCommandList4 or by clearing and binding the views directly,
// and the multisample resolves of the emulated path.
#ifndef VELT_NATIVE_D3D12_RENDERPASSDESCRIPTIONSD3D12_H_
#define VELT_NATIVE_D3D12_RENDERPASSDESCRIPTIONSD3D12_H_

#include <windows.h>

#include <cstdint>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/Error.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
struct BeginRenderPassCmd;
}  // namespace velt::native

namespace velt::native::d3d12 {

class CommandRecordingContext;
class TextureView;

inline constexpr uint32_t kRenderTargetSlotCount = 8;

// The descriptions of one render pass's attachments. A slot that holds no
// attachment below the highest one gets a placeholder view (a null
// descriptor) so that the bound render targets stay contiguous.
struct RenderPassDescriptions {
    // `storageWrite`: the pass writes a storage buffer or texture, which the
    // render-pass API must be told.
    explicit RenderPassDescriptions(bool storageWrite);

    // A placeholder is preserved and raises no count.
    void BindColorSlot(uint32_t slot, D3D12_CPU_DESCRIPTOR_HANDLE handle, bool placeholder);
    void SetColorLoad(uint32_t slot,
                      wgpu::LoadOp loadOp,
                      const Color& clearColor,
                      DXGI_FORMAT format);
    void SetColorStore(uint32_t slot, wgpu::StoreOp storeOp);
    // The slot ends by resolving `view` into `resolveTarget`; the source
    // is kept only with Store.
    void SetColorResolve(uint32_t slot,
                         wgpu::StoreOp storeOp,
                         TextureView* view,
                         TextureView* resolveTarget);
    void BindDepthStencil(D3D12_CPU_DESCRIPTOR_HANDLE handle);
    void SetDepthLoadStore(wgpu::LoadOp loadOp,
                           wgpu::StoreOp storeOp,
                           float clearDepth,
                           DXGI_FORMAT format);
    // Only the low 8 bits of `clearStencil` are kept.
    void SetStencilLoadStore(wgpu::LoadOp loadOp,
                             wgpu::StoreOp storeOp,
                             uint32_t clearStencil,
                             DXGI_FORMAT format);
    void SkipDepth();
    void SkipStencil();
    void SkipDepthStencil();

    // Highest real color attachment slot + 1.
    uint32_t colorAttachmentCount = 0;
    bool hasDepthOrStencil = false;
    D3D12_RENDER_PASS_FLAGS flags = D3D12_RENDER_PASS_FLAG_NONE;
    D3D12_RENDER_PASS_DEPTH_STENCIL_DESC depthStencil = {};
    D3D12_RENDER_PASS_RENDER_TARGET_DESC renderTargets[kRenderTargetSlotCount] = {};
    D3D12_CPU_DESCRIPTOR_HANDLE renderTargetDescriptors[kRenderTargetSlotCount] = {};
    D3D12_RENDER_PASS_ENDING_ACCESS_RESOLVE_SUBRESOURCE_PARAMETERS
    resolveParameters[kRenderTargetSlotCount] = {};
};

// Makes the views of the pass's attachments on descriptors freed once the
// pending serial completes, and describes each attachment's accesses;
// resolve targets move to RESOLVE_DEST. A failed descriptor allocation is
// returned.
MaybeError PrepareRenderPassDescriptions(CommandRecordingContext* context,
                                         const BeginRenderPassCmd& renderPass,
                                         RenderPassDescriptions* descriptions);

// Opens the pass on `context`'s list. `native`: with the render-pass API
// (the caller checked the list has it); otherwise clears what the
// descriptions clear, then binds the render targets and depth-stencil view.
void BeginRenderPassOnList(CommandRecordingContext* context,
                           const RenderPassDescriptions& descriptions,
                           bool native);

// Resolves each color attachment that has a resolve target into it (the
// emulated path's multisampled passes, at their end).
void ResolveColorAttachments(CommandRecordingContext* context,
                             const BeginRenderPassCmd& renderPass);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_RENDERPASSDESCRIPTIONSD3D12_H_
