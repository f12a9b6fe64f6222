// The Direct3D 12 texture and texture view: one ID3D12Resource made by the
// resource allocator, the resource state of every subresource as far as
// recorded commands go (with Direct3D 12's implicit promotion and decay),
// clears and lazy zero-initialisation, and the view descriptions.
#ifndef VELT_NATIVE_D3D12_TEXTURED3D12_H_
#define VELT_NATIVE_D3D12_TEXTURED3D12_H_

#include <windows.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/SubresourceStorage.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/HeapD3D12.h"

namespace velt::native::d3d {
class KeyedMutex;
}  // namespace velt::native::d3d

namespace velt::native::d3d12 {

using d3d::ComPtr;

class CommandRecordingContext;
class Device;
class SharedTextureMemory;

// The state a use of `usage` (API and internal bits) needs, OR-ed over its
// bits; the internal present bit alone decides (COMMON).
D3D12_RESOURCE_STATES TextureUsageToState(wgpu::TextureUsage usage, const Format& format);

// The tracked state of one subresource. A state entered by implicit
// promotion from COMMON decays back to COMMON when the command list of
// `lastDecaySerial` finishes, if `validToDecay`.
struct SubresourceState {
    D3D12_RESOURCE_STATES lastState = D3D12_RESOURCE_STATE_COMMON;
    uint64_t lastDecaySerial = std::numeric_limits<uint64_t>::max();
    bool validToDecay = false;

    bool operator==(const SubresourceState&) const = default;
};

// What a clear writes: zeros (lazy initialisation), or ones for the
// nonzero_clear_resources_on_creation_for_testing toggle.
enum class ClearValue {
    Zero = 0,
    NonZero = 1,
};

class Texture final : public TextureBase {
  public:
    // Allocates the resource and clears it when a toggle asks. A format with
    // planes is a validation error.
    static ResultOrError<Ref<Texture>> Create(Device* device,
                                              const Unpacked<TextureDescriptor>& descriptor);

    // Adopts a swap chain's buffer, every subresource starting in
    // `initialState`. The resource stays the swap chain's: destroying the
    // texture only lets go of it once the pending serial completes.
    static ResultOrError<Ref<Texture>> CreateOnSwapChainBuffer(
        Device* device,
        const Unpacked<TextureDescriptor>& descriptor,
        ComPtr<ID3D12Resource> resource,
        D3D12_RESOURCE_STATES initialState);

    // Adopts the memory's resource and keyed mutex and joins the memory's
    // contents, so that its pending fences reach the texture. The resource
    // stays the memory's: destroying the texture only lets go of it once the
    // pending serial completes.
    static ResultOrError<Ref<Texture>> CreateOnSharedMemory(
        SharedTextureMemory* memory,
        const Unpacked<TextureDescriptor>& descriptor);

    ID3D12Resource* GetD3D12Resource() const { return mAllocation.GetD3D12Resource(); }
    // The typed format of the texture format (the resource itself may be
    // typeless).
    DXGI_FORMAT GetDXGIFormat() const;
    D3D12_RESOURCE_FLAGS GetResourceFlags() const { return mResourceFlags; }
    // The format a placed footprint of `aspect` uses: R32_FLOAT for the depth
    // and R8_UINT for the stencil plane of the formats with stencil, the
    // texture's format otherwise.
    DXGI_FORMAT GetCopyFormat(Aspect aspect) const;
    const ResourceHeapAllocation& GetAllocationForTesting() const { return mAllocation; }

    // Moves `range` to `state` (or the state of `usage`) and records the
    // barriers it needs with one ResourceBarrier call.
    void TransitionNow(CommandRecordingContext* context,
                       wgpu::TextureUsage usage,
                       const SubresourceRange& range);
    void TransitionNow(CommandRecordingContext* context,
                       D3D12_RESOURCE_STATES state,
                       const SubresourceRange& range);
    // As TransitionNow, but appends the barriers to `barriers` instead of
    // recording them.
    void PrepareTransition(CommandRecordingContext* context,
                           std::vector<D3D12_RESOURCE_BARRIER>* barriers,
                           D3D12_RESOURCE_STATES state,
                           const SubresourceRange& range);
    // Appends the barriers one pass's usages need (subresources the pass
    // does not use keep their states); the caller records them.
    void CollectPassTransitions(CommandRecordingContext* context,
                                std::vector<D3D12_RESOURCE_BARRIER>* barriers,
                                const SubresourceStorage<TextureSyncState>& usages);

    // Clears what is not initialised in `range` when lazy clearing is on.
    MaybeError InitializeSubresourcesIfNeeded(CommandRecordingContext* context,
                                              const SubresourceRange& range);
    // A Zero clear writes the subresources not initialised yet, then marks
    // the range initialised and counts one lazy clear; a NonZero clear writes
    // every subresource and marks nothing.
    MaybeError Clear(CommandRecordingContext* context,
                     const SubresourceRange& range,
                     ClearValue value);

