// The cache key writers, judged against Python's struct layout of the same
// values ("<I", "<Q", length-prefixed strings).
#include "velt/native/CacheKey.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velt::native {
namespace {

// Copies the sink's bytes into a vector, which gtest can compare and print on a mismatch.
std::vector<uint8_t> Bytes(const CacheKey& key) {
    return std::vector<uint8_t>(key.begin(), key.end());
}

TEST(CacheKeyTest, IntegersAreLittleEndian) {
    CacheKey key;
    key.WriteU32(0x01020304);
    // The second value starts at byte 4, not 8: the twelve expected bytes show that no alignment
    // padding is inserted.
    key.WriteU64(0x1122334455667788);
    // struct.pack("<IQ", 0x01020304, 0x1122334455667788)
    EXPECT_EQ(Bytes(key), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55,
                                                0x44, 0x33, 0x22, 0x11}));
}

// The name becomes the test's suffix, so it has to be unique and alphanumeric.
struct OptionalStringCase {
    const char* name;
    WGPUStringView view;
    std::vector<uint8_t> expected;
};

class CacheKeyOptionalStringTest : public ::testing::TestWithParam<OptionalStringCase> {};

TEST_P(CacheKeyOptionalStringTest, Layout) {
    CacheKey key;
    key.WriteOptionalString(GetParam().view);
    EXPECT_EQ(Bytes(key), GetParam().expected);
}

// The first two cases differ only in their leading byte, which is what keeps a null view apart
// from an empty string. The last one shows that an explicit length wins over the terminator.
const OptionalStringCase kOptionalStringCases[] = {
    {"NullView", {nullptr, WGPU_STRLEN}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"NullPointerWithLength", {nullptr, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Terminated", {"ab", WGPU_STRLEN}, {0, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
    {"Sized", {"abc", 1}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 'a'}},
};

INSTANTIATE_TEST_SUITE_P(,
                         CacheKeyOptionalStringTest,
                         ::testing::ValuesIn(kOptionalStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
