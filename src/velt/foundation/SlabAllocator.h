// velt::SlabAllocator: fixed-size, aligned blocks for objects of one kind,
// carved from larger slabs.
#ifndef VELT_FOUNDATION_SLABALLOCATOR_H_
#define VELT_FOUNDATION_SLABALLOCATOR_H_

#include <cstddef>
#include <cstdint>

namespace velt {

// Allocation and release are constant-time list operations on 16-bit block
// indices; memory returns to the system only on ReleaseEmptySlabs and
// destruction. Not thread-safe: the owner serialises every call.
class SlabAllocator {
  public:
    // `objectAlignment` must be a power of two and `blocksPerSlab` non-zero.
    SlabAllocator(uint16_t blocksPerSlab, uint32_t objectSize, uint32_t objectAlignment);
    // Makes an allocator with the same sizes and no slabs (slabs are never
    // shared between allocators).
    SlabAllocator(const SlabAllocator& other);
    SlabAllocator& operator=(const SlabAllocator&) = delete;
    ~SlabAllocator();

    // An uninitialised block, or nullptr when the system has no memory for a
    // new slab.
    void* Allocate();
    // `ptr` must come from Allocate of this allocator and not be freed yet.
    void Deallocate(void* ptr);
    // Frees every slab that has no block in use; full slabs are never freed.
    void ReleaseEmptySlabs();

    uint32_t GetObjectSizeForTesting() const { return mObjectSize; }
    uint32_t GetBlockStrideForTesting() const { return mBlockStride; }
    uint32_t GetSlabHeaderSizeForTesting() const { return mSlabHeaderSize; }
    struct SlabCounts {
        size_t available = 0;
        size_t full = 0;
        size_t recycled = 0;
        bool operator==(const SlabCounts&) const = default;
    };
    SlabCounts GetSlabCountsForTesting() const;

  private:
    // Stored right after each object.
    struct IndexLinkNode {
        // Unsigned although only 15 bits would be needed for small slabs: the
        // index must reach 65534 for a slab of 65535 blocks.
        uint16_t index;
        uint16_t nextIndex;
    };
    static constexpr uint16_t kInvalidIndex = 0xFFFF;

    // The record at the start of each slab allocation.
    struct Slab {
        char* allocation = nullptr;
        IndexLinkNode* freeListHead = nullptr;
        Slab* previous = nullptr;
        Slab* next = nullptr;
        uint16_t blocksInUse = 0;
    };
    static constexpr uint32_t kSlabRecordSize = 40;
    static_assert(sizeof(Slab) <= kSlabRecordSize);

    IndexLinkNode* GetLinkNode(Slab* slab, uint16_t index) const;
    void* GetObject(IndexLinkNode* node) const;
    Slab* NewSlab();
    static void Unlink(Slab* slab);
    static void PushFront(Slab* sentinel, Slab* slab);
    static void FreeList(Slab* sentinel);

    uint32_t mAllocationAlignment;
    uint32_t mSlabHeaderSize;
    uint32_t mObjectSize;
    uint32_t mBlockStride;
    uint16_t mBlocksPerSlab;
    uint64_t mSlabAllocationSize;

    Slab mAvailableSlabs;
    Slab mFullSlabs;
    Slab mRecycledSlabs;
};

}  // namespace velt

#endif  // VELT_FOUNDATION_SLABALLOCATOR_H_
