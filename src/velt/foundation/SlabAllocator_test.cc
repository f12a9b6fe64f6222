/*
 * Checks the layout of slabs, the reuse of freed blocks and the moves of slabs between the
 * available, full and recycled lists. The layout test runs once per table row and fills real
 * blocks, so that a wrong size or stride shows as damaged data. The other tests drive an allocator
 * through a fixed order of calls and compare slab counts, in places also the exact pointers
 * returned. Those pointers depend on the order in which blocks were freed, so moving a call
 * changes the expected results.
 */
#include "velt/foundation/SlabAllocator.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velt {
namespace {

using Counts = SlabAllocator::SlabCounts;

// One row of the layout table: the size and alignment asked for, then the values the allocator
// must derive from them. Rows are initialised by position, so the field order must match
// kLayoutCases.
struct LayoutCase {
    const char* name;
    uint32_t objectSize;
    uint32_t objectAlignment;
    uint32_t expectedObjectSize;
    uint32_t expectedStride;
    uint32_t expectedHeaderSize;
};

class SlabLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(SlabLayoutTest, SizesAndBlocksStayInBounds) {
    const LayoutCase& c = GetParam();
    SlabAllocator allocator(5, c.objectSize, c.objectAlignment);
    EXPECT_EQ(allocator.GetObjectSizeForTesting(), c.expectedObjectSize);
    EXPECT_EQ(allocator.GetBlockStrideForTesting(), c.expectedStride);
    EXPECT_EQ(allocator.GetSlabHeaderSizeForTesting(), c.expectedHeaderSize);

    // Fill every object completely: under ASan an object overlapping its
    // link record or the next block would show as corrupted lists below.
    std::vector<void*> blocks;
    // Twelve blocks at five per slab need three slabs (5, 5 and 2), so the checks also cross from
    // one slab to the next.
    for (int i = 0; i < 12; ++i) {
        void* block = allocator.Allocate();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.objectAlignment, 0u);
        // Each block gets its own byte, 0xA5 up to 0xB0. Only the requested size is written, not
        // the rounded one.
        std::memset(block, 0xA5 + i, c.objectSize);
        blocks.push_back(block);
    }
    for (size_t i = 0; i < blocks.size(); i += 2) {
        allocator.Deallocate(blocks[i]);
    }
    // The refill byte 0x5A lies outside the first pattern, so a write that strays into an odd
    // block, still held since the first loop, changes its contents.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        blocks[i] = allocator.Allocate();
        std::memset(blocks[i], 0x5A, c.objectSize);
    }
    // The set drops duplicates, so equal sizes prove that no block was handed out twice while in
    // use.
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (size_t i = 1; i < blocks.size(); i += 2) {
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i])[c.objectSize - 1], uint8_t(0xA5 + i));
    }
    for (void* block : blocks) {
        allocator.Deallocate(block);
    }
}

// Size 1 is rounded to 2 to align the 16-bit fields of the 4-byte link record behind it, giving
// stride 6. Size 10 with alignment 8 needs 10 + 4 = 14, rounded up to 16. Size 16 with alignment
// 16 needs 20, rounded up to 32, and its 40-byte slab record grows to 48 so that the first object
// is aligned.
const LayoutCase kLayoutCases[] = {
    {"Size3Align4", 3, 4, 4, 8, 40},        {"Size1Align1", 1, 1, 2, 6, 40},
    {"Size10Align8", 10, 8, 10, 16, 40},    {"Size16Align16", 16, 16, 16, 32, 48},
    {"Size64Align64", 64, 64, 64, 128, 64}, {"Size12Align4", 12, 4, 12, 16, 40},
};

INSTANTIATE_TEST_SUITE_P(Layouts,
                         SlabLayoutTest,
                         testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(SlabAllocatorTest, OneBlockPerSlabGoesFullAtOnce) {
    SlabAllocator allocator(1, 24, 8);
    void* a = allocator.Allocate();
    void* b = allocator.Allocate();
    EXPECT_NE(a, b);
    // The counts read available, full, recycled. Each slab's only block is taken at once, so no
    // slab is left available.
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 2, 0}));
    allocator.Deallocate(a);
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 1, 1}));
    // The freed slab comes back instead of a new one.
    EXPECT_EQ(allocator.Allocate(), a);
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 2, 0}));
    allocator.Deallocate(a);
    allocator.Deallocate(b);
}

