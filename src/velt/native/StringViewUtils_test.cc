// Tests of the string-view conversions' bounded and unbounded rules.
#include "velt/native/StringViewUtils.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

// Checks both string-view rules over one table of views, and the trace label forms separately.
// Each row pairs a view with the text expected from the bounded and the unbounded rule, and the
// parameterized test runs the three conversions on it. The array below has no NUL at its end, so
// its views carry the explicit length 5.
constexpr char kEmbeddedNul[] = {'a', 'b', '\0', 'c', 'd'};

struct StringViewCase {
    // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    StringView view;
    std::string_view bounded;
    std::string_view unbounded;
};

class StringViewFromApiTest : public ::testing::TestWithParam<StringViewCase> {};

TEST_P(StringViewFromApiTest, BothRules) {
    const StringViewCase& c = GetParam();
    EXPECT_EQ(StringViewFromApi(c.view), c.bounded);
    EXPECT_EQ(StringViewFromApiUnbounded(c.view), c.unbounded);
    EXPECT_EQ(StringFromApi(c.view), std::string(c.unbounded));
}

// In the last row "\0x" is a NUL followed by 'x'; its expected view needs the explicit length 2,
// as construction from the bare pointer would stop at the NUL and give an empty view.
const StringViewCase kStringViewCases[] = {
    {"EmbeddedNul", {kEmbeddedNul, 5}, std::string_view("ab"), std::string_view(kEmbeddedNul, 5)},
    {"NulTerminated", {"label", kStrlen}, "label", "label"},
    {"ExplicitLengthCutsText", {"label", 3}, "lab", "lab"},
    {"NullWithZeroLength", {nullptr, 0}, "", ""},
    {"NullString", {nullptr, kStrlen}, "", ""},
    {"NullWithOtherLength", {nullptr, 7}, "", ""},
    {"EmptyText", {"", kStrlen}, "", ""},
    {"LeadingNul", {"\0x", 2}, "", std::string_view("\0x", 2)},
};

INSTANTIATE_TEST_SUITE_P(,
                         StringViewFromApiTest,
                         ::testing::ValuesIn(kStringViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceLabelTest, NullAndEmptyShowNone) {
    EXPECT_EQ(TraceLabelString(kNullStringView), "None");
    EXPECT_EQ(TraceLabelString({nullptr, 0}), "None");
    EXPECT_EQ(TraceLabelString({"pipe", kStrlen}), "pipe");
    EXPECT_EQ(TraceLabelString({kEmbeddedNul, 5}), std::string(kEmbeddedNul, 5));
    EXPECT_EQ(TraceLabelOf(""), "None");
    EXPECT_EQ(TraceLabelOf("x"), "x");
}

}  // namespace
}  // namespace velt::native
