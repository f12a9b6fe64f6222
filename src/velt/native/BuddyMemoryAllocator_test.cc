// Tests of the buddy block tree, the buddy heap sub-allocator, the pooled
// heap allocator and the allocation record.
#include "velt/native/BuddyMemoryAllocator.h"

#include <memory>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/BuddyAllocator.h"
#include "velt/native/PooledResourceMemoryAllocator.h"
#include "velt/native/ResourceMemoryAllocation.h"

namespace velt::native {
namespace {

// Each step allocates (size, alignment) expecting an offset, or frees the
// block at an offset.
struct TreeStep {
    // Selects the kind of step; a release reads only `offset`.
    bool allocate;
    uint64_t size;
    uint64_t alignment;
    // For an allocation the expected result, which may be kNoBlock; for a release the block to
    // free.
    uint64_t offset;
};

struct TreeCase {
    // Becomes part of the gtest test name, so it must be unique among the cases and made of
    // characters gtest accepts there.
    const char* name;
    uint64_t maxBlockSize;
    std::vector<TreeStep> steps;
};

// The expected offset comes before the alignment, unlike in TreeStep, so that the alignment can
// default to 1.
TreeStep Alloc(uint64_t size, uint64_t offset, uint64_t alignment = 1) {
    return {true, size, alignment, offset};
}
TreeStep Free(uint64_t offset) {
    return {false, 0, 0, offset};
}

class BuddyBlockTreeTest : public ::testing::TestWithParam<TreeCase> {};

// The steps of a case share one tree, so an expected offset depends on the steps before it. The
// step index in the message shows where a sequence first went wrong.
TEST_P(BuddyBlockTreeTest, StepsGiveExpectedOffsets) {
    const TreeCase& testCase = GetParam();
    BuddyBlockTree tree(testCase.maxBlockSize);
    for (size_t i = 0; i < testCase.steps.size(); ++i) {
        const TreeStep& step = testCase.steps[i];
        if (step.allocate) {
            EXPECT_EQ(tree.Allocate(step.size, step.alignment), step.offset) << "step " << i;
        } else {
            tree.Deallocate(step.offset);
        }
    }
}

// The expected offsets follow from the lower half being the list head after a split. In
// OneByteSplitsToLeaf, the first request splits 16 down to 1 and leaves the upper halves at 1, 2,
// 4 and 8 free; the later requests take exactly those without further splits.
const std::vector<TreeCase> kTreeCases = {
    {"TwoHalvesMergeBackToRoot",
     8,
     {Alloc(4, 0), Alloc(4, 4), Alloc(4, kNoBlock), Free(0), Free(4), Alloc(8, 0)}},
    {"MergeInEitherOrder", 8, {Alloc(4, 0), Alloc(4, 4), Free(4), Free(0), Alloc(8, 0)}},
    {"OneByteSplitsToLeaf", 16, {Alloc(1, 0), Alloc(1, 1), Alloc(2, 2), Alloc(4, 4), Alloc(8, 8)}},
    {"FreedLeafIsReused", 16, {Alloc(1, 0), Alloc(1, 1), Free(0), Alloc(1, 0)}},
    {"ZeroAndOversizeFindNothing", 16, {Alloc(0, kNoBlock), Alloc(32, kNoBlock), Alloc(16, 0)}},
    {"FullTreeFindsNothing", 16, {Alloc(16, 0), Alloc(1, kNoBlock)}},
    // After the first 4-byte block is taken, the 4-byte list's head sits at
    // 4; an 8-aligned request goes up to the 8-byte list instead of looking
    // further along the 4-byte list. The split halves go in front of block
    // 4, so the list then reads 12, 4.
    {"AlignedSearchLooksOnlyAtHeads",
     16,
     {Alloc(4, 0), Alloc(4, 8, /*alignment=*/8), Alloc(4, 12), Alloc(4, 4)}},
    // The 4-byte head is at 4 and the larger lists are empty, so an 8-aligned
    // request fails although block 12 is free and unaligned too.
    {"AlignedSearchFailsWhenNoHeadQualifies",
     16,
     {Alloc(4, 0), Alloc(8, 8), Alloc(4, kNoBlock, /*alignment=*/8), Alloc(4, 4)}},
    {"DeepMergeAfterScatteredFrees",
     32,
     {Alloc(2, 0), Alloc(8, 8), Alloc(2, 2), Alloc(4, 4), Free(2), Free(8), Free(0), Free(4),
      Alloc(32, 0)}},
};

INSTANTIATE_TEST_SUITE_P(,
                         BuddyBlockTreeTest,
                         ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BuddyBlockTreeFreeListTest, ReleaseLeavesNoTwoFreeBuddies) {
    BuddyBlockTree tree(64);
    std::vector<uint64_t> offsets;
    // Sixteen blocks of 4 bytes fill the range of 64, and they come out in rising order: 0, 4, 8
    // and so on.
    for (int i = 0; i < 16; ++i) {
        offsets.push_back(tree.Allocate(4));
    }
    EXPECT_EQ(tree.Allocate(4), kNoBlock);
    // Free every other block: no merge is possible.
    for (size_t i = 0; i < offsets.size(); i += 2) {
        // The even indices are the lower halves at 0, 8, 16 and so on. Their buddies stay
        // allocated, so the 8 blocks remain separate.
        tree.Deallocate(offsets[i]);
    }
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(4), 8u);
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(8), 0u);
    for (size_t i = 1; i < offsets.size(); i += 2) {
        // The buddy is now free at each release, so merges climb until the last one restores the
        // root.
        tree.Deallocate(offsets[i]);
    }
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(4), 0u);
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(32), 0u);
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(64), 1u);
}

