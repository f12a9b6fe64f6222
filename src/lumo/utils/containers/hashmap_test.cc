#include "lumo/utils/containers/hashmap.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo {
namespace {

// Keys whose hash is chosen by the test, to place them in known slots.
struct Key {
    int id;
    lumo::HashCode hash;
    bool operator==(const Key& o) const { return id == o.id; }
    lumo::HashCode HashCode() const { return hash; }
};

TEST(HashsetTest, PoolsDoubleCapacityOnTheProbeAfterTheLastFreeEntry) {
    int objects[40];
    Hashset<int*, 8> set;
    EXPECT_EQ(set.Capacity(), 8u);
    EXPECT_EQ(set.SlotCount(), 6u);
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(set.Add(&objects[i]).added);
    }
    EXPECT_EQ(set.Capacity(), 8u);
    // Even a probe that finds its key adds the pool first.
    EXPECT_FALSE(set.Add(&objects[0]).added);
    EXPECT_EQ(set.Capacity(), 16u);
    EXPECT_EQ(set.SlotCount(), 12u);
    for (int i = 8; i < 16; i++) {
        set.Add(&objects[i]);
    }
    EXPECT_EQ(set.Capacity(), 16u);
    set.Add(&objects[16]);
    EXPECT_EQ(set.Capacity(), 32u);
    EXPECT_EQ(set.SlotCount(), 24u);
    EXPECT_EQ(set.Count(), 17u);
    for (int i = 0; i < 17; i++) {
        EXPECT_TRUE(set.Contains(&objects[i]));
    }
    EXPECT_FALSE(set.Contains(&objects[17]));
}

TEST(HashmapTest, EntriesKeepTheirAddressesAcrossGrowth) {
    Hashmap<int, std::string, 8> map;
    std::vector<const std::string*> addresses;
    for (int i = 0; i < 100; i++) {
        addresses.push_back(&map.Add(i, std::to_string(i)).entry->value);
    }
    for (int i = 0; i < 100; i++) {
        const std::string* value = map.Get(i);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value, addresses[static_cast<size_t>(i)]);
        EXPECT_EQ(*value, std::to_string(i));
    }
    EXPECT_EQ(map.Capacity(), 128u);
}

TEST(HashmapTest, KeysInOneSlotAreAllFoundAndTheLaterIsFirst) {
    Hashmap<Key, int, 8> map;
    // 6 slots: hashes 1 and 7 share slot 1.
    map.Add(Key{10, 1}, 100);
    map.Add(Key{20, 7}, 200);
    EXPECT_EQ(*map.Get(Key{10, 1}), 100);
    EXPECT_EQ(*map.Get(Key{20, 7}), 200);
    std::vector<int> order;
    for (const auto& entry : map) {
        order.push_back(entry.key.id);
    }
    EXPECT_EQ(order, (std::vector<int>{20, 10}));
}

