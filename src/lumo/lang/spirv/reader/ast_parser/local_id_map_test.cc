// Tests of LocalIdMap: the same answers as an ordinary map whichever side of its table's range an
// id falls on.

#include "lumo/lang/spirv/reader/ast_parser/local_id_map.h"

#include <cstdint>
#include <map>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Checks LocalIdMap by running the same operations on it and on a std::map and comparing the two
// after each step. Every range in the table gets its own pair of maps, and ProbeIds supplies ids
// inside the range, outside it and at its edges, so both the table and the hash map behind it are
// exercised. The steps build on one another: new, emplaced, set, erased and emplaced again.
struct RangeCase {
    const char* name;
    LocalIdRange range;
};

// The range {10, 5} covers ids 10 to 14. The last one covers 0xFFFFFFF0 to 0xFFFFFFFF, so its
// first plus count is 2^32 and does not fit in 32 bits.
constexpr RangeCase kRanges[] = {
    {"middle", {10, 5}},
    {"empty", {0, 0}},
    {"from zero", {0, 3}},
    {"one id", {7, 1}},
    {"up to the largest id", {0xFFFFFFF0u, 16}},
};

/// The ids around the range's ends and the extremes.
std::vector<uint32_t> ProbeIds(LocalIdRange range) {
    std::vector<uint32_t> ids = {0, 1, 6, 7, 8, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (int64_t delta = -2; delta <= 2; ++delta) {
        // The sums are 64-bit so that ids beyond either extreme can be dropped instead of
        // wrapping: for {0, 3} the low values -2 and -1 go.
        const int64_t low = int64_t{range.first} + delta;
        const int64_t high = int64_t{range.first} + int64_t{range.count} + delta;
        for (int64_t id : {low, high}) {
            if (id >= 0 && id <= int64_t{0xFFFFFFFFu}) {
                ids.push_back(static_cast<uint32_t>(id));
            }
        }
    }
    // Ids may repeat, as 7 does for {7, 1}, so the first Emplace round also meets ids that already
    // have a value.
    return ids;
}

TEST(LocalIdMapTest, AnswersAsAMapOnEitherSideOfTheRange) {
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.name);
        LocalIdMap<int> map(c.range);
        std::map<uint32_t, int> expected;
        const std::vector<uint32_t> ids = ProbeIds(c.range);
        auto check_all = [&](const char* step) {
            SCOPED_TRACE(step);
            for (uint32_t id : ids) {
                const int* found = map.Find(id);
                auto it = expected.find(id);
                if (it == expected.end()) {
                    EXPECT_EQ(found, nullptr) << "id " << id;
                } else {
                    // A fatal failure leaves only this lambda, which is enough to avoid reading
                    // through null.
                    ASSERT_NE(found, nullptr) << "id " << id;
                    EXPECT_EQ(*found, it->second) << "id " << id;
                }
            }
        };
        check_all("new");
        int value = 1;
        for (uint32_t id : ids) {
            EXPECT_EQ(map.Emplace(id, value), expected.emplace(id, value).second) << "id " << id;
            ++value;
        }
        check_all("emplaced");
        // A second Emplace keeps the first value; Set replaces it.
        for (uint32_t id : ids) {
            EXPECT_FALSE(map.Emplace(id, -1)) << "id " << id;
        }
        check_all("emplaced again");
        for (size_t i = 0; i < ids.size(); i += 2) {
            map.Set(ids[i], 1000 + static_cast<int>(i));
            expected[ids[i]] = 1000 + static_cast<int>(i);
        }
        check_all("set");
        // Erasing every third id leaves the others, and an erased id takes a new value.
        for (size_t i = 0; i < ids.size(); i += 3) {
            map.Erase(ids[i]);
            expected.erase(ids[i]);
        }
        check_all("erased");
        for (size_t i = 0; i < ids.size(); i += 3) {
            EXPECT_EQ(map.Emplace(ids[i], 2000), expected.emplace(ids[i], 2000).second);
        }
        check_all("emplaced after erasing");
        const LocalIdMap<int>& const_map = map;
        for (uint32_t id : ids) {
            // Equal pointers show that the const lookup reaches the same stored value, not a copy.
            EXPECT_EQ(const_map.Find(id), map.Find(id));
        }
    }
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