    // Every subresource back to COMMON, not valid to decay.
    void ResetStateTracking();
    // Whether the texture is the current image of a swap chain presented
    // through the queue's sharing contract.
    void SetSwapChainFlag(bool isSwapChainTexture) { mIsSwapChainTexture = isSwapChainTexture; }
    // Tells the queue's sharing contract (when it has one) that a swap-chain
    // texture is presented.
    void NotifyPresentToSharingContract();
    // Before the list that uses the texture is executed: makes the queue
    // wait (on the GPU) for the fences pending on its shared memory ("D3D12
    // fence wait"), holds its keyed mutex for the list, and records the
    // pending serial as the texture's last use of the shared memory.
    MaybeError WaitForSharedAccess(CommandRecordingContext* context);
    // The last state of (first aspect, layer 0, level 0).
    D3D12_RESOURCE_STATES GetFirstSubresourceState() const;

    // Only 2D and 3D textures get render-target views.
    D3D12_RENDER_TARGET_VIEW_DESC MakeRenderTargetViewDesc(DXGI_FORMAT format,
                                                           uint32_t mipLevel,
                                                           uint32_t firstSlice,
                                                           uint32_t sliceCount,
                                                           uint32_t planeSlice) const;
    D3D12_DEPTH_STENCIL_VIEW_DESC MakeDepthStencilViewDesc(uint32_t mipLevel,
                                                           uint32_t firstSlice,
                                                           uint32_t sliceCount,
                                                           Aspect aspects,
                                                           bool depthReadOnly,
                                                           bool stencilReadOnly) const;

    void SetLabelImpl() override;

  private:
    Texture(Device* device, const Unpacked<TextureDescriptor>& descriptor);
    ~Texture() override;

    MaybeError InitializeWithNewResource();
    void InitializeWithSwapChainResource(ComPtr<ID3D12Resource> resource,
                                         D3D12_RESOURCE_STATES initialState);
    void InitializeWithSharedResource(ComPtr<ID3D12Resource> resource,
                                      Ref<d3d::KeyedMutex> keyedMutex);
    void DestroyImpl() override;

    Device* GetD3D12Device() const;
    // The transitions of one TransitionNow or pass, gathered before they
    // become barriers.
    struct TransitionBatch;
    void ApplyStateTransition(TransitionBatch* batch,
                              const SubresourceRange& range,
                              SubresourceState* state,
                              D3D12_RESOURCE_STATES newState);
    void FinishTransitionBatch(const TransitionBatch& batch,
                               std::vector<D3D12_RESOURCE_BARRIER>* barriers) const;
    void RecordUse(CommandRecordingContext* context);
    MaybeError ClearAspectByCopy(CommandRecordingContext* context,
                                 const SubresourceRange& range,
                                 Aspect aspect,
                                 ClearValue value);

    D3D12_RESOURCE_FLAGS mResourceFlags = D3D12_RESOURCE_FLAG_NONE;
    ResourceHeapAllocation mAllocation;
    SubresourceStorage<SubresourceState> mSubresourceStates;
    bool mIsSwapChainTexture = false;
    // Null unless the texture lives on shared memory opened with one.
    Ref<d3d::KeyedMutex> mKeyedMutex;
};

class TextureView final : public TextureViewBase {
  public:
    static Ref<TextureView> Create(TextureBase* texture,
                                   const Unpacked<TextureViewDescriptor>& descriptor);

    // The typed format of the view's format.
    DXGI_FORMAT GetDXGIFormat() const;
    // Format UNKNOWN when the view cannot be read by shaders (several
    // aspects).
    const D3D12_SHADER_RESOURCE_VIEW_DESC& GetShaderResourceViewDesc() const { return mSrvDesc; }
    D3D12_RENDER_TARGET_VIEW_DESC MakeRenderTargetViewDesc(uint32_t depthSlice) const;
    D3D12_DEPTH_STENCIL_VIEW_DESC MakeDepthStencilViewDesc(bool depthReadOnly,
                                                           bool stencilReadOnly) const;
    D3D12_UNORDERED_ACCESS_VIEW_DESC MakeUnorderedAccessViewDesc() const;

  private:
    TextureView(TextureBase* texture, const Unpacked<TextureViewDescriptor>& descriptor);
    ~TextureView() override;

    Texture* GetD3D12Texture() const;

    D3D12_SHADER_RESOURCE_VIEW_DESC mSrvDesc = {};
};

// The plane slice of a view or copy of `aspects`: the aspect's index for a
// single aspect, 0 for several.
uint32_t GetPlaneSlice(Aspect aspects);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_TEXTURED3D12_H_
