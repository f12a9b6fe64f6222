// Tests of the workgroup and push-constant byte totals: 64-bit sums saturated to 32 bits.

#include "lumo/lang/wgsl/inspector/storage_size.h"

#include "gtest/gtest.h"

namespace lumo::inspector {
namespace {

TEST(StorageSizeTest, RoundUpDoesNotWrapNearThe32BitLimit) {
    EXPECT_EQ(RoundUp(16, 0), 0u);
    EXPECT_EQ(RoundUp(16, 4), 16u);
    EXPECT_EQ(RoundUp(16, 32), 32u);
    EXPECT_EQ(RoundUp(16, 0xfffffff1u), 0x100000000u);
}

TEST(StorageSizeTest, TotalsThatFitAreExact) {
    StorageSize size;
    EXPECT_EQ(size.Saturated(), 0u);
    size.Add(4);
    size.Add(4);
    EXPECT_EQ(size.Saturated(), 8u);
    size.Add(0xffffffffu - 8);
    EXPECT_EQ(size.Saturated(), 0xffffffffu);
}

// Two variables of 2 GiB each: a 32-bit sum would wrap to 0 and pass any device limit.
TEST(StorageSizeTest, TotalsBeyond32BitsSaturate) {
    StorageSize size;
    size.Add(0x80000000u);
    size.Add(0x80000000u);
    EXPECT_EQ(size.Saturated(), 0xffffffffu);
    size.Add(16);
    EXPECT_EQ(size.Saturated(), 0xffffffffu);
}

TEST(StorageSizeTest, The64BitTotalDoesNotWrapEither) {
    StorageSize size;
    size.Add(0xffffffffffffffffu);
    size.Add(2);
    EXPECT_EQ(size.Saturated(), 0xffffffffu);
}

}  // namespace
}  // namespace lumo::inspector