TEST(HashmapTest, IterationVisitsSlotsInIndexOrder) {
    Hashmap<Key, int, 8> map;
    map.Add(Key{3, 5}, 0);
    map.Add(Key{1, 0}, 0);
    map.Add(Key{2, 2}, 0);
    std::vector<int> order;
    for (const auto& entry : map) {
        order.push_back(entry.key.id);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(HashmapTest, ClearKeepsCapacityAndReusesEntries) {
    Hashmap<std::string, std::string, 8> map;
    for (int i = 0; i < 12; i++) {
        map.Add(std::to_string(i), std::string(40, 'x'));  // heap strings: leaks would show
    }
    EXPECT_EQ(map.Capacity(), 16u);
    map.Clear();
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.Capacity(), 16u);
    for (int i = 0; i < 16; i++) {
        map.Add(std::to_string(i + 100), std::string(40, 'y'));
    }
    EXPECT_EQ(map.Capacity(), 16u);  // no pool until the capacity is used up
    map.Add("one more", "z");
    EXPECT_EQ(map.Capacity(), 32u);
}

// Inline entries are handed out lazily, removed ones from the free list first: interleaving the
// two must fill the whole inline capacity before the first pool, never handing one entry out twice.
TEST(HashmapTest, RemovedAndNeverUsedInlineEntriesAreEachUsedOnce) {
    Hashmap<int, std::string, 8> map;
    for (int i = 0; i < 3; i++) {
        map.Add(i, std::to_string(i));
    }
    EXPECT_TRUE(map.Remove(1));
    EXPECT_TRUE(map.Remove(0));
    for (int i = 10; i < 17; i++) {
        map.Add(i, std::to_string(i));
    }
    EXPECT_EQ(map.Count(), 8u);
    EXPECT_EQ(map.Capacity(), 8u);  // two reused entries and every inline one: no pool yet
    std::vector<const std::string*> addresses;
    for (auto& entry : map) {
        addresses.push_back(&entry.value);
        EXPECT_EQ(entry.value, std::to_string(entry.key));
    }
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
    // A copy takes its entries the same way; it, the original and a growth past it stay whole.
    Hashmap<int, std::string, 8> copy(map);
    map.Add(99, "99");
    EXPECT_EQ(map.Capacity(), 16u);
    for (int key : {2, 10, 11, 12, 13, 14, 15, 16}) {
        EXPECT_EQ(*copy.Get(key), std::to_string(key));
        EXPECT_EQ(*map.Get(key), std::to_string(key));
    }
    EXPECT_EQ(copy.Count(), 8u);
    EXPECT_FALSE(copy.Contains(99));
}

// Reserve makes the whole capacity at once: the entries already in place stay where they are
// (some inline, removed ones on the free list, the deferred pool not yet made), no insertion up
// to the reserved count grows the map, and every entry is handed out once.
template <size_t INLINE>
void CheckReserve() {
    SCOPED_TRACE(INLINE);
    Hashmap<int, std::string, 8, Hasher<int>, EqualTo<int>, INLINE> map;
    map.Add(1, "1");
    map.Add(2, "2");
    map.Add(3, "3");
    EXPECT_TRUE(map.Remove(2));
    const std::string* one = map.Get(1);
    const std::string* three = map.Get(3);
    map.Reserve(6);  // within the first N: nothing changes
    EXPECT_EQ(map.Capacity(), 8u);
    map.Reserve(100);
    EXPECT_EQ(map.Capacity(), 128u);  // doubled as growth would, until it holds 100
    EXPECT_EQ(map.SlotCount(), 96u);
    EXPECT_EQ(map.Get(1), one);
    EXPECT_EQ(map.Get(3), three);
    std::vector<const std::string*> addresses{one, three};
    for (int i = 10; i < 136; i++) {
        addresses.push_back(&map.Add(i, std::to_string(i)).entry->value);
    }
    EXPECT_EQ(map.Count(), 128u);
    EXPECT_EQ(map.Capacity(), 128u);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
    for (int i = 10; i < 136; i++) {
        EXPECT_EQ(*map.Get(i), std::to_string(i));
    }
    map.Add(1000, "1000");  // past the reserved capacity the map grows as before
    EXPECT_EQ(map.Capacity(), 256u);
    EXPECT_EQ(*map.Get(1), "1");
    EXPECT_FALSE(map.Contains(2));
}

TEST(HashmapTest, ReserveMakesTheCapacityAtOnceAndMovesNoEntry) {
    CheckReserve<8>();
    CheckReserve<4>();  // one inline entry never handed out, the deferred pool not made
    CheckReserve<2>();
    CheckReserve<1>();
}

TEST(HashmapTest, AddNeverReplacesButReplaceDoes) {
    Hashmap<std::string, int, 8> map;
    EXPECT_TRUE(map.Add("a", 1));
    auto again = map.Add("a", 2);
    EXPECT_FALSE(again);
    EXPECT_EQ(again.entry->value, 1);
    map.Replace("a", 3);
    EXPECT_EQ(*map.Get("a"), 3);
    EXPECT_EQ(map.Get(std::string_view("b")), nullptr);
}

TEST(HashmapTest, GetOrAddCreatesOnlyWhenAbsent) {
    Hashmap<int, std::string, 8> map;
    int created = 0;
    auto make = [&] {
        created++;
        return std::string("made");
    };
    EXPECT_EQ(map.GetOrAdd(1, make), "made");
    map.GetOrAdd(1, make) = "changed";
    EXPECT_EQ(map.GetOrAdd(1, make), "changed");
    EXPECT_EQ(created, 1);
    EXPECT_EQ(map.GetOrAddZero(2), "");
}

TEST(HashmapTest, RemoveUnlinksAndFreesTheEntry) {
    Hashmap<Key, std::string, 8> map;
    map.Add(Key{1, 3}, "one");
    map.Add(Key{2, 9}, "two");  // same slot as key 1
    EXPECT_TRUE(map.Remove(Key{1, 3}));
    EXPECT_FALSE(map.Remove(Key{1, 3}));
    EXPECT_EQ(map.Count(), 1u);
    EXPECT_EQ(*map.Get(Key{2, 9}), "two");
    EXPECT_FALSE(map.Contains(Key{1, 3}));
}

TEST(HashmapTest, CopyAndMoveKeepEveryEntry) {
    Hashmap<std::string, int, 8> map;
    for (int i = 0; i < 20; i++) {
        map.Add("key" + std::to_string(i), i);
    }
    Hashmap<std::string, int, 8> copy(map);
    EXPECT_EQ(copy.Count(), 20u);
    EXPECT_EQ(copy.Capacity(), map.Capacity());
    Hashmap<std::string, int, 8> moved(std::move(map));
    EXPECT_EQ(map.Count(), 0u);  // NOLINT(bugprone-use-after-move)
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(*copy.Get("key" + std::to_string(i)), i);
        EXPECT_EQ(*moved.Get("key" + std::to_string(i)), i);
    }
    Hashmap<std::string, int, 8> assigned;
    assigned.Add("old", 1);
    assigned = copy;
    EXPECT_EQ(assigned.Count(), 20u);
    EXPECT_FALSE(assigned.Contains("old"));
}

