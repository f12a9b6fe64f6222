/*
 * Pins the exact text that diagnostics render to, from the location prefix down to the caret rows.
 * Most tests go through List::Str(), which adds no closing newline, while the last two drive
 * Formatter directly to inspect styles and switches. The fixture's small file supplies most of the
 * quoted lines, so editing its text shifts the columns and strings expected by the tests that
 * point into it.
 */
#include "lumo/utils/diagnostic/formatter.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace lumo::diag {
namespace {

class FormatterTest : public ::testing::Test {
  protected:
    // Columns are 1-based bytes and the end column is exclusive. The result holds a raw pointer,
    // so it is valid only while the fixture's file_ lives.
    Source At(uint32_t line, uint32_t begin, uint32_t end_line, uint32_t end) {
        return Source(Source::Range({line, begin}, {end_line, end}), file_.get());
    }

    std::shared_ptr<Source::File> file_ =
        std::make_shared<Source::File>("file.wgsl",
                                       "fn main() {\n"
                                       "\tlet x = 1;\n"
                                       "  let s = \"\xC3\xA9t\xC3\xA9\";\n"
                                       "}\n");
};

TEST_F(FormatterTest, ErrorWithCaretsUnderTheRange) {
    List list;
    list.AddError(At(1, 4, 1, 8)) << "bad name";
    EXPECT_EQ(list.Str(), "file.wgsl:1:4 error: bad name\nfn main() {\n   ^^^^\n");
}

TEST_F(FormatterTest, TabsExpandAndShiftTheCarets) {
    List list;
    // The tab is one byte but two columns wide: the five bytes before column 6 take 2 + 4 = 6
    // spaces, then one caret marks the x.
    list.AddWarning(At(2, 6, 2, 7)) << "unused";
    EXPECT_EQ(list.Str(), "file.wgsl:2:6 warning: unused\n  let x = 1;\n      ^\n");
}

TEST_F(FormatterTest, NonAsciiLineHasNoCaretLine) {
    List list;
    list.AddError(At(3, 3, 3, 6)) << "oops";
    EXPECT_EQ(list.Str(), "file.wgsl:3:3 error: oops\n  let s = \"\xC3\xA9t\xC3\xA9\";\n");
}

TEST_F(FormatterTest, MultiLineRangeMarksEveryLine) {
    List list;
    // The first row marks from column 11 to the line's end, one caret; the last marks the four
    // bytes before column 5, 2 + 3 = 5 carets.
    list.AddNote(At(1, 11, 2, 5)) << "here";
    EXPECT_EQ(list.Str(),
              "file.wgsl:1:11 note: here\nfn main() {\n          ^\n  let x = 1;\n^^^^^\n");
}

TEST_F(FormatterTest, EmptyRangeGetsOneCaret) {
    List list;
    list.AddError(At(4, 1, 4, 1)) << "x";
    EXPECT_EQ(list.Str(), "file.wgsl:4:1 error: x\n}\n^\n");
}

TEST_F(FormatterTest, DiagnosticsAreSeparatedByLineEnds) {
    List list;
    list.AddError(Source{}) << "first";
    list.AddWarning(Source(Source::Range({7, 2}, {7, 3}))) << "second";
    list.AddError(At(1, 1, 1, 3)) << "third";
    EXPECT_EQ(list.Str(),
              "error: first\n7:2 warning: second\nfile.wgsl:1:1 error: third\nfn main() {\n^^\n");
}

// WGSL given to the API as text has a file without a path: the location stands alone (no leading
// ":"), the source line and carets still follow, and without a location nothing precedes the
// severity.
TEST_F(FormatterTest, FileWithoutAPathPrintsTheLocationAlone) {
    auto unnamed = std::make_shared<Source::File>("", "fn f() {\n  let x = y;\n}\n");
    List list;
    list.AddError(Source(Source::Range({2, 11}, {2, 12}), unnamed.get())) << "unresolved 'y'";
    list.AddNote(Source(Source::Range{}, unnamed.get())) << "no location";
    EXPECT_EQ(list.Str(),
              "2:11 error: unresolved 'y'\n  let x = y;\n          ^\n\nnote: no location");
}

TEST_F(FormatterTest, StylesOfTheRenderedText) {
    List list;
    list.AddError(Source{}) << "use " << StyledCString{"x", style::kCode};
    StyledText out = Formatter(Formatter::Style{}).Format(list);
    EXPECT_EQ(out.Plain(), "error: use 'x'\n");
    std::vector<std::pair<TextStyle, std::string>> runs;
    // Span lengths are measured against Text(), not Plain(), which adds quotes around the code
    // span and would shift the offsets.
    std::string text = out.Text();
    size_t offset = 0;
    for (const auto& span : out.Spans()) {
        runs.emplace_back(span.style, text.substr(offset, span.length));
        offset += span.length;
    }
    // The message's own spans keep their styles (a new message is plain), so its plain text joins
    // the plain ": " before it.
    EXPECT_EQ(runs, (std::vector<std::pair<TextStyle, std::string>>{{style::kError, "error"},
                                                                    {style::kPlain, ": use "},
                                                                    {style::kCode, "x"},
                                                                    {style::kPlain, "\n"}}));
}

TEST_F(FormatterTest, StyleSwitchesLeaveOutParts) {
    List list;
    list.AddError(At(1, 1, 1, 3)) << "m";
    Formatter::Style style;
    style.print_file = false;
    style.print_severity = false;
    style.print_line = false;
    style.print_newline_at_end = false;
    EXPECT_EQ(Formatter(style).Format(list).Plain(), "1:1: m");
    style.tab_width = 4;
    style.print_line = true;
    List tabbed;
    tabbed.AddError(At(2, 2, 2, 5)) << "t";
    // With four columns per tab, four spaces precede the three carets. The final newline ends the
    // caret row; print_newline_at_end is still off.
    EXPECT_EQ(Formatter(style).Format(tabbed).Plain(), "2:2: t\n    let x = 1;\n    ^^^\n");
}

}  // namespace
}  // namespace lumo::diag
