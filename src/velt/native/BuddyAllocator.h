// A buddy system over an address range: power-of-two blocks split in halves
// on demand and merged back as soon as both halves are free.
#ifndef VELT_NATIVE_BUDDYALLOCATOR_H_
#define VELT_NATIVE_BUDDYALLOCATOR_H_

#include <cstdint>
#include <vector>

namespace velt::native {

// The offset that means that no block was found.
inline constexpr uint64_t kNoBlock = ~uint64_t(0);

// Hands out offsets only; what memory backs the range is the caller's
// business. Not thread-safe.
class BuddyBlockTree {
  public:
    // `maxBlockSize`, the size of the whole range, must be a power of two.
    explicit BuddyBlockTree(uint64_t maxBlockSize);
    ~BuddyBlockTree();
    BuddyBlockTree(const BuddyBlockTree&) = delete;
    BuddyBlockTree& operator=(const BuddyBlockTree&) = delete;

    // The offset of a free block of `allocationSize` bytes (a power of two)
    // whose offset is a multiple of `alignment` (at least 1), or kNoBlock.
    // Only the head of each free list is considered, from the requested
    // size towards larger blocks: the search is constant time per level.
    uint64_t Allocate(uint64_t allocationSize, uint64_t alignment = 1);
    // Frees the allocated block at `offset` and merges it with its free
    // buddies as far up as possible.
    void Deallocate(uint64_t offset);

    // Number of blocks in the free list of blocks of `blockSize` bytes.
    uint64_t ComputeFreeBlockCountForTesting(uint64_t blockSize) const;

  private:
    enum class BlockState : uint32_t { Free = 0, Split = 1, Allocated = 2 };

    struct BuddyBlock {
        BuddyBlock(uint64_t offset, uint64_t size) : offset(offset), size(size) {}

        uint64_t offset;
        uint64_t size;
        // The other half of the parent; null for the root.
        BuddyBlock* buddy = nullptr;
        BuddyBlock* parent = nullptr;
        BlockState state = BlockState::Free;
        // Free-list links, meaningful while Free. `prev` is null for the head.
        BuddyBlock* prev = nullptr;
        BuddyBlock* next = nullptr;
        // The lower half, owned while Split; its buddy is the upper half.
        BuddyBlock* leftChild = nullptr;
    };

    uint32_t ComputeLevelFromBlockSize(uint64_t blockSize) const;
    void InsertFreeBlock(BuddyBlock* block, uint32_t level);
    void RemoveFreeBlock(BuddyBlock* block, uint32_t level);
    static void DeleteBlock(BuddyBlock* block);

    BuddyBlock* mRoot = nullptr;
    uint64_t mMaxBlockSize = 0;
    // The head of the free list of each level; level L holds blocks of
    // mMaxBlockSize >> L bytes.
    std::vector<BuddyBlock*> mFreeLists;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_BUDDYALLOCATOR_H_
