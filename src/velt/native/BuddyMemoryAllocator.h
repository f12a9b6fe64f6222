// Sub-allocation of GPU memory with a buddy system: each heap-sized aligned
// stretch of the system's range is backed by one heap, which exists while at
// least one sub-allocation lies in it.
#ifndef VELT_NATIVE_BUDDYMEMORYALLOCATOR_H_
#define VELT_NATIVE_BUDDYMEMORYALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "velt/native/BuddyAllocator.h"
#include "velt/native/ResourceMemoryAllocation.h"

namespace velt::native {

// Not thread-safe; the backend's memory allocator serialises it.
class BuddyHeapSuballocator {
  public:
    // `maxSystemSize` and `heapSize` are powers of two, `heapSize` at most
    // `maxSystemSize`. `heapAllocator` (usually a pooled one) must outlive
    // this.
    BuddyHeapSuballocator(uint64_t maxSystemSize,
                          uint64_t heapSize,
                          ResourceHeapAllocator* heapAllocator);
    // Destroys any heap still held, without the heap allocator.
    ~BuddyHeapSuballocator();

    // A Suballocated allocation of `allocationSize` bytes rounded up to a
    // power of two, at a multiple of `alignment`. A request of 0 bytes, of
    // more than the heap size or that no free block can satisfy gives an
    // Invalid allocation (a success: the caller places the resource another
    // way). An error of the heap allocator is returned unchanged, and the
    // block is given back first.
    ResultOrError<ResourceMemoryAllocation> Allocate(uint64_t allocationSize,
                                                     uint64_t alignment = 1);
    // Releases a Suballocated allocation made here; the heap of its stretch
    // goes back to the heap allocator with the stretch's last allocation.
    void Deallocate(const ResourceMemoryAllocation& allocation);

    uint64_t GetHeapSize() const { return mHeapSize; }
    // The number of stretches whose heap currently exists.
    uint64_t ComputeTotalNumOfHeapsForTesting() const;

  private:
    struct TrackedHeap {
        // Live sub-allocations in this stretch.
        uint64_t refCount = 0;
        // Present while refCount is above 0.
        std::unique_ptr<ResourceHeapBase> heap;
    };

    uint64_t mHeapSize;
    BuddyBlockTree mBlockTree;
    ResourceHeapAllocator* mHeapAllocator;
    std::vector<TrackedHeap> mHeaps;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_BUDDYMEMORYALLOCATOR_H_
