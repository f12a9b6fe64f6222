// A heap allocator that keeps released heaps and hands them out again, so a
// buddy system that empties and refills a stretch does not recreate its heap.
#ifndef VELT_NATIVE_POOLEDRESOURCEMEMORYALLOCATOR_H_
#define VELT_NATIVE_POOLEDRESOURCEMEMORYALLOCATOR_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "velt/native/ResourceMemoryAllocation.h"

namespace velt::native {

// Serves heaps of one size only: a pooled heap is handed out whatever size
// is asked for. Not thread-safe; the backend's memory allocator serialises it.
class PooledResourceMemoryAllocator : public ResourceHeapAllocator {
  public:
    // `heapAllocator` really creates and releases heaps and must outlive this.
    explicit PooledResourceMemoryAllocator(ResourceHeapAllocator* heapAllocator);
    // Destroys the heaps still pooled directly, without the wrapped
    // allocator; call DestroyPool first to hand them back through it.
    ~PooledResourceMemoryAllocator() override;

    // The earliest released heap when the pool has one; otherwise the wrapped
    // allocator's answer, heap or error unchanged.
    ResultOrError<std::unique_ptr<ResourceHeapBase>> AllocateResourceHeap(uint64_t size) override;
    // Keeps the heap for reuse; heaps are never released here.
    void DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase> heap) override;

    // Hands every pooled heap, oldest first, to the wrapped allocator.
    void DestroyPool();

    uint64_t GetPoolSizeForTesting() const { return mPool.size(); }

  private:
    ResourceHeapAllocator* mHeapAllocator;
    std::deque<std::unique_ptr<ResourceHeapBase>> mPool;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_POOLEDRESOURCEMEMORYALLOCATOR_H_