// Unlinking from the middle of a list must keep the list walkable.
TEST(BuddyBlockTreeFreeListTest, UnlinkFromMiddleOfList) {
    BuddyBlockTree tree(32);
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 8; ++i) {
        offsets.push_back(tree.Allocate(4));
    }
    // A freed block goes to the front of its list, so after these releases the 4-byte list reads
    // 24, 16, 8, 0.
    for (uint64_t offset : {0u, 8u, 16u, 24u}) {
        tree.Deallocate(offset);
    }
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(4), 4u);
    // Block 12's buddy 8 is in the middle of the 4-byte list.
    tree.Deallocate(12);
    // Taking out 8 must leave 24, 16, 0 linked. Blocks 8 and 12 become one 8-byte block, and
    // merging stops there because its buddy at 0 is still split, with 4 allocated.
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(4), 3u);
    EXPECT_EQ(tree.ComputeFreeBlockCountForTesting(8), 1u);
    // Block 4 completes the lower 16 bytes, 20 completes the 8 bytes at 16, and 28 completes the
    // rest up to the root. The 32-byte request after this succeeds only if the whole chain merged.
    for (uint64_t offset : {4u, 20u, 28u}) {
        tree.Deallocate(offset);
    }
    EXPECT_EQ(tree.Allocate(32), 0u);
}

// Keeps the caller's counter raised for as long as the heap exists, so a test sees a heap's
// destruction whoever owned it. The counter must outlive the heap.
class FakeHeap : public ResourceHeapBase {
  public:
    explicit FakeHeap(int* liveCount) : mLiveCount(liveCount) { ++*mLiveCount; }
    ~FakeHeap() override { --*mLiveCount; }

  private:
    int* mLiveCount;
};

// Counts creations and releases; fails on demand.
class FakeHeapAllocator : public ResourceHeapAllocator {
  public:
    ResultOrError<std::unique_ptr<ResourceHeapBase>> AllocateResourceHeap(uint64_t size) override {
        lastSize = size;
        if (failNext) {
            // The flag clears itself, so one request fails and the next succeeds. The failed one
            // updates `lastSize` but not `created`.
            failNext = false;
            return VELT_OUT_OF_MEMORY_ERROR("heap allocation failed");
        }
        ++created;
        return std::unique_ptr<ResourceHeapBase>(new FakeHeap(&live));
    }
    void DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase> heap) override {
        // Counts only heaps handed back through this allocator. A heap destroyed directly by its
        // owner lowers `live` and leaves this alone, which lets tests tell the two ways apart.
        ++released;
        heap.reset();
    }

    int created = 0;
    int released = 0;
    int live = 0;
    uint64_t lastSize = 0;
    bool failNext = false;
};

class BuddyHeapSuballocatorTest : public ::testing::Test {
  protected:
    static constexpr uint64_t kHeapSize = 16;
    // With 16-byte heaps this gives 64 / 16 = 4 slots.
    static constexpr uint64_t kSystemSize = 64;

    // Checks only that no error came back. An Invalid allocation passes as a success, so tests
    // that need a placed one check its kind.
    ResourceMemoryAllocation AllocateOk(uint64_t size, uint64_t alignment = 1) {
        ResultOrError<ResourceMemoryAllocation> result = suballocator.Allocate(size, alignment);
        EXPECT_FALSE(result.IsError());
        return result.IsError() ? ResourceMemoryAllocation() : result.AcquireSuccess();
    }

