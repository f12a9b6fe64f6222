#include "lumo/utils/math/hash.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

// 64-bit FNV-1a written out independently of the code under test.
uint32_t ReferenceFnv(const void* data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++) {
        h ^= static_cast<const uint8_t*>(data)[i];
        h *= 1099511628211ull;
    }
    return static_cast<uint32_t>(h & 0xffffffffu);
}

TEST(HashTest, StringsUseTruncatedFnv1a) {
    EXPECT_EQ(Hash(std::string_view("")), 0x84222325u);
    EXPECT_EQ(Hash(std::string("")), 0x84222325u);
    // FNV-1a 64 of "a" is 0xaf63dc4c8601ec8c.
    EXPECT_EQ(Hash(std::string_view("a")), 0x8601ec8cu);
    EXPECT_EQ(Hash(std::string("foobar")), Hash(std::string_view("foobar")));
}

TEST(HashTest, ScalarsHashTheirBytes) {
    int32_t i = -123456;
    EXPECT_EQ(Hash(i), ReferenceFnv(&i, 4));
    uint64_t u = 0x0123456789abcdefull;
    EXPECT_EQ(Hash(u), ReferenceFnv(&u, 8));
    bool b = true;
    EXPECT_EQ(Hash(b), ReferenceFnv(&b, 1));
    float zero = 0.0f;
    EXPECT_EQ(Hash(-0.0f), ReferenceFnv(&zero, 4));
    EXPECT_EQ(Hash(-0.0), Hash(0.0));
}

TEST(HashTest, PointersHashTheirMixedAddress) {
    auto* p = reinterpret_cast<int*>(uintptr_t{0x123456789abcdef0ull});
    uint64_t v = 0x123456789abcdef0ull;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    EXPECT_EQ(Hash(p), static_cast<uint32_t>(v));
}

// Heap objects sit a few multiples of 16 bytes apart at addresses whose high half is rarely
// zero. Folding the high half in with OR (the old hash) set the low bits of every such pointer,
// so all of them shared a handful of buckets; the mixed hash spreads them like random values.
TEST(HashTest, NeighbouringPointersSpreadOverBuckets) {
    constexpr uint32_t kBuckets = 4096;
    for (uint64_t base :
         {uint64_t{0x7fffa0000000ull}, uint64_t{0x555555560000ull}, uint64_t{0x10000ull}}) {
        std::vector<bool> used(kBuckets);
        uint32_t distinct = 0;
        for (uint64_t i = 0; i < kBuckets; ++i) {
            auto* p = reinterpret_cast<int*>(static_cast<uintptr_t>(base + 16 * i));
            uint32_t bucket = Hash(p) & (kBuckets - 1);
            distinct += used[bucket] ? 0 : 1;
            used[bucket] = true;
        }
        // 4096 random values fill about 63% of 4096 buckets.
        EXPECT_GT(distinct, kBuckets / 2) << std::hex << base;
    }
    // Addresses that differ only in their high half hash differently.
    EXPECT_NE(Hash(reinterpret_cast<int*>(uintptr_t{0x100000000ull})),
              Hash(reinterpret_cast<int*>(uintptr_t{0x200000000ull})));
}

TEST(HashTest, SeveralValuesCombineFromTheSeed) {
    uint32_t ha = Hash(1);
    uint32_t hb = Hash(std::string_view("x"));
    uint32_t h = 102931;
    h ^= ha + ((h >> 2) ^ 0x7f4a7c16u);
    h ^= hb + ((h >> 2) ^ 0x7f4a7c16u);
    EXPECT_EQ(Hash(1, std::string_view("x")), h);
    EXPECT_EQ(HashCombine(102931, 1, std::string_view("x")), h);
    EXPECT_NE(Hash(1, 2), Hash(2, 1));
}

}  // namespace
}  // namespace lumo
