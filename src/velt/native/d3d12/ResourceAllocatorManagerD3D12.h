// Creates the ID3D12Resource of every buffer and texture with its memory:
// placed in 4 MiB heaps shared through a buddy sub-allocator per heap
// category, or committed when placing is refused or impossible; memory is
// released only once the GPU is done with it.
#ifndef VELT_NATIVE_D3D12_RESOURCEALLOCATORMANAGERD3D12_H_
#define VELT_NATIVE_D3D12_RESOURCEALLOCATORMANAGERD3D12_H_

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>

#include "velt/native/BuddyMemoryAllocator.h"
#include "velt/native/Error.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/PooledResourceMemoryAllocator.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/HeapD3D12.h"
#include "velt/native/d3d12/SerialOrderedList.h"

namespace velt::native::d3d12 {

class Device;

// How many array layers a 2D array colour texture needs beyond
// `arraySize` so that the driver's tiled layout of every layer fits in the
// memory it reports (0 when none): all arithmetic in 32 bits but the total.
uint32_t ComputeExtraArrayLayers(uint32_t width,
                                 uint32_t height,
                                 uint32_t arraySize,
                                 uint32_t mipLevelCount,
                                 uint32_t sampleCount,
                                 uint32_t bytesPerBlock);

// Called only with the device's allocator mutex held; it takes the
// residency mutex itself, second, around each residency call.
class ResourceAllocatorManager {
  public:
    explicit ResourceAllocatorManager(Device* device);
    // Frees every queued allocation whatever its serial, then the heaps.
    ~ResourceAllocatorManager();

    // The resource and its memory. Placed unless `forceCommitted` or
    // disable_resource_suballocation; committed when placing gives nothing.
    // `formatBytesPerBlock` is 0 for buffers. Out of memory: "Resource
    // allocation size (%u) was invalid." (placed), "Resource allocation size
    // was invalid." (committed), "Allocation failed" (neither gave memory).
    ResultOrError<ResourceHeapAllocation> AllocateMemory(HeapCategory category,
                                                         const D3D12_RESOURCE_DESC& desc,
                                                         D3D12_RESOURCE_STATES initialState,
                                                         uint32_t formatBytesPerBlock,
                                                         bool forceCommitted);
    // Queues the memory for release at the pending serial and invalidates
    // `allocation`; an invalid allocation is ignored.
    void DeallocateMemory(ResourceHeapAllocation& allocation);
    // Releases what `completed` frees.
    void Tick(ExecutionSerial completed);

    uint64_t GetHeapCountForTesting(HeapCategory category) const;

  private:
    ResultOrError<ResourceHeapAllocation> CreatePlacedResource(HeapCategory category,
                                                               const D3D12_RESOURCE_DESC& desc,
                                                               D3D12_RESOURCE_STATES initialState,
                                                               const D3D12_CLEAR_VALUE* clearValue);
    ResultOrError<ResourceHeapAllocation> CreateCommittedResource(
        HeapCategory category,
        const D3D12_RESOURCE_DESC& desc,
        D3D12_RESOURCE_STATES initialState,
        const D3D12_CLEAR_VALUE* clearValue);

    Device* mDevice;
    std::array<std::unique_ptr<BuddyHeapSuballocator>, kHeapCategoryCount> mSubAllocators;
    std::array<std::unique_ptr<HeapAllocator>, kHeapCategoryCount> mHeapAllocators;
    std::array<std::unique_ptr<PooledResourceMemoryAllocator>, kHeapCategoryCount>
        mPooledAllocators;
    SerialOrderedList<ResourceHeapAllocation> mAllocationsToDelete;
    SerialOrderedList<std::unique_ptr<Heap>> mHeapsToDelete;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_RESOURCEALLOCATORMANAGERD3D12_H_