    // The order of these members matters. They are destroyed in reverse, so the sub-allocator goes
    // before the pool it points to, and the pool before the allocator it wraps.
    FakeHeapAllocator heapAllocator;
    PooledResourceMemoryAllocator pooled{&heapAllocator};
    BuddyHeapSuballocator suballocator{kSystemSize, kHeapSize, &pooled};
};

TEST_F(BuddyHeapSuballocatorTest, UnplaceableRequestsAreInvalidAndMakeNoHeap) {
    // Zero, one byte above the heap size and a size far beyond the range are turned away before
    // the tree or the heap allocator is asked.
    for (uint64_t size : {uint64_t(0), kHeapSize + 1, uint64_t(1) << 40}) {
        ResourceMemoryAllocation allocation = AllocateOk(size);
        EXPECT_EQ(allocation.GetInfo().kind, AllocationKind::Invalid) << size;
        EXPECT_EQ(allocation.GetResourceHeap(), nullptr);
    }
    EXPECT_EQ(heapAllocator.created, 0);
}

TEST_F(BuddyHeapSuballocatorTest, RoundsUpAndKeepsRequestedSize) {
    ResourceMemoryAllocation first = AllocateOk(5);
    ResourceMemoryAllocation second = AllocateOk(5);
    EXPECT_EQ(first.GetInfo().kind, AllocationKind::Suballocated);
    EXPECT_EQ(first.GetInfo().requestedSize, 5u);
    EXPECT_EQ(first.GetInfo().blockOffset, 0u);
    // Served by 8-byte blocks: the second starts right after the first.
    EXPECT_EQ(second.GetInfo().blockOffset, 8u);
    EXPECT_EQ(second.GetOffset(), 8u);
    EXPECT_EQ(first.GetResourceHeap(), second.GetResourceHeap());
    EXPECT_EQ(first.GetMappedPointer(), nullptr);
    EXPECT_EQ(heapAllocator.created, 1);
    // The heap allocator is asked for a whole 16-byte heap, not for the 8-byte block.
    EXPECT_EQ(heapAllocator.lastSize, kHeapSize);
}

TEST_F(BuddyHeapSuballocatorTest, OffsetIsRelativeToTheStretchHeap) {
    // This fills slot 0, so the next block starts at 16: slot 16 / 16 = 1, heap offset 16 % 16 =
    // 0.
    ResourceMemoryAllocation whole = AllocateOk(kHeapSize);
    ResourceMemoryAllocation next = AllocateOk(4);
    EXPECT_EQ(next.GetInfo().blockOffset, kHeapSize);
    EXPECT_EQ(next.GetOffset(), 0u);
    EXPECT_NE(whole.GetResourceHeap(), next.GetResourceHeap());
    EXPECT_EQ(suballocator.ComputeTotalNumOfHeapsForTesting(), 2u);
}

TEST_F(BuddyHeapSuballocatorTest, LastReleaseReturnsHeapToPoolForReuse) {
    ResourceMemoryAllocation a = AllocateOk(8);
    ResourceMemoryAllocation b = AllocateOk(8);
    // Kept only to compare identity later; the pointer stays valid because the pool holds the heap
    // after the last release.
    ResourceHeapBase* heap = a.GetResourceHeap();
    // Both 8-byte blocks share one heap, so this release lowers the count from 2 to 1 and the pool
    // stays empty.
    suballocator.Deallocate(a);
    EXPECT_EQ(pooled.GetPoolSizeForTesting(), 0u);
    suballocator.Deallocate(b);
    EXPECT_EQ(pooled.GetPoolSizeForTesting(), 1u);
    EXPECT_EQ(suballocator.ComputeTotalNumOfHeapsForTesting(), 0u);

    // The next stretch that needs a heap gets the pooled one back.
    ResourceMemoryAllocation c = AllocateOk(16);
    EXPECT_EQ(c.GetResourceHeap(), heap);
    EXPECT_EQ(heapAllocator.created, 1);
    EXPECT_EQ(pooled.GetPoolSizeForTesting(), 0u);
    suballocator.Deallocate(c);

    // Until now the heap only moved between sub-allocator and pool. Emptying the pool is what
    // sends it to the fake allocator, where it is destroyed.
    pooled.DestroyPool();
    EXPECT_EQ(heapAllocator.released, 1);
    EXPECT_EQ(heapAllocator.live, 0);
}

