// The buddy block tree.
#include "velt/native/BuddyAllocator.h"

#include "velt/foundation/Assert.h"
#include "velt/foundation/Math.h"

namespace velt::native {

// Hands out offsets from a binary tree of blocks, with one linked list of free blocks per level.
// Allocate takes a list head, splits it down to the requested level and marks the result
// allocated. Deallocate finds that block again by walking from the root, then merges upwards. Both
// rely on a block being in its level's list exactly while it is Free; changing a state without the
// matching list update breaks later splits and merges.
BuddyBlockTree::BuddyBlockTree(uint64_t maxBlockSize) : mMaxBlockSize(maxBlockSize) {
    VELT_ASSERT(IsPowerOfTwo(maxBlockSize) && maxBlockSize != 0);
    // One list per power of two down to 1 byte: a range of 16 has Log2 4 and gets 5 levels, for
    // 16, 8, 4, 2 and 1 bytes.
    mFreeLists.assign(Log2(mMaxBlockSize) + 1, nullptr);
    mRoot = new BuddyBlock(0, mMaxBlockSize);
    mFreeLists[0] = mRoot;
}

BuddyBlockTree::~BuddyBlockTree() {
    DeleteBlock(mRoot);
}

void BuddyBlockTree::DeleteBlock(BuddyBlock* block) {
    if (block == nullptr) {
        return;
    }
    if (block->state == BlockState::Split) {
        // The parent points only at its lower half, so the upper one must be read before the lower
        // is deleted.
        BuddyBlock* upper = block->leftChild->buddy;
        DeleteBlock(block->leftChild);
        DeleteBlock(upper);
    }
    delete block;
}

uint32_t BuddyBlockTree::ComputeLevelFromBlockSize(uint64_t blockSize) const {
    // In a range of 16, a block of 4 bytes gives 4 - 2 = level 2.
    return Log2(mMaxBlockSize) - Log2(blockSize);
}

void BuddyBlockTree::InsertFreeBlock(BuddyBlock* block, uint32_t level) {
    BuddyBlock* head = mFreeLists[level];
    block->prev = nullptr;
    block->next = head;
    if (head != nullptr) {
        head->prev = block;
    }
    mFreeLists[level] = block;
}

void BuddyBlockTree::RemoveFreeBlock(BuddyBlock* block, uint32_t level) {
    if (mFreeLists[level] == block) {
        mFreeLists[level] = block->next;
        // The new head's `prev` would still point at the removed block.
        if (block->next != nullptr) {
            block->next->prev = nullptr;
        }
        return;
    }
    block->prev->next = block->next;
    if (block->next != nullptr) {
        block->next->prev = block->prev;
    }
}

uint64_t BuddyBlockTree::Allocate(uint64_t allocationSize, uint64_t alignment) {
    if (allocationSize == 0 || allocationSize > mMaxBlockSize) {
        return kNoBlock;
    }
    const uint32_t targetLevel = ComputeLevelFromBlockSize(allocationSize);

    BuddyBlock* block = nullptr;
    uint32_t level = targetLevel;
    // Runs from targetLevel down to 0, so the smallest qualifying block is used. Starting one
    // higher and decrementing in the condition lets the unsigned counter reach level 0 and still
    // stop.
    for (uint32_t candidate = targetLevel + 1; candidate-- > 0;) {
        BuddyBlock* head = mFreeLists[candidate];
        // A lower half keeps its parent's offset, so the alignment tested here still holds after
        // the splits below.
        if (head != nullptr && head->offset % alignment == 0) {
            block = head;
            level = candidate;
            break;
        }
    }
    if (block == nullptr) {
        return kNoBlock;
    }

    // For 4 bytes from a fresh range of 16, the root splits into 0 and 8, then block 0 into 0 and
    // 4. Block 0 is returned, while 4 and 8 stay listed as free. An exact fit skips the loop.
    for (; level < targetLevel; ++level) {
        RemoveFreeBlock(block, level);
        const uint64_t halfSize = block->size / 2;
        BuddyBlock* lower = new BuddyBlock(block->offset, halfSize);
        BuddyBlock* upper = new BuddyBlock(block->offset + halfSize, halfSize);
        lower->buddy = upper;
        upper->buddy = lower;
        lower->parent = block;
        upper->parent = block;
        // The upper half first, so the lower half becomes the head and the
        // next split or allocation takes the lowest offset.
        InsertFreeBlock(upper, level + 1);
        InsertFreeBlock(lower, level + 1);
        block->state = BlockState::Split;
        block->leftChild = lower;
        block = lower;
    }

    RemoveFreeBlock(block, targetLevel);
    block->state = BlockState::Allocated;
    return block->offset;
}

void BuddyBlockTree::Deallocate(uint64_t offset) {
    BuddyBlock* block = mRoot;
    uint32_t level = 0;
    while (block->state == BlockState::Split) {
        BuddyBlock* upper = block->leftChild->buddy;
        block = offset < upper->offset ? block->leftChild : upper;
        ++level;
    }
    VELT_ASSERT(block->state == BlockState::Allocated && block->offset == offset);

    block->state = BlockState::Free;
    // The freed block is not in a list yet, so only its buddy is unlinked. The merged parent moves
    // up the same way and is inserted once, at the level where merging stops.
    while (block->parent != nullptr && block->buddy->state == BlockState::Free) {
        RemoveFreeBlock(block->buddy, level);
        BuddyBlock* parent = block->parent;
        delete block->buddy;
        delete block;
        parent->leftChild = nullptr;
        parent->state = BlockState::Free;
        block = parent;
        --level;
    }
    InsertFreeBlock(block, level);
}

uint64_t BuddyBlockTree::ComputeFreeBlockCountForTesting(uint64_t blockSize) const {
    uint64_t count = 0;
    for (const BuddyBlock* block = mFreeLists[ComputeLevelFromBlockSize(blockSize)];
         block != nullptr; block = block->next) {
        ++count;
    }
    return count;
}

}  // namespace velt::native
