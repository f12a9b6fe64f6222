#include "lumo/utils/math/hash.h"

#include <cstdint>
#include <string>
#include <string_view>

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

TEST(HashTest, PointersHashTheirShiftedAddress) {
    auto* p = reinterpret_cast<int*>(uintptr_t{0x123456789abcdef0ull});
    uint64_t v = 0x123456789abcdef0ull;
    EXPECT_EQ(Hash(p), static_cast<uint32_t>((v >> 32) | (v >> 4)));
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
