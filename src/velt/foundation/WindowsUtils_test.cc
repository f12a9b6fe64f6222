// Tests of the UTF-16 and UTF-8 conversions.
#include "velt/foundation/WindowsUtils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velt {
namespace {

struct ConversionCase {
    const char* name;
    const wchar_t* wide;
    const char* utf8;
};

class WindowsTextConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(WindowsTextConversionTest, RoundTrips) {
    EXPECT_EQ(WideToUTF8(GetParam().wide), GetParam().utf8);
    EXPECT_EQ(UTF8ToWide(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(,
                         WindowsTextConversionTest,
                         ::testing::ValuesIn(std::vector<ConversionCase>{
                             {"Empty", L"", ""},
                             {"Ascii", L"d3d12.dll", "d3d12.dll"},
                             {"TwoBytes", L"caf\u00e9", "caf\xc3\xa9"},
                             {"ThreeBytes", L"\u2713 ok", "\xe2\x9c\x93 ok"},
                             // A surrogate pair in UTF-16, four bytes in UTF-8.
                             {"FourBytes", L"\U0001F600", "\xf0\x9f\x98\x80"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsTextConversionEdgeTest, NullAndInvalidInput) {
    EXPECT_EQ(WideToUTF8(nullptr), "");
    EXPECT_EQ(UTF8ToWide(nullptr), L"");
    // An unpaired surrogate and a stray continuation byte become U+FFFD.
    EXPECT_EQ(WideToUTF8(L"a\xd800z"), "a\xef\xbf\xbdz");
    EXPECT_EQ(UTF8ToWide("a\x80z"), L"a\ufffdz");
}

}  // namespace
}  // namespace velt