TEST(SlabAllocatorTest, FreedBlockOfFullSlabIsReusedBeforeNewSlab) {
    SlabAllocator allocator(4, 32, 8);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(allocator.Allocate());
    }
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 1, 0}));
    allocator.Deallocate(blocks[2]);
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 0, 1}));
    // The available list is empty, so the recycled slab serves this.
    EXPECT_EQ(allocator.Allocate(), blocks[2]);
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 1, 0}));

    // Free two blocks: the most recently freed is handed out first.
    allocator.Deallocate(blocks[0]);
    allocator.Deallocate(blocks[3]);
    EXPECT_EQ(allocator.Allocate(), blocks[3]);
    EXPECT_EQ(allocator.Allocate(), blocks[0]);
    // Now full again: a fifth block needs a second slab.
    void* fifth = allocator.Allocate();
    // The new slab has one of its four blocks in use and counts as available, while the first
    // stays full.
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{1, 1, 0}));
    allocator.Deallocate(fifth);
    for (void* block : blocks) {
        allocator.Deallocate(block);
    }
}

TEST(SlabAllocatorTest, ReleaseEmptySlabsKeepsSlabsInUse) {
    SlabAllocator allocator(2, 16, 8);
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) {
        blocks.push_back(allocator.Allocate());
    }
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 3, 0}));
    // Empty one slab and half-empty another; the third stays full.
    allocator.Deallocate(blocks[0]);
    allocator.Deallocate(blocks[1]);
    allocator.Deallocate(blocks[2]);
    // The first slab now has 0 of 2 blocks in use and the second 1 of 2. Both were full before, so
    // both count as recycled rather than available.
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 1, 2}));
    allocator.ReleaseEmptySlabs();
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 1, 1}));
    // The half-used slab still works.
    EXPECT_EQ(allocator.Allocate(), blocks[2]);
    // Starts at 2 because blocks 0 and 1 belonged to the slab just released, and their pointers
    // are now dangling.
    for (size_t i = 2; i < blocks.size(); ++i) {
        allocator.Deallocate(blocks[i]);
    }
    allocator.ReleaseEmptySlabs();
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 0, 0}));
}

TEST(SlabAllocatorTest, DestructionFreesSlabsStillInUse) {
    // Runs under LeakSanitizer: every list must be freed.
    SlabAllocator allocator(3, 8, 8);
    // These seven blocks are never freed, so the destructor meets slabs with blocks still in use.
    for (int i = 0; i < 7; ++i) {
        allocator.Allocate();
    }
    void* last = allocator.Allocate();
    allocator.Deallocate(last);
    SlabAllocator copy(allocator);
    EXPECT_EQ(copy.GetSlabCountsForTesting(), (Counts{0, 0, 0}));
    EXPECT_NE(copy.Allocate(), nullptr);
}

TEST(SlabAllocatorTest, IndicesAbove32767WorkInLargeSlabs) {
    // The largest count whose indices, 0 to 65534, stay clear of the invalid marker 0xFFFF.
    constexpr uint32_t kBlocks = 65535;
    SlabAllocator allocator(uint16_t(kBlocks), 4, 4);
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(allocator.Allocate());
    }
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 1, 0}));
    // 32768 is the first value that a signed 16-bit index could not hold. The blocks must come
    // back in the reverse of this order.
    for (uint32_t index : {65534u, 40000u, 32768u, 0u}) {
        allocator.Deallocate(blocks[index]);
    }
    EXPECT_EQ(allocator.Allocate(), blocks[0]);
    EXPECT_EQ(allocator.Allocate(), blocks[32768]);
    EXPECT_EQ(allocator.Allocate(), blocks[40000]);
    EXPECT_EQ(allocator.Allocate(), blocks[65534]);
    EXPECT_EQ(allocator.GetSlabCountsForTesting(), (Counts{0, 1, 0}));
}

}  // namespace
}  // namespace velt
