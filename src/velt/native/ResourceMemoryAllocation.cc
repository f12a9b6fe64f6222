// The allocation record and the heap interfaces' out-of-line destructors.
#include "velt/native/ResourceMemoryAllocation.h"

namespace velt::native {

// Defines the record that ties a resource to its heap, which it keeps as a raw pointer and never
// deletes, and the heap interfaces' virtual destructors.
ResourceHeapBase::~ResourceHeapBase() = default;

ResourceHeapAllocator::~ResourceHeapAllocator() = default;

ResourceMemoryAllocation::ResourceMemoryAllocation() = default;

ResourceMemoryAllocation::ResourceMemoryAllocation(const AllocationInfo& info,
                                                   uint64_t offset,
                                                   ResourceHeapBase* heap,
                                                   uint8_t* mappedPointer)
    : mInfo(info), mOffset(offset), mHeap(heap), mMappedPointer(mappedPointer) {}

ResourceMemoryAllocation::~ResourceMemoryAllocation() = default;

void ResourceMemoryAllocation::Invalidate() {
    // Only this record changes; copies taken earlier still carry the old kind and heap pointer.
    mInfo = AllocationInfo{0, AllocationKind::Invalid, 0};
    mHeap = nullptr;
}

}  // namespace velt::native
