// The command stream's writer and reader: byte layout, block growth, failed
// allocations and repeated walks.
#include "velt/native/CommandAllocator.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/testing/ArrayAllocationFailure.h"

namespace velt::native {
namespace {

uint32_t ReadU32(const uint8_t* block, size_t offset) {
    uint32_t value;
    std::memcpy(&value, block + offset, sizeof(value));
    return value;
}

template <size_t kSize, size_t kAlignment>
struct alignas(kAlignment) Record {
    uint8_t bytes[kSize];
};

// The identifiers of a walk over commands whose records are all `R`.
template <typename R>
std::vector<uint32_t> WalkIds(CommandIterator* iterator) {
    std::vector<uint32_t> ids;
    uint32_t id;
    while (iterator->NextCommandId(&id)) {
        ids.push_back(id);
        iterator->NextCommand<R>();
    }
    return ids;
}

CommandIterator IteratorOver(CommandAllocator allocator) {
    std::vector<CommandAllocator> allocators;
    allocators.push_back(std::move(allocator));
    CommandIterator iterator;
    iterator.AcquireCommandBlocks(std::move(allocators));
    return iterator;
}

TEST(CommandAllocatorTest, RecordsSitAtTheirAlignmentAndTheBlockEndsWithTheMarker) {
    CommandAllocator allocator;
    EXPECT_TRUE(allocator.IsEmpty());
    // A pipeline reference (8 bytes, 8-aligned), a draw (16 bytes, 4-aligned)
    // and a 1-byte end-of-pass record.
    uint8_t* pipeline = allocator.Allocate(26, 8, 8);
    ASSERT_NE(pipeline, nullptr);
    uint64_t pipelineValue = 0x1122334455667788;
    std::memcpy(pipeline, &pipelineValue, 8);
    uint8_t* draw = allocator.Allocate(10, 16, 4);
    ASSERT_NE(draw, nullptr);
    const uint32_t drawValues[4] = {3, 1, 0, 0};
    std::memcpy(draw, drawValues, sizeof(drawValues));
    uint8_t* end = allocator.Allocate(18, 1, 1);
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(allocator.IsEmpty());

    CommandBlocks blocks = allocator.AcquireBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    const uint8_t* block = blocks[0].block.get();
    EXPECT_EQ(pipeline, block + 8);
    EXPECT_EQ(draw, block + 20);
    EXPECT_EQ(end, block + 40);
    EXPECT_EQ(ReadU32(block, 0), 26u);
    uint64_t storedPipeline;
    std::memcpy(&storedPipeline, block + 8, 8);
    EXPECT_EQ(storedPipeline, pipelineValue);
    EXPECT_EQ(ReadU32(block, 16), 10u);
    EXPECT_EQ(ReadU32(block, 20), 3u);
    EXPECT_EQ(ReadU32(block, 24), 1u);
    EXPECT_EQ(ReadU32(block, 36), 18u);
    EXPECT_EQ(ReadU32(block, 44), kEndOfBlock);
}

TEST(CommandAllocatorTest, BlocksDoubleUpTo16KiBAndALargeRecordGetsItsOwnSize) {
    CommandAllocator allocator;
    // 1000-byte records until four blocks are open, then a 40000-byte record
    // and a small one that no longer fits beside it.
    while (allocator.GetBlockCount() < 4) {
        ASSERT_NE(allocator.Allocate(1, 1000, 8), nullptr);
    }
    ASSERT_NE(allocator.Allocate(2, 40000, 8), nullptr);
    EXPECT_EQ(allocator.GetLastAllocationSizeForTesting(), 40020u);
    ASSERT_NE(allocator.Allocate(3, 16, 8), nullptr);

    CommandBlocks blocks = allocator.AcquireBlocks();
    std::vector<uint64_t> sizes;
    for (const BlockDef& block : blocks) {
        sizes.push_back(block.size);
    }
    // After the exactly-sized block the next is the smaller of twice its
    // size and the maximum.
    std::vector<uint64_t> expected = {4096, 8192, 16384, 16384, 40020, 16384};
    EXPECT_EQ(sizes, expected);
}

TEST(CommandAllocatorTest, ExactFitStaysAndOneByteMoreOpensABlock) {
    for (size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        CommandAllocator allocator;
        ASSERT_NE(allocator.Allocate(1, 12, 4), nullptr);  // current at 16
        const size_t fit = 4096 - 16 - kWorstCaseAdditionalSize;
        uint8_t* record = allocator.Allocate(2, fit + extra, 4);
        ASSERT_NE(record, nullptr);
        CommandBlocks blocks = allocator.AcquireBlocks();
        if (extra == 0) {
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(record, blocks[0].block.get() + 20);
        } else {
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(ReadU32(blocks[0].block.get(), 16), kEndOfBlock);
            EXPECT_EQ(ReadU32(blocks[1].block.get(), 0), 2u);
            EXPECT_EQ(blocks[1].size, 8192u);
        }
    }
}

// An allocation that cannot be served returns null and leaves the stream
// as it was: the callers report out-of-memory instead of writing.
TEST(CommandAllocatorTest, FailedAllocationsReturnNullAndKeepTheStream) {
    CommandAllocator allocator;
    EXPECT_EQ(allocator.Allocate(7, SIZE_MAX - 10, 8), nullptr);
    EXPECT_EQ(allocator.Allocate(7, SIZE_MAX - kWorstCaseAdditionalSize + 1, 1), nullptr);
    EXPECT_TRUE(allocator.IsEmpty());

    ASSERT_NE(allocator.Allocate(1, 8, 8), nullptr);
    EXPECT_EQ(allocator.AllocateData<uint64_t>(SIZE_MAX / 4), nullptr);
    uint32_t length = 99;
    const char text[] = "x";
    EXPECT_EQ(allocator.CopyString(text, size_t{UINT32_MAX}, &length), nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_NE(allocator.Allocate(2, 8, 8), nullptr);

    CommandIterator iterator = IteratorOver(std::move(allocator));
    std::vector<uint32_t> expected = {1, 2};
    EXPECT_EQ((WalkIds<Record<8, 8>>(&iterator)), expected);
}

// A block the memory cannot give (the test binary's array allocation made to
// fail) fails the
// allocation as an overflowing size does and leaves the stream as it was; a
// reservation opens the one block a record and its data need, or nothing.
TEST(CommandAllocatorTest, BlocksTheMemoryCannotGiveFailAndReservationsAreWhole) {
    using Small = Record<8, 8>;
    CommandAllocator allocator;
    {
        ScopedArrayAllocationFailure noBlocks;
        EXPECT_EQ(allocator.Allocate(1, 8, 8), nullptr);
        EXPECT_TRUE(allocator.IsEmpty());
    }
    EXPECT_FALSE(allocator.ReserveRecordAndData(SIZE_MAX, 1));
    EXPECT_FALSE(allocator.ReserveRecordAndData(8, SIZE_MAX - 30));
    {
        ScopedArrayAllocationFailure oneBlock(1);
        ASSERT_NE(allocator.Allocate(1, 8, 8), nullptr);  // the first block, 4096 bytes
        EXPECT_TRUE(allocator.ReserveRecordAndData(16, 1000));
        EXPECT_EQ(allocator.GetBlockCount(), 1u);
        EXPECT_FALSE(allocator.ReserveRecordAndData(16, 5000));
        EXPECT_EQ(allocator.Allocate(9, 5000, 8), nullptr);
        EXPECT_EQ(allocator.GetBlockCount(), 1u);
        ASSERT_NE(allocator.Allocate(2, 8, 8), nullptr);
    }
    ASSERT_TRUE(allocator.ReserveRecordAndData(24, 9000));
    EXPECT_EQ(allocator.GetBlockCount(), 2u);
    {
        // Both fit the reserved block: no further block is asked for.
        ScopedArrayAllocationFailure noBlocks;
        ASSERT_NE(allocator.Allocate(3, 24, 8), nullptr);
        ASSERT_NE(allocator.AllocateData<uint8_t>(9000), nullptr);
        EXPECT_EQ(allocator.GetBlockCount(), 2u);
    }

    CommandIterator iterator = IteratorOver(std::move(allocator));
    uint32_t id = 0;
    ASSERT_TRUE(iterator.NextCommandId(&id));
    EXPECT_EQ(id, 1u);
    iterator.NextCommand<Small>();
    ASSERT_TRUE(iterator.NextCommandId(&id));
    EXPECT_EQ(id, 2u);
    iterator.NextCommand<Small>();
    ASSERT_TRUE(iterator.NextCommandId(&id));
    EXPECT_EQ(id, 3u);
    iterator.NextCommand<Record<24, 8>>();
    iterator.NextData<uint8_t>(9000);
    EXPECT_FALSE(iterator.NextCommandId(&id));
}

TEST(CommandAllocatorTest, DebugStringsAreCopiedWithTheirNul) {
    CommandAllocator allocator;
    struct Case {
        const char* data;
        size_t length;
        const char* expected;
    };
    const Case cases[] = {
        {"marker", SIZE_MAX, "marker"},
        {"group label", 5, "group"},
        {nullptr, SIZE_MAX, ""},
        {"", 0, ""},
    };
    std::vector<const char*> copies;
    for (const Case& c : cases) {
        uint32_t length = 99;
        char* copy = allocator.CopyString(c.data, c.length, &length);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(length, std::strlen(c.expected));
        EXPECT_STREQ(copy, c.expected);
        copies.push_back(copy);
    }
    // Each copy is a data block, found where the reader expects it.
    CommandIterator iterator = IteratorOver(std::move(allocator));
    for (size_t i = 0; i < copies.size(); ++i) {
        const char* read = iterator.NextData<char>(std::strlen(cases[i].expected) + 1);
        EXPECT_EQ(read, copies[i]);
    }
    uint32_t id;
    EXPECT_FALSE(iterator.NextCommandId(&id));
}

TEST(CommandIteratorTest, WalksRepeatAndAnEmptyIteratorEndsAtOnce) {
    CommandIterator empty;
    EXPECT_TRUE(empty.IsEmpty());
    uint32_t id = 0;
    EXPECT_FALSE(empty.NextCommandId(&id));
    EXPECT_EQ(id, kEndOfBlock);

    // Three allocators, the middle one never written, and enough commands to
    // span several blocks.
    std::vector<CommandAllocator> allocators(3);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 2000; ++i) {
        CommandAllocator& allocator = allocators[i < 1000 ? 0 : 2];
        ASSERT_NE(allocator.Allocate(i, 24, 8), nullptr);
        expected.push_back(i);
    }
    CommandIterator iterator;
    iterator.AcquireCommandBlocks(std::move(allocators));
    EXPECT_FALSE(iterator.IsEmpty());
    EXPECT_EQ((WalkIds<Record<24, 8>>(&iterator)), expected);
    EXPECT_EQ((WalkIds<Record<24, 8>>(&iterator)), expected);

    iterator.MakeEmptyAsDataWasDestroyed();
    EXPECT_TRUE(iterator.IsEmpty());
    EXPECT_FALSE(iterator.NextCommandId(&id));
}

TEST(CommandIteratorTest, DataBlocksFollowTheirCommand) {
    CommandAllocator allocator;
    ASSERT_NE(allocator.Allocate(31, 24, 8), nullptr);
    uint32_t* offsets = allocator.AllocateData<uint32_t>(3);
    ASSERT_NE(offsets, nullptr);
    offsets[0] = 256;
    offsets[1] = 512;
    offsets[2] = 768;
    ASSERT_NE(allocator.Allocate(10, 16, 4), nullptr);

    CommandIterator iterator = IteratorOver(std::move(allocator));
    uint32_t id;
    ASSERT_TRUE(iterator.NextCommandId(&id));
    EXPECT_EQ(id, 31u);
    iterator.NextCommand<Record<24, 8>>();
    const uint32_t* read = iterator.NextData<uint32_t>(3);
    EXPECT_EQ(read[0], 256u);
    EXPECT_EQ(read[2], 768u);
    ASSERT_TRUE(iterator.NextCommandId(&id));
    EXPECT_EQ(id, 10u);
}

TEST(CommandAllocatorTest, MovingKeepsTheStreamAndResetsTheSource) {
    CommandAllocator first;
    ASSERT_NE(first.Allocate(1, 8, 8), nullptr);
    CommandAllocator second(std::move(first));
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_FALSE(second.IsEmpty());
    ASSERT_NE(second.Allocate(2, 8, 8), nullptr);

    CommandAllocator third;
    third = std::move(second);
    EXPECT_TRUE(second.IsEmpty());
    ASSERT_NE(third.Allocate(3, 8, 8), nullptr);

    CommandAllocator emptyTarget;
    ASSERT_NE(emptyTarget.Allocate(9, 8, 8), nullptr);
    CommandAllocator emptySource;
    emptyTarget = std::move(emptySource);
    EXPECT_TRUE(emptyTarget.IsEmpty());
    ASSERT_NE(emptyTarget.Allocate(4, 8, 8), nullptr);

    CommandIterator iterator = IteratorOver(std::move(third));
    std::vector<uint32_t> expected = {1, 2, 3};
    EXPECT_EQ((WalkIds<Record<8, 8>>(&iterator)), expected);
}

// Full-size blocks freed by one stream are reused by the next one on the
// thread: what a reused block held before must never read as commands.
TEST(CommandAllocatorTest, ReusedBlocksHoldOnlyTheNewStream) {
    using Draw = Record<16, 4>;
    auto record = [](uint32_t count, uint32_t firstId) {
        CommandAllocator allocator;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_NE(allocator.Allocate(firstId + i % 7, sizeof(Draw), alignof(Draw)), nullptr);
        }
        return IteratorOver(std::move(allocator));
    };
    // Enough commands for several 16 KiB blocks.
    CommandIterator first = record(5000, 100);
    EXPECT_EQ(WalkIds<Draw>(&first).size(), 5000u);
    first.MakeEmptyAsDataWasDestroyed();

    // Fewer commands into the reused blocks: the stream ends where they end.
    CommandIterator second = record(1500, 200);
    const std::vector<uint32_t> ids = WalkIds<Draw>(&second);
    ASSERT_EQ(ids.size(), 1500u);
    for (uint32_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], 200 + i % 7) << i;
    }
}

}  // namespace
}  // namespace velt::native
