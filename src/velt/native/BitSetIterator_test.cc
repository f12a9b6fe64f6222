// Tests of iteration over the set bits of small bit sets.
#include "velt/native/BitSetIterator.h"

#include <bitset>
#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace velt {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

template <size_t N>
std::vector<uint32_t> Collect(std::bitset<N> bits) {
    std::vector<uint32_t> indices;
    for (uint32_t i : IterateBitSet(bits)) {
        indices.push_back(i);
    }
    return indices;
}

TEST(BitSetIteratorTest, VisitsSetBitsInOrder) {
    EXPECT_THAT(Collect(std::bitset<4>(0b1010)), ElementsAre(1, 3));
    EXPECT_THAT(Collect(std::bitset<8>(0x81)), ElementsAre(0, 7));
    EXPECT_THAT(Collect(std::bitset<3>(0x7)), ElementsAre(0, 1, 2));
    EXPECT_THAT(Collect(std::bitset<7>(0x40)), ElementsAre(6));
    EXPECT_THAT(Collect(std::bitset<32>(0x80000001u)), ElementsAre(0, 31));
}

TEST(BitSetIteratorTest, EmptySetBeginsAtEnd) {
    BitSetIterator<4> range(std::bitset<4>(0));
    EXPECT_TRUE(range.begin() == range.end());
    EXPECT_THAT(Collect(std::bitset<8>(0)), IsEmpty());
}

// Stepping past the last set bit must land exactly on end(), or a range-for
// would run on past the set.
TEST(BitSetIteratorTest, LastIncrementEqualsEnd) {
    BitSetIterator<4> range(std::bitset<4>(0b1000));
    auto it = range.begin();
    EXPECT_EQ(*it, 3u);
    ++it;
    EXPECT_TRUE(it == range.end());
}

TEST(BitSetIteratorTest, MatchesBitByBitScanForEveryByte) {
    for (uint32_t value = 0; value < 256; ++value) {
        std::vector<uint32_t> expected;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (value & (1u << bit)) {
                expected.push_back(bit);
            }
        }
        EXPECT_THAT(Collect(std::bitset<8>(value)), ElementsAreArray(expected)) << value;
    }
}

TEST(BitSetIteratorTest, YieldsTheIndexType) {
    enum class Stage : uint32_t { Vertex = 0, Fragment = 1, Compute = 2 };
    std::vector<Stage> stages;
    for (Stage stage : IterateBitSet<Stage>(std::bitset<3>(0b101))) {
        stages.push_back(stage);
    }
    EXPECT_THAT(stages, ElementsAre(Stage::Vertex, Stage::Compute));
}

std::vector<uint32_t> CollectSlots(uint32_t value) {
    std::vector<uint32_t> indices;
    for (auto it = SetBitIterator8::Begin(std::bitset<8>(value)); it != SetBitIterator8::End();
         it.Advance()) {
        indices.push_back(it.GetIndex());
    }
    return indices;
}

// The slot walk must agree with a plain scan on every 8-slot set and stop
// exactly at End, or a walk over color attachments runs on past the set.
TEST(SetBitIterator8Test, VisitsEverySetSlotInOrderThenEnds) {
    EXPECT_THAT(CollectSlots(0b10100001), ElementsAre(0, 5, 7));
    EXPECT_THAT(CollectSlots(0), IsEmpty());
    EXPECT_TRUE(SetBitIterator8::Begin(std::bitset<8>(0)) == SetBitIterator8::End());
    for (uint32_t value = 0; value < 256; ++value) {
        EXPECT_THAT(CollectSlots(value), ElementsAreArray(Collect(std::bitset<8>(value)))) << value;
    }
    auto it = SetBitIterator8::Begin(std::bitset<8>(0x80));
    EXPECT_EQ(it.GetIndex(), 7u);
    it.Advance();
    EXPECT_TRUE(it == SetBitIterator8::End());
    EXPECT_EQ(it.GetIndex(), 0u);
}

}  // namespace
}  // namespace velt
