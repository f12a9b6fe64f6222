// The buddy heap sub-allocator.
#include "velt/native/BuddyMemoryAllocator.h"

#include <utility>

#include "velt/foundation/Assert.h"
#include "velt/foundation/Math.h"

namespace velt::native {

// Places allocations in a virtual range and backs that range with heaps on demand. The block tree
// picks an offset; dividing it by the heap size gives the slot in mHeaps, and the remainder is the
// position inside that heap. The count in each slot decides when a heap is requested and when it
// is given back. Deallocate works from the block offset recorded in the allocation, so that record
// must come back unchanged.
BuddyHeapSuballocator::BuddyHeapSuballocator(uint64_t maxSystemSize,
                                             uint64_t heapSize,
                                             ResourceHeapAllocator* heapAllocator)
    : mHeapSize(heapSize), mBlockTree(maxSystemSize), mHeapAllocator(heapAllocator) {
    VELT_ASSERT(IsPowerOfTwo(heapSize) && heapSize != 0 && heapSize <= maxSystemSize);
    mHeaps.resize(maxSystemSize / heapSize);
}

// The heaps go first: they are the memory the tree's blocks stand for.
BuddyHeapSuballocator::~BuddyHeapSuballocator() {
    mHeaps.clear();
}

ResultOrError<ResourceMemoryAllocation> BuddyHeapSuballocator::Allocate(uint64_t allocationSize,
                                                                        uint64_t alignment) {
    if (allocationSize == 0 || allocationSize > mHeapSize) {
        return ResourceMemoryAllocation();
    }
    // A request for 5 bytes takes a block of 8, while the record below keeps 5 as the requested
    // size.
    const uint64_t blockSize = NextPowerOfTwo(allocationSize);
    if (blockSize > mHeapSize) {
        return ResourceMemoryAllocation();
    }
    const uint64_t blockOffset = mBlockTree.Allocate(blockSize, alignment);
    if (blockOffset == kNoBlock) {
        return ResourceMemoryAllocation();
    }

    // A block is no longer than a heap and lies at a multiple of its own size, so it never
    // straddles two slots. With 16-byte heaps, block 40 falls in slot 2 at heap offset 8.
    TrackedHeap& tracked = mHeaps[blockOffset / mHeapSize];
    if (tracked.refCount == 0) {
        ResultOrError<std::unique_ptr<ResourceHeapBase>> heap =
            mHeapAllocator->AllocateResourceHeap(mHeapSize);
        if (heap.IsError()) {
            // Without this the block would stay allocated with no heap behind
            // it, and the range would shrink with every failure.
            mBlockTree.Deallocate(blockOffset);
            return heap.AcquireError();
        }
        tracked.heap = heap.AcquireSuccess();
    }
    // Raised only once the heap exists, so a failed request leaves the count at 0.
    ++tracked.refCount;

    const AllocationInfo info{blockOffset, AllocationKind::Suballocated, allocationSize};
    return ResourceMemoryAllocation(info, blockOffset % mHeapSize, tracked.heap.get());
}

void BuddyHeapSuballocator::Deallocate(const ResourceMemoryAllocation& allocation) {
    const AllocationInfo info = allocation.GetInfo();
    VELT_ASSERT(info.kind == AllocationKind::Suballocated);
    TrackedHeap& tracked = mHeaps[info.blockOffset / mHeapSize];
    VELT_ASSERT(tracked.refCount > 0);
    if (--tracked.refCount == 0) {
        // The move leaves the slot's pointer null, which is how ComputeTotalNumOfHeapsForTesting
        // tells that the heap is gone.
        mHeapAllocator->DeallocateResourceHeap(std::move(tracked.heap));
    }
    mBlockTree.Deallocate(info.blockOffset);
}

uint64_t BuddyHeapSuballocator::ComputeTotalNumOfHeapsForTesting() const {
    uint64_t count = 0;
    for (const TrackedHeap& tracked : mHeaps) {
        count += tracked.heap != nullptr ? 1 : 0;
    }
    return count;
}

}  // namespace velt::native
