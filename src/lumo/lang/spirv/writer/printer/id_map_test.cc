// Tests of IdMap: every key keeps its id while the table grows and probes past taken slots, and
// keys never added are not found.
#include "lumo/lang/spirv/writer/printer/id_map.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::spirv::writer {
namespace {

// Keys spaced as objects of a few sizes lie (4 bytes apart, a cache line, a page), past the inline
// slots and through several rehashes: after each addition every key added so far is found with
// its own id, and the keys never added are not found, before or after; for the default inline
// room (16 slots) and a larger one (128 slots, whose first table on the heap comes after 96 keys).
template <size_t kInlineSlotsLog2>
void CheckEveryKeyKeepsItsIdAsTheMapGrows() {
    constexpr size_t kAdded = 300;
    constexpr size_t kNeverAdded = 100;
    for (size_t stride : {size_t{4}, size_t{64}, size_t{4096}}) {
        SCOPED_TRACE(stride);
        std::vector<char> objects(stride * (kAdded + kNeverAdded));
        auto key = [&](size_t i) { return &objects[i * stride]; };
        IdMap<char, kInlineSlotsLog2> map;
        for (size_t i = 0; i < kAdded; i++) {
            ASSERT_EQ(map.Get(key(i)), nullptr) << "key " << i << " found before it was added";
            map.Add(key(i), static_cast<uint32_t>(1000 + i));
            for (size_t j = 0; j <= i; j++) {
                const uint32_t* id = map.Get(key(j));
                ASSERT_NE(id, nullptr) << "key " << j << " lost after adding key " << i;
                ASSERT_EQ(*id, 1000 + j) << "key " << j << " after adding key " << i;
            }
        }
        for (size_t i = kAdded; i < kAdded + kNeverAdded; i++) {
            EXPECT_EQ(map.Get(key(i)), nullptr) << "key " << i << " was never added";
        }
        EXPECT_EQ(map.Count(), kAdded);
    }
}

TEST(SpirvIdMapTest, EveryKeyKeepsItsIdAsTheMapGrows) {
    CheckEveryKeyKeepsItsIdAsTheMapGrows<4>();
}

TEST(SpirvIdMapTest, EveryKeyKeepsItsIdAsAMapWithMoreRoomInlineGrows) {
    CheckEveryKeyKeepsItsIdAsTheMapGrows<7>();
}

// GetOrAdd makes an id only for a key without one, an id of 0 included; Reserve keeps what is
// there and Clear leaves an empty map that takes keys again.
TEST(SpirvIdMapTest, GetOrAddMakesOnceAndReserveAndClearKeepTheMapUsable) {
    std::vector<int> objects(40);
    IdMap<int> map;
    uint32_t made = 0;
    auto make = [&] { return made++; };
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < objects.size(); i++) {
            EXPECT_EQ(map.GetOrAdd(&objects[i], make), i);
        }
    }
    EXPECT_EQ(made, objects.size());

    map.Reserve(1000);
    for (size_t i = 0; i < objects.size(); i++) {
        const uint32_t* id = map.Get(&objects[i]);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(*id, i);
    }

    map.Clear();
    EXPECT_EQ(map.Count(), 0u);
    for (const int& object : objects) {
        EXPECT_EQ(map.Get(&object), nullptr);
    }
    map.Add(&objects[7], 7);
    ASSERT_NE(map.Get(&objects[7]), nullptr);
    EXPECT_EQ(*map.Get(&objects[7]), 7u);
    EXPECT_EQ(map.Get(&objects[8]), nullptr);
}

}  // namespace
}  // namespace lumo::spirv::writer
