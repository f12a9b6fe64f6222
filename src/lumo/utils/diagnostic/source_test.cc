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

/// Every line break and a non-breaking multibyte character at each offset of a long line, with
/// tabs and the other control bytes next to the breaks as content: the split finds a break
/// wherever it lies within or across the words the scan reads at once.
TEST(SplitLinesScanTest, BreakAtEveryOffsetOfLongLines) {
    const std::string breaks[] = {"\n", "\v", "\f", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8",
                                  "\xE2\x80\xA9"};
    const std::string contents[] = {"x", "\t", "\x08", "\x0E", "\x0F", "\xC3\xA9", "\xFF"};
    for (const std::string& line_break : breaks) {
        for (const std::string& content : contents) {
            for (size_t offset = 0; offset < 24; offset++) {
                const std::string first = std::string(offset, 'a') + content;
                const std::string second = content + std::string(23 - offset, 'b');
                const std::string text = first + line_break + second;
                std::vector<std::string> got;
                for (std::string_view line : SplitLines(text)) {
                    got.emplace_back(line);
                }
                EXPECT_EQ(got, (std::vector<std::string>{first, second}))
                    << "offset " << offset << ", break of " << line_break.size()
                    << " bytes, content byte " << static_cast<int>(uint8_t(content[0]));
            }
        }
    }
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> got;
    for (std::string_view line : SplitLines(text)) {
        got.emplace_back(line);
    }
    return got;
}

const std::string kEveryBreak[] = {"\n",   "\v",       "\f",           "\r",
                                   "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

/// Two breaks of every pair of kinds at every pair of offsets of a 24-byte text: the second break
/// of a word is found after the first, in the same word or the next, and a CR LF whose two bytes
/// fall in different words stays one break.
TEST(SplitLinesScanTest, TwoBreaksAtEveryPairOfOffsets) {
    for (const std::string& first_break : kEveryBreak) {
        for (const std::string& second_break : kEveryBreak) {
            for (size_t i = 0; i <= 24; i++) {
                for (size_t j = i; j <= 24; j++) {
                    const std::string a(i, 'a');
                    const std::string b(j - i, 'b');
                    const std::string c(24 - j, 'c');
                    const std::string text = a + first_break + b + second_break + c;
                    std::vector<std::string> want = {a, b};
                    if (!c.empty()) {
                        want.push_back(c);
                    }
                    // A CR directly followed by LF is one break, and the empty line between them
                    // does not exist.
                    if (first_break == "\r" && second_break == "\n" && b.empty()) {
                        want.erase(want.begin() + 1);
                    }
                    EXPECT_EQ(Split(text), want)
                        << "breaks of " << first_break.size() << " and " << second_break.size()
                        << " bytes at " << i << " and " << j;
                }
            }
        }
    }
}

/// A break as the last bytes of a text of every length up to three words ends the last line and
/// starts none; a CR there is a break of its own.
TEST(SplitLinesScanTest, BreakAtTheEnd) {
    for (const std::string& line_break : kEveryBreak) {
        for (size_t length = 0; length <= 24; length++) {
            const std::string line(length, 'a');
            EXPECT_EQ(Split(line + line_break), std::vector<std::string>{line})
                << "break of " << line_break.size() << " bytes after " << length << " bytes";
        }
    }
}

/// Byte sequences that resemble the multibyte breaks without being one (a lead byte alone or
/// cut off at the end of the text, a wrong continuation byte, an overlong LF, continuation bytes
/// with no lead), at every offset of a long line: all are line content.
TEST(SplitLinesScanTest, NearMissesOfMultibyteBreaksAreContent) {
    const std::string near_misses[] = {
        "\xC2",     "\xC2\x84",     "\xC2\x86",     "\xC3\x85",     "\xE2",
        "\xE2\x80", "\xE2\x80\xA7", "\xE2\x80\xAA", "\xE2\x81\xA8", "\xE3\x80\xA8",
        "\xC0\x8A", "\xE0\x80\x8A", "\x85",         "\x80\xA8",     "\xA9"};
    for (const std::string& near_miss : near_misses) {
        for (size_t offset = 0; offset <= 24; offset++) {
            const std::string text = std::string(offset, 'a') + near_miss;
            EXPECT_EQ(Split(text), std::vector<std::string>{text})
                << "at the end, offset " << offset << ", first byte "
                << static_cast<int>(uint8_t(near_miss[0]));
            const std::string longer = text + std::string(24 - offset, 'b');
            EXPECT_EQ(Split(longer), std::vector<std::string>{longer})
                << "offset " << offset << ", first byte "
                << static_cast<int>(uint8_t(near_miss[0]));
        }
    }
}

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