// Every entry's key and value in iteration order.
template <typename MAP>
std::vector<std::pair<int, std::string>> UseOrderListing(const MAP& map) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& entry : map) {
        out.emplace_back(entry.key.id, entry.value);
    }
    return out;
}

// A move hands over the pools without copying an entry: pooled entries keep their addresses,
// inline ones move into the new map, and the new map iterates as a copy of the old one does. The
// old map is left empty and usable. Sizes from empty through all-inline to many pools, with chains
// of several keys per slot.
TEST(HashmapTest, MoveKeepsPooledEntriesInPlaceAndIteratesAsACopy) {
    for (int size : {0, 3, 8, 9, 20, 100}) {
        SCOPED_TRACE("size " + std::to_string(size));
        using Map = Hashmap<Key, std::string, 8, Hasher<Key>, EqualTo<Key>, 2>;
        Map map;
        for (int i = 0; i < size; i++) {
            map.Add(Key{i, static_cast<lumo::HashCode>(i % 5)}, "value " + std::to_string(i));
        }
        // A removal leaves a freed entry (inline or pooled) for the moved map to reuse.
        if (size > 0) {
            map.Remove(Key{0, 0});
        }
        const Map copy(map);
        std::map<int, const std::string*> pooled;
        const auto* object_begin = reinterpret_cast<const unsigned char*>(&map);
        for (const auto& entry : map) {
            const auto* at = reinterpret_cast<const unsigned char*>(&entry.value);
            if (at < object_begin || at >= object_begin + sizeof(Map)) {
                pooled[entry.key.id] = &entry.value;
            }
        }

        Map moved(std::move(map));
        EXPECT_EQ(UseOrderListing(moved), UseOrderListing(copy));
        EXPECT_EQ(moved.Capacity(), copy.Capacity());
        EXPECT_EQ(moved.SlotCount(), copy.SlotCount());
        for (const auto& [id, address] : pooled) {
            EXPECT_EQ(moved.Get(Key{id, static_cast<lumo::HashCode>(id % 5)}), address);
        }
        // The moved map goes on growing as the copy does.
        for (int i = size; i < size + 30; i++) {
            Key key{i, static_cast<lumo::HashCode>(i % 5)};
            moved.Add(key, "later " + std::to_string(i));
        }
        EXPECT_EQ(moved.Count(), copy.Count() + 30);

        EXPECT_EQ(map.Count(), 0u);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(map.Capacity(), 8u);
        EXPECT_EQ(UseOrderListing(map), UseOrderListing(Map{}));
        for (int i = 0; i < 20; i++) {
            map.Add(Key{i, static_cast<lumo::HashCode>(i % 5)}, "again");
        }
        EXPECT_EQ(map.Count(), 20u);

        // Assignment frees what the target held before taking the source's entries.
        Map assigned;
        for (int i = 0; i < 40; i++) {
            assigned.Add(Key{1000 + i, 1}, "replaced");
        }
        assigned = std::move(moved);
        EXPECT_EQ(assigned.Count(), copy.Count() + 30);
        EXPECT_FALSE(assigned.Contains(Key{1000, 1}));
        EXPECT_EQ(moved.Count(), 0u);  // NOLINT(bugprone-use-after-move)
    }
}

