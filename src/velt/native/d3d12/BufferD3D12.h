// The Direct3D 12 buffer: one ID3D12Resource of dimension BUFFER made by the
// resource allocator, its resource state as far as recorded commands go,
// mapping, clears and lazy zero-initialisation.
#ifndef VELT_NATIVE_D3D12_BUFFERD3D12_H_
#define VELT_NATIVE_D3D12_BUFFERD3D12_H_

#include <windows.h>

#include <cstdint>
#include <memory>

#include "velt/native/Buffer.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/HeapD3D12.h"

namespace velt::native::d3d12 {

class CommandRecordingContext;
class Device;
class SharedBufferMemory;

// The D3D12_RESOURCE_STATES a use of `usage` (API and internal bits) needs.
D3D12_RESOURCE_STATES D3D12BufferUsage(wgpu::BufferUsage usage);

// The checks of a heap opened over application memory before a buffer is
// placed in it: the heap holds the resource's `required` size and the
// pointer meets its alignment (validation errors otherwise).
MaybeError ValidateHostMappedHeap(uint64_t heapSize,
                                  const D3D12_RESOURCE_ALLOCATION_INFO& required,
                                  const void* hostPointer);

class Buffer final : public BufferBase {
  public:
    // Allocates and initialises the buffer; with a chained
    // BufferHostMappedPointer, places it in a heap opened over the
    // application's memory instead (ID3D12Device3).
    static ResultOrError<Ref<Buffer>> Create(Device* device,
                                             const Unpacked<BufferDescriptor>& descriptor);

    // Adopts the memory's resource (the size is the descriptor's) and joins
    // the memory's contents, so that its pending fences reach the buffer.
    // Upload and readback heaps fix the resource's state as they do for
    // buffers made here.
    static ResultOrError<Ref<Buffer>> CreateForSharedMemory(
        SharedBufferMemory* memory,
        const Unpacked<BufferDescriptor>& descriptor);

    ID3D12Resource* GetD3D12Resource() const { return mAllocation.GetD3D12Resource(); }
    D3D12_GPU_VIRTUAL_ADDRESS GetGpuAddress() const;
    const ResourceHeapAllocation& GetAllocationForTesting() const { return mAllocation; }
    D3D12_RESOURCE_STATES GetLastStateForTesting() const { return mLastState; }

    // Records the use of the buffer by the pending list (its heap for
    // residency, the usage serial) and writes the barrier the use needs, if
    // any: a UAV barrier between two storage uses, a transition otherwise.
    // The first use under a new serial starts from COMMON and needs none.
    bool PrepareStateTransition(CommandRecordingContext* context,
                                D3D12_RESOURCE_BARRIER* barrier,
                                wgpu::BufferUsage usage);
    // PrepareStateTransition, recording its barrier at once.
    void TransitionNow(CommandRecordingContext* context, wgpu::BufferUsage usage);

    // Clears the whole buffer when its contents are still uninitialised.
    MaybeError InitializeContentsIfNeeded(CommandRecordingContext* context);
    // Before a write of [offset, offset + size): a write of the whole buffer
    // only marks it initialised; otherwise it is cleared first (true).
    ResultOrError<bool> InitializeContentsForWrite(CommandRecordingContext* context,
                                                   uint64_t offset,
                                                   uint64_t size);
    // Writes `value` into [offset, offset + size) (size 0: the allocated
    // size): through a mapping for MapWrite buffers, else with copies.
    MaybeError FillRange(CommandRecordingContext* context,
                         uint8_t value,
                         uint64_t offset,
                         uint64_t size);

    // Makes the queue wait (on the GPU) for the fences pending on the
    // buffer's shared memory, each kept until the next submit serial
    // completes ("D3D12 fence wait"); nothing for other buffers.
    MaybeError WaitForSharedFences();

    void* GetMappedPointer() override;
    void SetLabelImpl() override;

  private:
    using BufferBase::BufferBase;
    ~Buffer() override;

    MaybeError Initialize(bool mappedAtCreation);
    // The heap over the application's memory stays locked resident for the
    // buffer's life; the resource is placed at its start.
    MaybeError InitializeHostMapped(const BufferHostMappedPointer& hostMapped);
    void InitializeFromSharedResource(d3d::ComPtr<ID3D12Resource> resource);
    // Blocks until every fence pending on the buffer's shared memory reached
    // its value, before the CPU touches the memory.
    MaybeError WaitForSharedFencesOnCPU();
    MaybeError MapInternal(bool isWrite, size_t offset, size_t size, const char* contextText);
    void UnmapNative();

    void DestroyImpl() override;
    MaybeError MapAtCreationImpl() override;
    MaybeError MapAsyncImpl(wgpu::MapMode mode, size_t offset, size_t size) override;
    void UnmapImpl() override;
    bool IsHostMappableAtCreation() const override;

    Device* GetD3D12Device() const;

    ResourceHeapAllocation mAllocation;
    bool mFixedResourceState = false;
    D3D12_RESOURCE_STATES mLastState = D3D12_RESOURCE_STATE_COMMON;
    ExecutionSerial mLastUsedSerial = ExecutionSerial(0);
    D3D12_RANGE mWrittenMappedRange = {0, 0};
    void* mMappedData = nullptr;
    // Host-mapped buffers only.
    std::unique_ptr<Heap> mHostMappedHeap;
    WGPUCallback mDisposeCallback = nullptr;
    void* mDisposeUserdata = nullptr;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BUFFERD3D12_H_
