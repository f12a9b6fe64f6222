#include "lumo/utils/diagnostic/source.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, Lines) {
    std::vector<std::string> got;
    for (std::string_view line : SplitLines(GetParam().text)) {
        got.emplace_back(line);
    }
    EXPECT_EQ(got, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SplitLinesTest,
                         ::testing::ValuesIn(std::vector<SplitCase>{
                             {"Empty", "", {}},
                             {"NoBreak", "abc", {"abc"}},
                             {"CrLfIsOneBreak", "a\r\nb", {"a", "b"}},
                             {"CrAlone", "a\rb", {"a", "b"}},
                             {"LfAlone", "a\nb", {"a", "b"}},
                             {"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                             {"VerticalTabAndFormFeed", "a\vb\fc", {"a", "b", "c"}},
                             {"NextLine",
                              "a\xC2\x85"
                              "b",
                              {"a", "b"}},
                             {"LineSeparator",
                              "a\xE2\x80\xA8"
                              "b",
                              {"a", "b"}},
                             {"ParagraphSeparator",
                              "a\xE2\x80\xA9"
                              "b",
                              {"a", "b"}},
                             {"TrailingBreakAddsNoLine", "a\nb\n", {"a", "b"}},
                             {"EmptyLinesKept", "\n\nx", {"", "", "x"}},
                             {"InvalidBytesAreContent", "a\xFF\xC0\nb", {"a\xFF\xC0", "b"}},
                             {"NonBreakingMultibyteIsContent", "\xC3\xA9\n", {"\xC3\xA9"}},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceTest, LocationToString) {
    EXPECT_EQ(ToString(Source::Location{0, 5}), "");
    EXPECT_EQ(ToString(Source::Location{3, 0}), "3");
    EXPECT_EQ(ToString(Source::Location{3, 7}), "3:7");
}

TEST(SourceTest, SourceToStringQuotesTheLinesWithCarets) {
    Source::File file("shader.wgsl", "line one\n  line two\nline three\n");
    EXPECT_EQ(ToString(Source(Source::Range({2, 3}, {2, 7}), &file)),
              "shader.wgsl:2:3\n\n  line two\n  ^^^^\n");
    EXPECT_EQ(ToString(Source(Source::Range({1, 6}, {3, 5}), &file)),
              "shader.wgsl:1:6\n\nline one\n     ^^^\n  line two\n^^^^^^^^^^\nline three\n^^^^\n");
    EXPECT_EQ(ToString(Source(Source::Range({2, 4}, {2, 4}), &file)),
              "shader.wgsl:2:4\n\n  line two\n   ^\n");
    EXPECT_EQ(ToString(Source(Source::Range({3, 1}, {9, 1}), &file)),
              "shader.wgsl:3:1\n\nline three\n^^^^^^^^^^\n");
    EXPECT_EQ(ToString(Source(Source::Range({2, 3}, {2, 7}))), "2:3");
    EXPECT_EQ(ToString(Source(Source::Range(), &file)), "shader.wgsl:");
    std::ostringstream out;
    out << Source(Source::Range({4, 0}, {4, 0}));
    EXPECT_EQ(out.str(), "4");
}

TEST(SourceTest, CopiedContentPointsIntoItsOwnText) {
    Source::FileContent original("ab\ncd");
    Source::FileContent copy(original);
    ASSERT_EQ(copy.lines.size(), 2u);
    EXPECT_EQ(copy.lines[1], "cd");
    EXPECT_GE(copy.lines[1].data(), copy.data.data());
    EXPECT_LT(copy.lines[1].data(), copy.data.data() + copy.data.size());
}

}  // namespace
}  // namespace lumo
