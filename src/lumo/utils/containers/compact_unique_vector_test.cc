#include "lumo/utils/containers/compact_unique_vector.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

using Set = CompactUniqueVector<uint32_t>;

std::vector<uint32_t> ValuesOf(const Set& set) {
    return std::vector<uint32_t>(set.begin(), set.end());
}

/// Adds 0..count-1 twice, the second pass backwards: the set must hold each value once, in the
/// order of the first pass, on both sides of the switch from the walked list to the hash set.
class CompactUniqueVectorTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CompactUniqueVectorTest, KeepsFirstInsertionOnceAcrossTheListLimit) {
    const uint32_t count = GetParam();
    Set set;
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(set.Add(i * 7)) << i;
        expected.push_back(i * 7);
    }
    for (uint32_t i = count; i-- > 0;) {
        EXPECT_FALSE(set.Add(i * 7)) << i;
        EXPECT_TRUE(set.Contains(i * 7)) << i;
        EXPECT_FALSE(set.Contains(i * 7 + 1)) << i;
    }
    EXPECT_EQ(ValuesOf(set), expected);
    EXPECT_EQ(set.Length(), count);
    EXPECT_EQ(set.IsEmpty(), count == 0);

    // A copy is a set of its own: adding to it leaves the original alone and keeps its checks.
    Set copy(set);
    EXPECT_TRUE(copy.Add(1000001));
    EXPECT_FALSE(copy.Add(1000001));
    EXPECT_FALSE(set.Contains(1000001));
    EXPECT_EQ(set.Length(), count);
    EXPECT_EQ(copy.Length(), count + 1);
    Set assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.Contains(1000001));
    EXPECT_FALSE(assigned.Add(count != 0 ? 0u : 1000001u));

    Set moved(std::move(copy));
    EXPECT_EQ(moved.Length(), count + 1);
    EXPECT_TRUE(moved.Contains(1000001));
    EXPECT_FALSE(moved.Add(1000001));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    CompactUniqueVectorTest,
    ::testing::Values(0u, 1u, Set::kLinearLimit, Set::kLinearLimit + 1, Set::kLinearLimit * 3 + 5));

}  // namespace
}  // namespace lumo
