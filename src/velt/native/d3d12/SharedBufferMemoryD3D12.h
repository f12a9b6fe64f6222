// Buffer memory another Direct3D 12 user made: an ID3D12Resource of the
// device's own ID3D12Device, on which the application creates buffers.
#ifndef VELT_NATIVE_D3D12_SHAREDBUFFERMEMORYD3D12_H_
#define VELT_NATIVE_D3D12_SHAREDBUFFERMEMORYD3D12_H_

#include <windows.h>

#include "velt/foundation/Ref.h"
#include "velt/native/SharedBufferMemory.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

// The usage a buffer resource offers, by the type of its heap: a default
// heap gives the copy, index, vertex, indirect and query-resolve usages,
// with storage when the resource allows unordered access and uniform when
// `width` is a multiple of 256 (constant-buffer views address whole 256-byte
// blocks); an upload heap gives MapWrite | CopySrc, a readback heap MapRead
// | CopyDst. Any other heap type gives None.
wgpu::BufferUsage SharedBufferUsageForHeap(D3D12_HEAP_TYPE heapType,
                                           uint64_t width,
                                           D3D12_RESOURCE_FLAGS flags);

class SharedBufferMemory final : public SharedBufferMemoryBase {
  public:
    // Validation errors, in this order: no resource ("D3D12 resource is
    // missing."), a resource of another ID3D12Device, a dimension other than
    // buffer, a heap other than default, upload or readback. The size is the
    // resource's width.
    static ResultOrError<Ref<SharedBufferMemory>> Create(
        Device* device,
        StringView label,
        const SharedBufferMemoryD3D12ResourceDescriptor* descriptor);

    // Null once the memory is destroyed.
    ID3D12Resource* GetD3D12Resource() const { return mResource.Get(); }

  private:
    SharedBufferMemory(Device* device,
                       StringView label,
                       const SharedBufferMemoryProperties& properties,
                       ComPtr<ID3D12Resource> resource);
    ~SharedBufferMemory() override;

    // The resource may still be in use by submitted work: the device keeps
    // it until the pending serial completes.
    void DestroyImpl() override;

    // The chain must be empty; each fence must be a DXGI shared handle
    // ("Unsupported fence type %s.") and the device must have
    // shared-fence-dxgi-shared-handle ("Required feature (%s) is missing.").
    MaybeError BeginAccessImpl(
        BufferBase* buffer,
        const Unpacked<SharedBufferMemoryBeginAccessDescriptor>& descriptor) override;
    // The chain must be empty. Without shared-fence-dxgi-shared-handle the
    // other user could not learn when the device is done, so ending an
    // access that used the buffer fails ("Required feature (%s) is
    // missing."); with it, the queue's shared fence at `lastUsageSerial`.
    ResultOrError<PendingFence> EndAccessImpl(
        BufferBase* buffer,
        ExecutionSerial lastUsageSerial,
        const Unpacked<SharedBufferMemoryEndAccessState>& state) override;
    ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) override;

    ComPtr<ID3D12Resource> mResource;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SHAREDBUFFERMEMORYD3D12_H_
