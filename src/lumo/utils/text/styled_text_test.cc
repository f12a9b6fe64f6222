/*
 * Checks StyledText through its two visible results: the span list, compared as pairs of style
 * bits and length, and the strings from Plain() and Text(). The cases cover how style switches
 * merge or drop spans, when code is quoted, how one text is appended to another, and assignment,
 * copy and move. A death test pins down that writing to a text whose spans were moved away stops
 * the program.
 */
#include "lumo/utils/text/styled_text.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

using Runs = std::vector<std::pair<uint16_t, uint64_t>>;  // style bits, length

Runs SpansOf(const StyledText& text) {
    Runs out;
    for (const auto& span : text.Spans()) {
        out.emplace_back(span.style.Bits(), span.length);
    }
    return out;
}

TEST(StyledTextTest, NewTextHasOneEmptyPlainSpan) {
    StyledText t;
    EXPECT_EQ(SpansOf(t), (Runs{{0, 0}}));
}

TEST(StyledTextTest, StyleSwitchingRules) {
    StyledText t;
    t << TextStyle{0};
    EXPECT_EQ(SpansOf(t), (Runs{{0, 0}}));  // switching to the current style adds nothing
    // 0x200 is still empty when 0x600 arrives, so its span is popped and replaced.
    t << "ab" << TextStyle{0x200} << TextStyle{0x600};
    EXPECT_EQ(SpansOf(t), (Runs{{0, 2}, {0x600, 0}}));  // only the second switch stays
    t << TextStyle{0};
    EXPECT_EQ(SpansOf(t), (Runs{{0, 2}}));  // and straight back removes it
    t << TextStyle{2} << 42 << 'c' << std::string("de") << 1.5f;
    // The second span is 8 long: "42" gives 2, 'c' 1, "de" 2 and "1.5" 3.
    EXPECT_EQ(SpansOf(t), (Runs{{0, 2}, {2, 8}}));
    EXPECT_EQ(t.Text(), "ab42cde1.5");
}

TEST(StyledTextTest, PlainQuotesCodeRuns) {
    StyledText t;
    // 0x1200 contains the code bit 0x200 but is a different style, so "b" and "c" are two spans
    // inside one pair of quotes.
    t << "a" << TextStyle{0x200} << "b" << TextStyle{0x1200} << "c" << TextStyle{0} << "d";
    EXPECT_EQ(t.Plain(), "a'bc'd");
    StyledText unquoted;
    // 0x204 sets kCodeNoQuote as well as kCode, so the opening quote waits until "c".
    unquoted << "a" << TextStyle{0x204} << "b" << TextStyle{0x200} << "c" << TextStyle{0} << "d";
    EXPECT_EQ(unquoted.Plain(), "ab'c'd");
    StyledText ends_in_code;
    ends_in_code << "x " << StyledCString{"y", TextStyle{0x200}};
    EXPECT_EQ(ends_in_code.Plain(), "x 'y'");
}

TEST(StyledTextTest, StyledCStringSwitchesForItsTextOnly) {
    StyledText t;
    t << TextStyle{2} << "a" << StyledCString{"bc", TextStyle{0x200}} << "d";
    EXPECT_EQ(SpansOf(t), (Runs{{2, 1}, {0x200, 2}, {2, 1}}));
}

TEST(StyledTextTest, AppendingStyledTextKeepsItsSpans) {
    StyledText inner;
    inner << "x" << TextStyle{0x200} << "yy";
    StyledText t;
    t << TextStyle{2} << "a" << inner;
    EXPECT_EQ(SpansOf(t), (Runs{{2, 1}, {0, 1}, {0x200, 2}}));
    // The style before the call is 0x200 and inner also ends in 0x200, so switching back adds no
    // span.
    t.AppendKeepingStyle(inner);
    EXPECT_EQ(SpansOf(t), (Runs{{2, 1}, {0, 1}, {0x200, 2}, {0, 1}, {0x200, 2}}));
    t << "z";
    // The current style is still 0x200, so "z" lengthens the last span from 2 to 3.
    EXPECT_EQ(SpansOf(t).back(), (std::pair<uint16_t, uint64_t>{0x200, 3}));
}

TEST(StyledTextTest, AssignmentAndRepeat) {
    StyledText t;
    t << TextStyle{0x200} << "code";
    // The old 0x200 span must not survive the assignment, or "plain" would be counted as code.
    t = std::string_view("plain");
    EXPECT_EQ(SpansOf(t), (Runs{{0, 5}}));
    t.Repeat('-', 3);
    EXPECT_EQ(t.Plain(), "plain---");
    StyledText copy(t);
    EXPECT_EQ(copy.Plain(), "plain---");
    StyledText moved(std::move(copy));
    EXPECT_EQ(moved.Plain(), "plain---");
}

TEST(StyledTextDeathTest, WritingToATextWithoutSpansIsAnError) {
    StyledText t;
    StyledText other(std::move(t));  // an inline span vector is emptied by the move
    EXPECT_DEATH(t << "x", "internal compiler error: LUMO_ASSERT\\(!IsEmpty\\(\\)\\)");
}

}  // namespace
}  // namespace lumo
