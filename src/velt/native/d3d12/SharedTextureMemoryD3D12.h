// Texture memory another Direct3D user shares through a DXGI shared handle,
// optionally guarded by the resource's keyed mutex.
#ifndef VELT_NATIVE_D3D12_SHAREDTEXTUREMEMORYD3D12_H_
#define VELT_NATIVE_D3D12_SHAREDTEXTUREMEMORYD3D12_H_

#include <windows.h>

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d/KeyedMutex.h"
#include "velt/native/d3d/SharedTextureMemoryD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

// The checks of a shared resource's description, in this order, each a
// validation error: a 2D texture, one array layer, one mip level, one
// sample, width and height at most `maxTextureDimension2D`, and the flag
// D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS, without which two users
// cannot touch it at once.
MaybeError ValidateSharedTextureResourceDesc(const D3D12_RESOURCE_DESC& desc,
                                             uint32_t maxTextureDimension2D);

// The usage a shared texture resource offers: copies and sampling, with
// storage when it allows unordered access and render attachment when it
// allows render targets.
wgpu::TextureUsage SharedTextureUsageForFlags(D3D12_RESOURCE_FLAGS flags);

class SharedTextureMemory final : public d3d::SharedTextureMemory {
  public:
    // A null handle is the validation error "shared HANDLE is missing.";
    // then the device opens it (Device::ImportSharedHandleResource), the
    // description is checked and the DXGI format must be an uncompressed
    // colour format ("Unsupported DXGI format %x").
    static ResultOrError<Ref<SharedTextureMemory>> Create(
        Device* device,
        StringView label,
        const SharedTextureMemoryDXGISharedHandleDescriptor* descriptor);

    // Create without the handle: the memory of a resource of the device's
    // own, as if opened without a keyed mutex. The runtime under test shares
    // no handles.
    static ResultOrError<Ref<SharedTextureMemory>> CreateFromResourceForTesting(
        Device* device,
        ComPtr<ID3D12Resource> resource);

    // Null once the memory is destroyed.
    ID3D12Resource* GetD3D12Resource() const { return mResource.Get(); }
    // Null when the memory was opened without a keyed mutex.
    Ref<d3d::KeyedMutex> GetKeyedMutex() const { return mKeyedMutex; }

  private:
    // The checks of the resource's description and format, then the object.
    static ResultOrError<Ref<SharedTextureMemory>> CreateFromResource(
        Device* device,
        StringView label,
        ComPtr<ID3D12Resource> resource,
        Ref<d3d::KeyedMutex> keyedMutex);
    SharedTextureMemory(Device* device,
                        StringView label,
                        const SharedTextureMemoryProperties& properties,
                        ComPtr<ID3D12Resource> resource,
                        Ref<d3d::KeyedMutex> keyedMutex);
    ~SharedTextureMemory() override;

    // The resource may still be in use by submitted work: the device keeps
    // it until the pending serial completes.
    void DestroyImpl() override;

    // The shared checks; then a chained SharedTextureMemoryD3DSwapchainBeginState
    // marks the texture as a swap chain's (or not), and the texture's state
    // tracking starts again from COMMON: the other user may have left it in
    // any state.
    MaybeError BeginAccessImpl(
        TextureBase* texture,
        const Unpacked<SharedTextureMemoryBeginAccessDescriptor>& descriptor) override;
    // A swap chain's texture is presented to the queue's sharing contract
    // first; then the shared end of access.
    ResultOrError<PendingFence> EndAccessImpl(
        TextureBase* texture,
        ExecutionSerial lastUsageSerial,
        const Unpacked<SharedTextureMemoryEndAccessState>& state) override;
    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override;

    ComPtr<ID3D12Resource> mResource;
    Ref<d3d::KeyedMutex> mKeyedMutex;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SHAREDTEXTUREMEMORYD3D12_H_