template <size_t INLINE>
using FewInlineMap = Hashmap<Key, std::string, 8, Hasher<Key>, EqualTo<Key>, INLINE>;

// Runs one pseudo-random sequence of additions, removals, copies, moves and clears on a map with
// INLINE of its first eight entries inline and on the all-inline map, and expects after every step
// the same iteration order (what the IR's use sets hand to passes and writers), capacity and slot
// count, and every entry still at the address it was added at.
template <size_t INLINE>
void ExpectSameBehaviourAsAllInline() {
    Hashmap<Key, std::string, 8> reference;
    FewInlineMap<INLINE> map;
    std::map<int, const std::string*> addresses;
    uint32_t seed = 2463534242u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int step = 0; step < 2000; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint32_t r = next();
        // Few distinct hashes: chains of several keys in every slot count.
        int id = static_cast<int>(r % 48);
        Key key{id, static_cast<lumo::HashCode>(id % 13)};
        // Additions outweigh removals in the first half (growth to 64 entries), removals in the
        // second (down to empty and up again).
        uint32_t choice = (r >> 8) % 16;
        bool growing = step < 1000;
        if (choice < (growing ? 10u : 6u)) {
            std::string value = "value of key " + std::to_string(id) + " (longer than inline)";
            auto added = map.Add(key, value);
            EXPECT_EQ(added.added, reference.Add(key, value).added);
            if (added.added) {
                addresses[id] = &added.entry->value;
            }
        } else if (choice < 15) {
            EXPECT_EQ(map.Remove(key), reference.Remove(key));
            addresses.erase(id);
        } else if (step % 7 == 0) {
            // A copy, a move of the copy and an assignment list as the reference's copy does.
            FewInlineMap<INLINE> copy(map);
            Hashmap<Key, std::string, 8> reference_copy(reference);
            EXPECT_EQ(UseOrderListing(copy), UseOrderListing(reference_copy));
            FewInlineMap<INLINE> moved(std::move(copy));
            Hashmap<Key, std::string, 8> reference_moved(std::move(reference_copy));
            EXPECT_EQ(UseOrderListing(moved), UseOrderListing(reference_moved));
            FewInlineMap<INLINE> assigned;
            assigned.Add(Key{99, 99}, "replaced by the assignment");
            assigned = moved;
            Hashmap<Key, std::string, 8> reference_assigned;
            reference_assigned.Add(Key{99, 99}, "replaced by the assignment");
            reference_assigned = reference_moved;
            EXPECT_EQ(UseOrderListing(assigned), UseOrderListing(reference_assigned));
        } else if (step == 1000 || step == 1500) {
            map.Clear();
            reference.Clear();
            addresses.clear();
        }
        ASSERT_EQ(UseOrderListing(map), UseOrderListing(reference));
        ASSERT_EQ(map.Capacity(), reference.Capacity());
        ASSERT_EQ(map.SlotCount(), reference.SlotCount());
        for (const auto& [key_id, address] : addresses) {
            ASSERT_EQ(map.Get(Key{key_id, static_cast<lumo::HashCode>(key_id % 13)}), address);
        }
    }
    EXPECT_GE(reference.Capacity(), 64u);
}

TEST(HashmapTest, FewerInlineEntriesKeepTheOrderAndCapacityOfAllInline) {
    ExpectSameBehaviourAsAllInline<1>();
    ExpectSameBehaviourAsAllInline<2>();
    ExpectSameBehaviourAsAllInline<7>();
}

TEST(HashmapTest, FloatKeysOfEitherZeroSignAreOneKey) {
    Hashset<double, 8> set;
    set.Add(0.0);
    EXPECT_TRUE(set.Contains(-0.0));
    EXPECT_FALSE(set.Add(-0.0));
}

}  // namespace
}  // namespace lumo
