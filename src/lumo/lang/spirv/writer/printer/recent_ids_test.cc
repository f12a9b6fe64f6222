// Tests of RecentIds: a key is found with the id it was given, and never with the id of another
// key of its slot; a slot keeps only its last key.
#include "lumo/lang/spirv/writer/printer/recent_ids.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::spirv::writer {
namespace {

using Ids = RecentIds<char, 64>;

// Keys spaced as objects of a few sizes lie, many more than the slots: each key is set and then
// found with its own id; every key set earlier is either found with its own id or missed, and it
// is missed exactly when a later key took its slot.
TEST(SpirvRecentIdsTest, AKeyIsFoundWithItsOwnIdUntilItsSlotIsRetaken) {
    constexpr size_t kKeys = 500;
    for (size_t stride : {size_t{1}, size_t{16}, size_t{48}, size_t{1024}}) {
        SCOPED_TRACE(stride);
        std::vector<char> objects(stride * kKeys);
        auto key = [&](size_t i) { return &objects[i * stride]; };
        Ids ids;
        std::vector<size_t> last_in_slot(64, kKeys);
        for (size_t i = 0; i < kKeys; i++) {
            const size_t slot = Ids::SlotOf(key(i));
            ASSERT_LT(slot, 64u);
            EXPECT_EQ(ids.Get(key(i), slot), 0u) << "key " << i << " found before it was set";
            ids.Set(key(i), slot, static_cast<uint32_t>(1000 + i));
            last_in_slot[slot] = i;
            for (size_t j = 0; j <= i; j++) {
                const size_t slot_j = Ids::SlotOf(key(j));
                const uint32_t expected = last_in_slot[slot_j] == j ? 1000 + j : 0;
                ASSERT_EQ(ids.Get(key(j), slot_j), expected) << "key " << j << " after key " << i;
            }
        }
    }
}

// Keys a page apart share the low address bits, which the slot must not rest on alone: a run of
// them spreads over many slots, or each would evict the last.
TEST(SpirvRecentIdsTest, KeysAPageApartSpreadOverTheSlots) {
    std::vector<char> objects(4096 * 32);
    std::vector<bool> used(64);
    size_t distinct = 0;
    for (size_t i = 0; i < 32; i++) {
        const size_t slot = Ids::SlotOf(&objects[i * 4096]);
        if (!used[slot]) {
            used[slot] = true;
            distinct++;
        }
    }
    EXPECT_GE(distinct, 16u);
}

// GetOr() asks behind the table only on a miss, with the key's own slot, and returns that answer;
// once the id is set there, the next GetOr() finds it without asking.
TEST(SpirvRecentIdsTest, GetOrAsksBehindTheTableOnlyOnAMiss) {
    std::vector<char> objects(2);
    Ids ids;
    size_t asked = 0;
    size_t asked_slot = 64;
    auto missed = [&](size_t slot) {
        asked++;
        asked_slot = slot;
        return uint32_t{7};
    };
    EXPECT_EQ(ids.GetOr(&objects[0], missed), 7u);
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(asked_slot, Ids::SlotOf(&objects[0]));
    ids.Set(&objects[0], asked_slot, 9);
    EXPECT_EQ(ids.GetOr(&objects[0], missed), 9u);
    EXPECT_EQ(asked, 1u) << "asked again after the id was kept";
}

}  // namespace
}  // namespace lumo::spirv::writer
