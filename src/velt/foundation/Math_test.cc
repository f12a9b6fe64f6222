/*
 * Checks the integer helpers at the edges of their ranges and packs and unpacks a tagged pointer.
 * Inputs that break a precondition, such as Log2 of 0, are left out.
 */
#include "velt/foundation/Math.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace velt {
namespace {

TEST(MathTest, IsAligned) {
    EXPECT_TRUE(IsAligned(16u, 16u));
    EXPECT_FALSE(IsAligned(24u, 16u));
    EXPECT_TRUE(IsAligned(uint64_t(1) << 40, 256u));
    EXPECT_FALSE(IsAligned((uint64_t(1) << 40) + 4, uint64_t(8)));
    EXPECT_TRUE(IsAligned(0u, 1u));
}

TEST(MathTest, IsPowerOfTwo) {
    EXPECT_TRUE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(64));
    EXPECT_TRUE(IsPowerOfTwo(uint64_t(1) << 63));
    EXPECT_FALSE(IsPowerOfTwo(96));
    // With all bits set, n & (n - 1) clears only the lowest bit and stays non-zero.
    EXPECT_FALSE(IsPowerOfTwo(~uint64_t(0)));
}

TEST(MathTest, Log2) {
    struct Case {
        uint64_t value;
        uint32_t log2;
    };
    for (Case c : {Case{1, 0}, Case{2, 1}, Case{8, 3}, Case{9, 3}, Case{0xFFFFFFFF, 31},
                   Case{uint64_t(1) << 32, 32}, Case{~uint64_t(0), 63}}) {
        EXPECT_EQ(Log2(c.value), c.log2) << c.value;
        // Larger values would be cut by the cast, so only those that fit also go to the 32-bit
        // overload.
        if (c.value <= 0xFFFFFFFF) {
            EXPECT_EQ(Log2(uint32_t(c.value)), c.log2) << c.value;
        }
    }
}

TEST(MathTest, NextPowerOfTwo) {
    // Indexed by n: for 3, Log2(2) + 1 = 2 and the result is 1 << 2 = 4.
    const uint64_t kExpected[] = {1, 1, 2, 4, 4, 8};
    for (uint64_t n = 0; n < 6; ++n) {
        EXPECT_EQ(NextPowerOfTwo(n), kExpected[n]) << n;
    }
    EXPECT_EQ(NextPowerOfTwo((uint64_t(1) << 62) + 1), uint64_t(1) << 63);
    // The largest input allowed; Log2 of 2^63 - 1 is 62, so the shift is 63 and stays in range.
    EXPECT_EQ(NextPowerOfTwo(uint64_t(1) << 63), uint64_t(1) << 63);
}

TEST(MathTest, AlignAcceptsAnyNonZeroAlignment) {
    struct Case {
        uint64_t value;
        uint64_t alignment;
        uint64_t aligned;
    };
    // For 10 and 6 the sum is 10 + 6 - 1 = 15, and taking off 15 % 6 = 3 leaves 12.
    for (Case c : {Case{10, 4, 12}, Case{12, 4, 12}, Case{10, 6, 12}, Case{0, 256, 0},
                   Case{13, 1, 13}, Case{7, 7, 7}, Case{8, 7, 14},
                   Case{(uint64_t(1) << 40) + 1, 3, (uint64_t(1) << 40) + 2}}) {
        EXPECT_EQ(Align(c.value, c.alignment), c.aligned) << c.value << " " << c.alignment;
    }
}

TEST(MathTest, TaggedPointerRoundTrip) {
    // Alignment to 4 keeps the two low address bits clear for the tag.
    alignas(4) static int32_t object = 0;
    for (int32_t tag : {0, 1, 2, 3}) {
        intptr_t word = detail::MakeTaggedPointer(&object, tag);
        EXPECT_EQ(detail::GetResultTag(word), tag);
        EXPECT_EQ(reinterpret_cast<int32_t*>(word & ~intptr_t(3)), &object);
    }
}

}  // namespace
}  // namespace velt
