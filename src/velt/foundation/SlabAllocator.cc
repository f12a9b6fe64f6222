/*
 * Hands out blocks of one fixed size, carved from larger slabs. A slab is a single allocation: its
 * own record first, then the blocks, each an object followed by a link record with the block's
 * index and that of the next free one. Allocate serves from the available list, and a slab moves
 * to the full list with its last block. The first block freed from a full slab moves it to the
 * recycled list, which becomes the available list once that runs empty.
 */
#include "velt/foundation/SlabAllocator.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include "velt/foundation/Assert.h"
#include "velt/foundation/Math.h"

namespace velt {

// Header size and stride are multiples of objectAlignment, and so is the start of the allocation,
// which keeps each object aligned. An objectSize of 13 is rounded to 14, so the link record starts
// at offset 14 of the block.
SlabAllocator::SlabAllocator(uint16_t blocksPerSlab, uint32_t objectSize, uint32_t objectAlignment)
    : mAllocationAlignment(objectAlignment < 8 ? 8 : objectAlignment),
      mSlabHeaderSize(uint32_t(Align(kSlabRecordSize, objectAlignment))),
      // Even, so that the link record after the object is 2-byte aligned.
      mObjectSize(uint32_t(Align(objectSize, 2))),
      mBlockStride(uint32_t(Align(uint64_t(mObjectSize) + sizeof(IndexLinkNode), objectAlignment))),
      mBlocksPerSlab(blocksPerSlab),
      mSlabAllocationSize(uint64_t(mSlabHeaderSize) + uint64_t(mBlockStride) * blocksPerSlab) {
    VELT_ASSERT(blocksPerSlab != 0);
    VELT_ASSERT(objectAlignment != 0 && IsPowerOfTwo(objectAlignment));
}

// Copies the block layout but no slabs: each allocator frees only the slabs it made itself.
SlabAllocator::SlabAllocator(const SlabAllocator& other)
    : mAllocationAlignment(other.mAllocationAlignment),
      mSlabHeaderSize(other.mSlabHeaderSize),
      mObjectSize(other.mObjectSize),
      mBlockStride(other.mBlockStride),
      mBlocksPerSlab(other.mBlocksPerSlab),
      mSlabAllocationSize(other.mSlabAllocationSize) {}

// Frees full slabs as well, so blocks still in use become invalid. No destructors of the objects
// in them are run.
SlabAllocator::~SlabAllocator() {
    FreeList(&mRecycledSlabs);
    FreeList(&mFullSlabs);
    FreeList(&mAvailableSlabs);
}

SlabAllocator::IndexLinkNode* SlabAllocator::GetLinkNode(Slab* slab, uint16_t index) const {
    // The product is widened to 64 bits because index 50000 with a stride of 100000 already
    // exceeds 32 bits.
    char* block = slab->allocation + mSlabHeaderSize + uint64_t(index) * mBlockStride;
    return reinterpret_cast<IndexLinkNode*>(block + mObjectSize);
}

namespace {

// Slab memory aligned to `alignment` (a power of two). The Windows C runtime has
// neither posix_memalign nor aligned_alloc, only its own aligned heap, whose
// blocks must go back through _aligned_free.
void* AllocateSlabMemory(size_t alignment, size_t size) {
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    void* allocation = nullptr;
    // posix_memalign wants a power of two that is a multiple of the pointer size, hence the
    // minimum of 8 set in the constructor.
    return posix_memalign(&allocation, alignment, size) == 0 ? allocation : nullptr;
#endif
}

void FreeSlabMemory(void* allocation) {
#if defined(_WIN32)
    _aligned_free(allocation);
#else
    std::free(allocation);
#endif
}

}  // namespace

void* SlabAllocator::GetObject(IndexLinkNode* node) const {
    return reinterpret_cast<char*>(node) - mObjectSize;
}

SlabAllocator::Slab* SlabAllocator::NewSlab() {
    void* allocation = AllocateSlabMemory(mAllocationAlignment, mSlabAllocationSize);
    if (allocation == nullptr) {
        return nullptr;
    }
    Slab* slab = new (allocation) Slab();
    slab->allocation = static_cast<char*>(allocation);
    // Chains the blocks in order: with three blocks the links run 0, 1, 2 and end in
    // kInvalidIndex.
    for (uint32_t i = 0; i < mBlocksPerSlab; ++i) {
        IndexLinkNode* node = new (GetLinkNode(slab, uint16_t(i))) IndexLinkNode();
        node->index = uint16_t(i);
        node->nextIndex = i + 1 < mBlocksPerSlab ? uint16_t(i + 1) : kInvalidIndex;
    }
    slab->freeListHead = GetLinkNode(slab, 0);
    return slab;
}

// Lists start with a sentinel that is no real slab, so a linked slab has a non-null `previous` and
// the first one needs no special case.
void SlabAllocator::Unlink(Slab* slab) {
    slab->previous->next = slab->next;
    if (slab->next != nullptr) {
        slab->next->previous = slab->previous;
    }
    slab->previous = nullptr;
    slab->next = nullptr;
}

void SlabAllocator::PushFront(Slab* sentinel, Slab* slab) {
    slab->previous = sentinel;
    slab->next = sentinel->next;
    if (sentinel->next != nullptr) {
        sentinel->next->previous = slab;
    }
    sentinel->next = slab;
}

void SlabAllocator::FreeList(Slab* sentinel) {
    Slab* slab = sentinel->next;
    while (slab != nullptr) {
        // Read before the slab is freed, because the record lies inside that memory.
        Slab* next = slab->next;
        FreeSlabMemory(slab->allocation);
        slab = next;
    }
    sentinel->next = nullptr;
}

void* SlabAllocator::Allocate() {
    if (mAvailableSlabs.next == nullptr) {
        if (mRecycledSlabs.next != nullptr) {
            // Slabs that have had a block freed since they were full: reuse
            // them before asking the system for more.
            mAvailableSlabs.next = mRecycledSlabs.next;
            // The first slab still points back at the recycled sentinel; left so, a later Unlink
            // would change the wrong list.
            mAvailableSlabs.next->previous = &mAvailableSlabs;
            mRecycledSlabs.next = nullptr;
        } else {
            Slab* slab = NewSlab();
            if (slab == nullptr) {
                return nullptr;
            }
            PushFront(&mAvailableSlabs, slab);
        }
    }

    Slab* slab = mAvailableSlabs.next;
    IndexLinkNode* node = slab->freeListHead;
    VELT_ASSERT(node != nullptr);
    // Links hold indices, so the next node is found by distance: from index 5 to index 2 with a
    // stride of 32 it is -96 bytes.
    if (node->nextIndex == kInvalidIndex) {
        slab->freeListHead = nullptr;
    } else {
        // Signed distance: the next free block may lie before this one.
        int64_t offset = (int64_t(node->nextIndex) - int64_t(node->index)) * int64_t(mBlockStride);
        slab->freeListHead =
            reinterpret_cast<IndexLinkNode*>(reinterpret_cast<char*>(node) + offset);
    }

    ++slab->blocksInUse;
    // Taking full slabs off the list ensures that the front available slab has a free block, as
    // the assertion above expects.
    if (slab->blocksInUse == mBlocksPerSlab) {
        Unlink(slab);
        PushFront(&mFullSlabs, slab);
    }
    return GetObject(node);
}

// Finds the slab without a search, from the index stored behind the object, so that record must
// stay intact while the block is in use. With a header of 64 and a stride of 32, block 3 starts at
// offset 160; stepping back 96 and then 64 gives the slab's start.
void SlabAllocator::Deallocate(void* ptr) {
    VELT_ASSERT(ptr != nullptr);
    IndexLinkNode* node = reinterpret_cast<IndexLinkNode*>(static_cast<char*>(ptr) + mObjectSize);
    char* allocation =
        static_cast<char*>(ptr) - uint64_t(node->index) * mBlockStride - mSlabHeaderSize;
    Slab* slab = reinterpret_cast<Slab*>(allocation);
    VELT_ASSERT(slab->allocation == allocation);
    VELT_ASSERT(slab->blocksInUse > 0);

    // Taken before the count drops. A slab that was not full is already in the available or
    // recycled list and stays there.
    bool wasFull = slab->blocksInUse == mBlocksPerSlab;
    node->nextIndex = slab->freeListHead != nullptr ? slab->freeListHead->index : kInvalidIndex;
    slab->freeListHead = node;
    --slab->blocksInUse;

    if (wasFull) {
        Unlink(slab);
        PushFront(&mRecycledSlabs, slab);
    }
}

void SlabAllocator::ReleaseEmptySlabs() {
    // The full list is left out, since its slabs have at least one block in use.
    for (Slab* sentinel : {&mRecycledSlabs, &mAvailableSlabs}) {
        Slab* slab = sentinel->next;
        while (slab != nullptr) {
            Slab* next = slab->next;
            if (slab->blocksInUse == 0) {
                Unlink(slab);
                FreeSlabMemory(slab->allocation);
            }
            slab = next;
        }
    }
}

SlabAllocator::SlabCounts SlabAllocator::GetSlabCountsForTesting() const {
    auto count = [](const Slab& sentinel) {
        size_t n = 0;
        for (const Slab* slab = sentinel.next; slab != nullptr; slab = slab->next) {
            ++n;
        }
        return n;
    };
    return {count(mAvailableSlabs), count(mFullSlabs), count(mRecycledSlabs)};
}

}  // namespace velt
