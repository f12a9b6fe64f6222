/*
 * Checks the code point properties, the range table search, the UTF-8 decoder and the ASCII test
 * against fixed expectations. The XID properties are compared first with a large included sample
 * table, then with a few chosen code points. The decoder runs one parameterized test over named
 * byte sequences, where a rejected input is expected to give code point 0 with length 0.
 */
#include "lumo/utils/unicode/unicode.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

// Table rows are aggregate-initialized, so the order of these fields has to match the order of
// values in xid_samples.inc.
struct XIDSample {
    uint32_t code_point;
    bool start;
    bool cont;
};

const XIDSample kXIDSamples[] = {
#include "lumo/utils/unicode/xid_samples.inc"
};

TEST(CodePointTest, XIDPropertiesMatchPythonsCharacterDatabase) {
    size_t mismatches = 0;
    for (const XIDSample& s : kXIDSamples) {
        CodePoint c{s.code_point};
        if (c.IsXIDStart() != s.start || c.IsXIDContinue() != s.cont) {
            ADD_FAILURE() << "U+" << std::hex << s.code_point;
            // The failure is non-fatal, so later samples are still compared; the loop stops at the
            // eleventh mismatch to keep the log short.
            if (++mismatches > 10) {
                break;
            }
        }
    }
    // Without a minimum size, an empty or truncated table would let the loop above pass having
    // compared little.
    EXPECT_GT(std::size(kXIDSamples), 10000u);
}

TEST(CodePointTest, SpecificCodePoints) {
    EXPECT_TRUE(CodePoint{0xAA}.IsXIDStart());
    EXPECT_FALSE(CodePoint{0xB7}.IsXIDStart());
    EXPECT_TRUE(CodePoint{0xB7}.IsXIDContinue());
    EXPECT_TRUE(CodePoint{0x10570}.IsXIDStart());  // new in Unicode 14.0
    EXPECT_FALSE(CodePoint{'_'}.IsXIDStart());
    EXPECT_TRUE(CodePoint{'_'}.IsXIDContinue());
    EXPECT_FALSE(CodePoint{'7'}.IsXIDStart());
    EXPECT_TRUE(CodePoint{'7'}.IsXIDContinue());
    EXPECT_FALSE(CodePoint{'$'}.IsXIDContinue());
}

TEST(CodePointTest, RangeTableLookup) {
    // Includes a one-point range and gaps, so that both inclusive ends and their outer neighbours
    // are probed: 20 is in and 21 out, 29 is out and 30 in.
    const CodePointRange table[] = {{10, 20}, {30, 30}, {40, 50}};
    for (uint32_t c : {10u, 15u, 20u, 30u, 40u, 50u}) {
        EXPECT_TRUE(CodePointRangeTableContains(table, 3, CodePoint{c})) << c;
    }
    for (uint32_t c : {0u, 9u, 21u, 29u, 31u, 39u, 51u, 1000u}) {
        EXPECT_FALSE(CodePointRangeTableContains(table, 3, CodePoint{c})) << c;
    }
    // 10 is in the first range, so a false result here shows that the count limits the search.
    EXPECT_FALSE(CodePointRangeTableContains(table, 0, CodePoint{10}));
}

struct DecodeCase {
    const char* name;
    // A std::string keeps embedded zero bytes; the "Nul" case gives its length because a plain
    // literal would end at the zero.
    std::string bytes;
    uint32_t code_point;
    // Tells a decoded U+0000 (length 1) from a rejected sequence (length 0), as both have code
    // point 0.
    size_t length;
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, Decode) {
    auto [c, n] = utf8::Decode(GetParam().bytes);
    EXPECT_EQ(c.value, GetParam().code_point);
    EXPECT_EQ(n, GetParam().length);
}

// The last argument makes each case's name part of the test name, so names must be unique and
// limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases,
                         Utf8DecodeTest,
                         ::testing::ValuesIn(std::vector<DecodeCase>{
                             {"Empty", "", 0, 0},
                             {"Ascii", "A", 0x41, 1},
                             {"Nul", std::string(1, '\0'), 0, 1},
                             {"TwoBytes", "\xC3\xA9", 0xE9, 2},
                             {"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3},
                             {"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                             {"Max", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
                             {"OnlyTheFirstIsDecoded", "\xC3\xA9z", 0xE9, 2},
                             {"OverlongZero", "\xC0\x80", 0, 0},
                             {"OverlongThreeBytes", "\xE0\x80\x80", 0, 0},
                             {"OverlongFourBytes", "\xF0\x80\x80\x80", 0, 0},
                             {"AboveMax", "\xF4\x90\x80\x80", 0, 0},
                             {"LeadF5", "\xF5\x80\x80\x80", 0, 0},
                             {"SurrogateAccepted", "\xED\xA0\x80", 0xD800, 3},
                             {"Truncated", "\xE2\x82", 0, 0},
                             {"LoneContinuation", "\x80", 0, 0},
                             {"BadContinuation", "\xE2\x28\xA1", 0, 0},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// 0x7F is the highest byte accepted and 0x80 the lowest rejected.
TEST(Utf8Test, IsASCII) {
    EXPECT_TRUE(utf8::IsASCII(""));
    EXPECT_TRUE(utf8::IsASCII("plain text\t\x7F"));
    EXPECT_FALSE(utf8::IsASCII("caf\xC3\xA9"));
    EXPECT_FALSE(utf8::IsASCII("\x80"));
}

}  // namespace
}  // namespace lumo
