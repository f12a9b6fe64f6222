#include "velt/native/RingBufferAllocator.h"

#include <gtest/gtest.h>

namespace velt::native {
namespace {

constexpr uint64_t kNoSpace = RingBufferAllocator::kNoSpace;

ExecutionSerial RingSerial(uint64_t value) {
    return ExecutionSerial(value);
}

TEST(RingBufferAllocatorTest, SerialGroups) {
    RingBufferAllocator ring(64);
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.GetSize(), 64u);
    // Two allocations under serial 1 share a group; serial 2 starts one.
    EXPECT_EQ(ring.Allocate(8, RingSerial(1), 4), 0u);
    EXPECT_EQ(ring.Allocate(8, RingSerial(1), 4), 8u);
    EXPECT_EQ(ring.Allocate(8, RingSerial(2), 4), 16u);
    EXPECT_EQ(ring.GetUsedSize(), 24u);
    // A smaller serial than the last group's joins the last group.
    EXPECT_EQ(ring.Allocate(8, RingSerial(1), 4), 24u);

    ring.Deallocate(RingSerial(1));
    EXPECT_EQ(ring.GetUsedSize(), 16u);
    EXPECT_FALSE(ring.Empty());
    ring.Deallocate(RingSerial(2));
    EXPECT_EQ(ring.GetUsedSize(), 0u);
    EXPECT_TRUE(ring.Empty());
}

TEST(RingBufferAllocatorTest, AlignmentPaddingCountsAsUsed) {
    RingBufferAllocator ring(64);
    EXPECT_EQ(ring.Allocate(3, RingSerial(1), 1), 0u);
    EXPECT_EQ(ring.Allocate(4, RingSerial(1), 16), 16u);
    EXPECT_EQ(ring.GetUsedSize(), 3u + 13u + 4u);
    ring.Deallocate(RingSerial(1));
    EXPECT_EQ(ring.GetUsedSize(), 0u);
}

TEST(RingBufferAllocatorTest, WrapSkipsTheTail) {
    RingBufferAllocator ring(64);
    EXPECT_EQ(ring.Allocate(40, RingSerial(1), 4), 0u);
    EXPECT_EQ(ring.Allocate(16, RingSerial(2), 4), 40u);
    ring.Deallocate(RingSerial(1));  // head 40, tail 56
    EXPECT_EQ(ring.GetUsedSize(), 16u);

    // 16 bytes do not fit behind the tail (8 left): the allocation wraps to 0
    // and the skipped 8 bytes count as used.
    EXPECT_EQ(ring.Allocate(16, RingSerial(3), 4), 0u);
    EXPECT_EQ(ring.GetUsedSize(), 16u + 8u + 16u);
    // Wrapped: the free space is between the tail (16) and the head (40).
    EXPECT_EQ(ring.Allocate(24, RingSerial(3), 4), 16u);
    EXPECT_EQ(ring.Allocate(4, RingSerial(3), 4), kNoSpace);

    ring.Deallocate(RingSerial(3));
    EXPECT_EQ(ring.GetUsedSize(), 0u);
    EXPECT_TRUE(ring.Empty());
}

TEST(RingBufferAllocatorTest, NoSpace) {
    RingBufferAllocator ring(64);
    EXPECT_EQ(ring.Allocate(65, RingSerial(1), 4), kNoSpace);
    EXPECT_EQ(ring.Allocate(64, RingSerial(1), 4), 0u);
    // Used size equal to the ring size refuses everything.
    EXPECT_EQ(ring.GetUsedSize(), 64u);
    EXPECT_EQ(ring.Allocate(0, RingSerial(1), 4), kNoSpace);
    EXPECT_EQ(ring.Allocate(1, RingSerial(1), 4), kNoSpace);
    ring.Deallocate(RingSerial(1));

    // The offsets are not reset when the ring empties: with head and tail at
    // 48, a request larger than what lies behind the tail and before the
    // head is refused although nothing is in use.
    RingBufferAllocator offsetRing(64);
    EXPECT_EQ(offsetRing.Allocate(48, RingSerial(1), 4), 0u);
    offsetRing.Deallocate(RingSerial(1));
    EXPECT_TRUE(offsetRing.Empty());
    EXPECT_EQ(offsetRing.Allocate(56, RingSerial(2), 4), kNoSpace);
    EXPECT_EQ(offsetRing.Allocate(48, RingSerial(2), 4), 0u);
}

TEST(RingBufferAllocatorTest, DeallocateLeavesLaterSerials) {
    RingBufferAllocator ring(64);
    ring.Allocate(8, RingSerial(5), 4);
    ring.Allocate(8, RingSerial(7), 4);
    ring.Deallocate(RingSerial(4));
    EXPECT_EQ(ring.GetUsedSize(), 16u);
    ring.Deallocate(RingSerial(6));
    EXPECT_EQ(ring.GetUsedSize(), 8u);
    ring.Deallocate(RingSerial(100));
    EXPECT_TRUE(ring.Empty());
}

}  // namespace
}  // namespace velt::native
