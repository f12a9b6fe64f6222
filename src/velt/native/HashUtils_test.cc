// Golden values of HashCombine (checked against an independent FNV-1a in
// python3) and the float form's treatment of zeros and NaNs.
#include "velt/native/HashUtils.h"

#include <cstdint>
#include <cstring>

#include "gtest/gtest.h"

namespace velt {
namespace {

TEST(HashCombineTest, Goldens) {
    uint64_t seed = 0;
    HashCombine(&seed, uint64_t{0});
    EXPECT_EQ(seed, 0x46ff71eba764b5dbull);

    seed = 0;
    HashCombine(&seed, uint32_t{1});
    EXPECT_EQ(seed, 0x4b624430c6e2d37aull);
    HashCombine(&seed, uint32_t{2});
    EXPECT_EQ(seed, 0x5dd9a1b775134ff1ull);

    // Folding several values at once is folding them one after the other.
    uint64_t variadic = 0;
    HashCombine(&variadic, uint32_t{1}, uint32_t{2});
    EXPECT_EQ(variadic, 0x5dd9a1b775134ff1ull);

    // Chained: the 4-byte 1 folded into the seed the 8-byte 0 left.
    seed = 0;
    HashCombine(&seed, uint64_t{0});
    HashCombine(&seed, uint32_t{1});
    EXPECT_EQ(seed, 0x5a01ea7e2e8dc26bull);
}

TEST(HashCombineTest, SizeOfTheValueMatters) {
    // The same number hashed as 1, 4 and 8 bytes gives three hashes.
    uint64_t a = 0, b = 0, c = 0;
    HashCombine(&a, uint8_t{0});
    HashCombine(&b, uint32_t{0});
    HashCombine(&c, uint64_t{0});
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    // seed 0: FNV-1a of four zero bytes plus the constant.
    EXPECT_EQ(b, 0x4d25767f9dce13f5ull + 0x9e3779b97f4a7c16ull);
}

TEST(HashCombineFloatTest, ZerosHashEqualNaNsByBits) {
    uint64_t positive = 0, negative = 0;
    native::HashCombineFloat(&positive, 0.0f);
    native::HashCombineFloat(&negative, -0.0f);
    EXPECT_EQ(positive, negative);
    uint64_t zeroBits = 0;
    HashCombine(&zeroBits, uint32_t{0});
    EXPECT_EQ(positive, zeroBits);

    auto fromBits = [](uint32_t bits) {
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    };
    uint64_t nan1 = 0, nan2 = 0;
    native::HashCombineFloat(&nan1, fromBits(0x7FC00000u));
    native::HashCombineFloat(&nan2, fromBits(0xFFC00000u));
    EXPECT_NE(nan1, nan2);
}

}  // namespace
}  // namespace velt
