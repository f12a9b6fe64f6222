// The record of one piece of GPU memory a resource is placed in, and the
// interface through which backends create and release their native heaps.
#ifndef VELT_NATIVE_RESOURCEMEMORYALLOCATION_H_
#define VELT_NATIVE_RESOURCEMEMORYALLOCATION_H_

#include <cstdint>
#include <memory>

#include "velt/native/Error.h"

namespace velt::native {

// The base of a backend's native heap (a device-memory object, a heap).
class ResourceHeapBase {
  public:
    virtual ~ResourceHeapBase();
};

// Creates and releases heaps; backends implement it over their native API.
class ResourceHeapAllocator {
  public:
    virtual ~ResourceHeapAllocator();

    // A heap of at least `size` bytes, or the error of the native allocation.
    virtual ResultOrError<std::unique_ptr<ResourceHeapBase>> AllocateResourceHeap(
        uint64_t size) = 0;
    virtual void DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase> heap) = 0;
};

enum class AllocationKind : uint32_t {
    // A heap of its own, made for this resource.
    WholeHeap = 0,
    // A block of a buddy system.
    Suballocated = 1,
    // Memory the library did not allocate (wrapped host memory, imported or
    // swap-chain resources).
    NotOwned = 2,
    // No memory.
    Invalid = 3,
};

struct AllocationInfo {
    // For sub-allocations, the block's offset in the buddy system's whole
    // address range; 0 otherwise.
    uint64_t blockOffset = 0;
    AllocationKind kind = AllocationKind::Invalid;
    // The size the caller asked for, before any rounding.
    uint64_t requestedSize = 0;
};

// Where a resource lives: the heap and the byte offset inside it. It frees
// nothing on destruction; the allocator that made it takes it back.
class ResourceMemoryAllocation {
  public:
    // An Invalid allocation.
    ResourceMemoryAllocation();
    ResourceMemoryAllocation(const AllocationInfo& info,
                             uint64_t offset,
                             ResourceHeapBase* heap,
                             uint8_t* mappedPointer = nullptr);
    ResourceMemoryAllocation(const ResourceMemoryAllocation&) = default;
    ResourceMemoryAllocation& operator=(const ResourceMemoryAllocation&) = default;
    virtual ~ResourceMemoryAllocation();

    // Forgets the memory (kind Invalid, no heap). The offset and mapped
    // pointer are kept: callers may still read where the resource was.
    virtual void Invalidate();

    AllocationInfo GetInfo() const { return mInfo; }
    uint64_t GetOffset() const { return mOffset; }
    ResourceHeapBase* GetResourceHeap() const { return mHeap; }
    uint8_t* GetMappedPointer() const { return mMappedPointer; }

  private:
    AllocationInfo mInfo;
    uint64_t mOffset = 0;
    ResourceHeapBase* mHeap = nullptr;
    uint8_t* mMappedPointer = nullptr;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_RESOURCEMEMORYALLOCATION_H_