TEST_F(BuddyHeapSuballocatorTest, HeapFailureReturnsErrorAndTheBlock) {
    // The pool is still empty, so the request goes through to the fake allocator and fails there.
    heapAllocator.failNext = true;
    ResultOrError<ResourceMemoryAllocation> failed = suballocator.Allocate(kHeapSize);
    ASSERT_TRUE(failed.IsError());
    EXPECT_EQ(failed.AcquireError()->GetMessage(), "heap allocation failed");
    EXPECT_EQ(suballocator.ComputeTotalNumOfHeapsForTesting(), 0u);
    // The block went back: the whole system can still be filled.
    std::set<uint64_t> offsets;
    for (uint64_t i = 0; i < kSystemSize / kHeapSize; ++i) {
        ResourceMemoryAllocation allocation = AllocateOk(kHeapSize);
        EXPECT_EQ(allocation.GetInfo().kind, AllocationKind::Suballocated);
        // A set makes the check independent of the order of placement, and a repeated offset would
        // leave it one short.
        offsets.insert(allocation.GetInfo().blockOffset);
    }
    EXPECT_EQ(offsets, (std::set<uint64_t>{0, 16, 32, 48}));
}

TEST(PooledResourceMemoryAllocatorTest, DestructionFreesPooledHeapsWithoutWrappedAllocator) {
    FakeHeapAllocator heapAllocator;
    {
        // The inner scope ends the pool before the final checks, while the allocator it wraps is
        // still there.
        PooledResourceMemoryAllocator pooled(&heapAllocator);
        ResultOrError<std::unique_ptr<ResourceHeapBase>> a = pooled.AllocateResourceHeap(4);
        ResultOrError<std::unique_ptr<ResourceHeapBase>> b = pooled.AllocateResourceHeap(4);
        // The raw pointers allow the addresses to be compared once ownership is back with the
        // pool, which the calls below hand over.
        ResourceHeapBase* first = a.AcquireSuccess().release();
        ResourceHeapBase* second = b.AcquireSuccess().release();
        pooled.DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase>(first));
        pooled.DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase>(second));
        // Oldest first, whatever size is asked for.
        ResultOrError<std::unique_ptr<ResourceHeapBase>> again = pooled.AllocateResourceHeap(99);
        // The acquired pointer is a temporary that destroys `first` at the end of this statement,
        // so only `second`, still in the pool, counts as live.
        EXPECT_EQ(again.AcquireSuccess().get(), first);
        EXPECT_EQ(heapAllocator.live, 1);
    }
    // The pool destroyed `second` itself: `live` fell to 0 although no heap came back through the
    // fake allocator.
    EXPECT_EQ(heapAllocator.released, 0);
    EXPECT_EQ(heapAllocator.live, 0);
}

TEST(PooledResourceMemoryAllocatorTest, WrappedErrorPassesThrough) {
    FakeHeapAllocator heapAllocator;
    PooledResourceMemoryAllocator pooled(&heapAllocator);
    heapAllocator.failNext = true;
    ResultOrError<std::unique_ptr<ResourceHeapBase>> result = pooled.AllocateResourceHeap(4);
    ASSERT_TRUE(result.IsError());
    // The error's type must survive the pool, so that callers can still recognise an out-of-memory
    // failure.
    EXPECT_EQ(result.AcquireError()->GetType(), InternalErrorType::OutOfMemory);
}

TEST(ResourceMemoryAllocationTest, InvalidateKeepsOffsetAndMappedPointer) {
    uint8_t bytes[4] = {};
    int live = 0;
    FakeHeap heap(&live);
    // The block offset 32 and the heap offset 16 differ on purpose, so the checks below can tell
    // which of them Invalidate resets.
    ResourceMemoryAllocation allocation({32, AllocationKind::Suballocated, 5}, 16, &heap, bytes);
    allocation.Invalidate();
    EXPECT_EQ(allocation.GetInfo().kind, AllocationKind::Invalid);
    EXPECT_EQ(allocation.GetInfo().blockOffset, 0u);
    EXPECT_EQ(allocation.GetInfo().requestedSize, 0u);
    EXPECT_EQ(allocation.GetResourceHeap(), nullptr);
    // Both values survive, so neither shows whether an allocation is still valid; the kind does.
    EXPECT_EQ(allocation.GetOffset(), 16u);
    EXPECT_EQ(allocation.GetMappedPointer(), bytes);
}

}  // namespace
}  // namespace velt::native
