// The pooled heap allocator.
#include "velt/native/PooledResourceMemoryAllocator.h"

#include <utility>

namespace velt::native {

// Allocation takes from the pool before asking the wrapped allocator, while deallocation only
// fills the pool, so heaps go back to the wrapped allocator only through DestroyPool.
PooledResourceMemoryAllocator::PooledResourceMemoryAllocator(ResourceHeapAllocator* heapAllocator)
    : mHeapAllocator(heapAllocator) {}

PooledResourceMemoryAllocator::~PooledResourceMemoryAllocator() = default;

ResultOrError<std::unique_ptr<ResourceHeapBase>>
PooledResourceMemoryAllocator::AllocateResourceHeap(uint64_t size) {
    if (!mPool.empty()) {
        // Ownership must leave the slot before pop_front, which would otherwise destroy the heap.
        std::unique_ptr<ResourceHeapBase> heap = std::move(mPool.front());
        mPool.pop_front();
        return heap;
    }
    return mHeapAllocator->AllocateResourceHeap(size);
}

void PooledResourceMemoryAllocator::DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase> heap) {
    mPool.push_back(std::move(heap));
}

void PooledResourceMemoryAllocator::DestroyPool() {
    for (std::unique_ptr<ResourceHeapBase>& heap : mPool) {
        mHeapAllocator->DeallocateResourceHeap(std::move(heap));
    }
    // The loop left only null pointers behind; clearing them keeps a later allocation from
    // returning one.
    mPool.clear();
}

}  // namespace velt::native
