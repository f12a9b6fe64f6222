// Compilation messages made from Lumo diagnostics: UTF-16 counting, positions in both encodings,
// the summary of a diagnostic list and the exported compilation info.
#include "velt/native/CompilationMessages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/utils/diagnostic/diagnostic.h"
#include "velt/native/ErrorData.h"

namespace velt::native {
namespace {

// Checks the conversion of Lumo diagnostics into API messages, from the bare UTF-16 count up to
// the exported info. Two parameterised suites run tables of cases: one feeds strings to the
// counter, the other builds a one-diagnostic list over a small source text and compares positions
// in both encodings. The remaining tests cover whole lists, plain text messages and the chaining
// of records. Diagnostics refer to their source file by pointer, so the tests keep the file alive
// in a local until the messages are made.
struct CountCase {
    const char* name;
    std::string text;
    uint64_t units;
    // Empty when the count succeeds.
    std::string error;
};

class CountUTF16Test : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountUTF16Test, CountsOrFails) {
    const CountCase& c = GetParam();
    ResultOrError<uint64_t> result = CountUTF16CodeUnitsFromUTF8String(c.text);
    // The error text picks the branch. In failing cases the units field is not looked at.
    if (c.error.empty()) {
        ASSERT_FALSE(result.IsError());
        EXPECT_EQ(result.AcquireSuccess(), c.units);
    } else {
        ASSERT_TRUE(result.IsError());
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
        EXPECT_EQ(error->GetMessage(), c.error);
    }
}

// The escapes spell raw UTF-8 bytes. "caf" plus C3 A9 is 5 bytes and 4 units; E2 82 AC plus "!" is
// 4 bytes and 2 units. ED A0 80 is U+D800, which the counter's own range check refuses, while FF,
// a lone C3 and the overlong C0 AF already fail in the decoder.
const std::vector<CountCase> kCountCases = {
    {"Empty", "", 0, ""},
    {"Ascii", "fn main() {}", 12, ""},
    {"TwoByte", "caf\xC3\xA9", 4, ""},
    {"ThreeByte", "\xE2\x82\xAC!", 2, ""},
    {"Astral", "a\xF0\x9F\x98\x80", 3, ""},
    {"Surrogate", "a\xED\xA0\x80", 0, "The unicode string contains illegal unicode code point."},
    {"InvalidLead", "a\xFF", 0, "Fail to decode the unicode string"},
    {"Truncated", "\xC3", 0, "Fail to decode the unicode string"},
    {"Overlong", "\xC0\xAF", 0, "Fail to decode the unicode string"},
};

// The empty first argument leaves out the suite prefix. The case name becomes part of the test
// name, so it must be unique within the table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, CountUTF16Test, ::testing::ValuesIn(kCountCases), [](const auto& info) {
    return std::string(info.param.name);
});

lumo::Source::Location At(uint32_t line, uint32_t column) {
    return {line, column};
}

// A diagnostic of `severity` at [begin, end) of `file`.
lumo::diag::Diagnostic MakeDiagnostic(lumo::diag::Severity severity,
                                      const lumo::Source::File* file,
                                      lumo::Source::Location begin,
                                      lumo::Source::Location end,
                                      const std::string& text) {
    lumo::diag::Diagnostic diagnostic;
    diagnostic.severity = severity;
    // Stores the file pointer, which may be null for a diagnostic without source text. A non-null
    // file has to outlive the use of the diagnostic.
    diagnostic.source = lumo::Source(lumo::Source::Range(begin, end), file);
    diagnostic << text;
    return diagnostic;
}

// The fields are filled by position in the case table, so their order must match the braces there.
struct Positions {
    // Line and column count from 1; offset and length are UTF-8 bytes, with the offset counted
    // from 0 at the start of the file.
    uint64_t lineNum, linePos, offset, length;
    // The same place in UTF-16 code units. There is no second line number, since lines do not
    // depend on the encoding.
    uint64_t utf16LinePos, utf16Offset, utf16Length;
};

struct PositionCase {
    const char* name;
    std::string text;
    lumo::Source::Location begin;
    lumo::Source::Location end;
    Positions expected;
};

class MessagePositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(MessagePositionTest, GivesBothEncodings) {
    const PositionCase& c = GetParam();
    // Declared before the list that points to it, so it is destroyed after the list.
    lumo::Source::File file("", c.text);
    lumo::diag::List list;
    list.Add(MakeDiagnostic(lumo::diag::Severity::Error, &file, c.begin, c.end, "bad"));
    OwnedCompilationMessages messages;
    ASSERT_FALSE(messages.AddMessages(list).IsError());
    // The error also produces a summary, but that is kept apart and does not add a record.
    ASSERT_EQ(messages.GetMessageCountForTesting(), 1u);
    const WGPUCompilationMessage& m = messages.GetMessageForTesting(0);
    const WGPUVeltCompilationMessageUtf16& u = messages.GetUtf16MessageForTesting(0);
    const Positions& e = c.expected;
    EXPECT_EQ(m.lineNum, e.lineNum);
    EXPECT_EQ(m.linePos, e.linePos);
    EXPECT_EQ(m.offset, e.offset);
    EXPECT_EQ(m.length, e.length);
    EXPECT_EQ(u.linePos, e.utf16LinePos);
    EXPECT_EQ(u.offset, e.utf16Offset);
    EXPECT_EQ(u.length, e.utf16Length);
}

const std::vector<PositionCase> kPositionCases = {
    // ASCII: both encodings agree.
    {"Ascii", "fn a() {}\nlet x = 1;", At(2, 5), At(2, 6), {2, 5, 14, 1, 5, 14, 1}},
    // U+00E9 on the line before: 2 bytes, 1 code unit.
    {"TwoByteCharacterOnEarlierLine",
     "// \xC3\xA9\nlet x = 1;",
     At(2, 5),
     At(2, 6),
     {2, 5, 10, 1, 5, 9, 1}},
    // An astral character before the position on its line: 4 bytes, 2 code units.
    {"AstralCharacterEarlierOnTheLine",
     "/*\xF0\x9F\x98\x80*/ x",
     At(1, 10),
     At(1, 11),
     {1, 10, 9, 1, 8, 7, 1}},
    // A range over the astral character.
    {"RangeOverAstralCharacter", "a\xF0\x9F\x98\x80z", At(1, 2), At(1, 6), {1, 2, 1, 4, 2, 1, 2}},
    // A range over two lines.
    {"RangeOverTwoLines", "ab\ncd", At(1, 2), At(2, 2), {1, 2, 1, 3, 2, 1, 3}},
    // An end of (0, 0) is the begin: no length.
    {"NoEnd", "abc", At(1, 2), At(0, 0), {1, 2, 1, 0, 2, 1, 0}},
    // A column past the line's end is cut at the text's end.
    {"ColumnPastTheEnd", "ab", At(1, 2), At(1, 50), {1, 2, 1, 1, 2, 1, 1}},
};

INSTANTIATE_TEST_SUITE_P(,
                         MessagePositionTest,
                         ::testing::ValuesIn(kPositionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompilationMessagesTest, DiagnosticWithoutFileKeepsLineAndColumnOnly) {
    lumo::diag::List list;
    list.Add(MakeDiagnostic(lumo::diag::Severity::Warning, nullptr, At(3, 7), At(3, 9), "w"));
    OwnedCompilationMessages messages;
    ASSERT_FALSE(messages.AddMessages(list).IsError());
    const WGPUCompilationMessage& m = messages.GetMessageForTesting(0);
    const WGPUVeltCompilationMessageUtf16& u = messages.GetUtf16MessageForTesting(0);
    EXPECT_EQ(m.type, WGPUCompilationMessageType_Warning);
    EXPECT_EQ(m.lineNum, 3u);
    EXPECT_EQ(m.linePos, 7u);
    EXPECT_EQ(m.offset, 0u);
    EXPECT_EQ(m.length, 0u);
    // The UTF-16 column is 0 although the byte column is 7: without the text there is nothing to
    // count, and 0 says that the position is unknown.
    EXPECT_EQ(u.linePos, 0u);
    EXPECT_EQ(u.offset, 0u);
    EXPECT_EQ(u.length, 0u);
}

TEST(CompilationMessagesTest, IllegalCodePointStopsTheListWithoutSummary) {
    lumo::Source::File file("", "ok\n\xED\xA0\x80 x");
    lumo::diag::List list;
    // Succeeds although the file holds bad bytes, because the counts cover only the text before
    // the position on its line, the lines before it and the range itself. All of these lie in "ok"
    // here.
    list.Add(MakeDiagnostic(lumo::diag::Severity::Warning, &file, At(1, 1), At(1, 2), "first"));
    list.Add(MakeDiagnostic(lumo::diag::Severity::Error, &file, At(2, 5), At(2, 6), "second"));
    // Would convert on its own, so its absence below shows that the list stopped at the second
    // diagnostic.
    list.Add(MakeDiagnostic(lumo::diag::Severity::Error, &file, At(1, 2), At(1, 3), "third"));
    OwnedCompilationMessages messages;
    MaybeError result = messages.AddMessages(list);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), "The unicode string contains illegal unicode code point.");
    // The message before the failing one stays; nothing after it, and no summary.
    ASSERT_EQ(messages.GetMessageCountForTesting(), 1u);
    EXPECT_EQ(std::string(messages.GetMessageForTesting(0).message.data,
                          messages.GetMessageForTesting(0).message.length),
              "first");
    EXPECT_TRUE(messages.GetFormattedLumoMessages().empty());
}

TEST(CompilationMessagesTest, SummaryCountsErrorsAndWarnings) {
    lumo::Source::File file("shader.wgsl", "let a = 1;\nlet b = 2;");
    lumo::diag::List list;
    list.Add(MakeDiagnostic(lumo::diag::Severity::Error, &file, At(1, 5), At(1, 6), "one"));
    list.Add(MakeDiagnostic(lumo::diag::Severity::Warning, &file, At(2, 5), At(2, 6), "two"));
    list.Add(MakeDiagnostic(lumo::diag::Severity::Note, &file, At(2, 1), At(2, 4), "three"));
    list.Add(MakeDiagnostic(lumo::diag::Severity::Error, &file, At(2, 9), At(2, 10), "four"));
    OwnedCompilationMessages messages;
    ASSERT_FALSE(messages.AddMessages(list).IsError());
    ASSERT_EQ(messages.GetFormattedLumoMessages().size(), 1u);
    // The body has to equal the list's own formatting, so a change of the summary's formatter
    // style shows up here. The note appears in the text but in neither count.
    EXPECT_EQ(messages.GetFormattedLumoMessages()[0],
              "2 error(s) and 1 warning(s) generated while compiling the shader:\n" + list.Str());
    ASSERT_EQ(messages.GetMessageCountForTesting(), 4u);
    EXPECT_EQ(messages.GetMessageForTesting(2).type, WGPUCompilationMessageType_Info);
    EXPECT_TRUE(messages.HasWarningsOrErrors());
}

TEST(CompilationMessagesTest, SummaryOfWarningsOnly) {
    lumo::diag::List list;
    list.Add(MakeDiagnostic(lumo::diag::Severity::Warning, nullptr, At(1, 1), At(1, 2), "w"));
    OwnedCompilationMessages messages;
    ASSERT_FALSE(messages.AddMessages(list).IsError());
    ASSERT_EQ(messages.GetFormattedLumoMessages().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(messages.GetFormattedLumoMessages()[0].rfind(
                  "1 warning(s) generated while compiling the shader:\n", 0),
              0u);
}

TEST(CompilationMessagesTest, NotesAloneAreInfoWithoutSummary) {
    lumo::diag::List list;
    list.Add(MakeDiagnostic(lumo::diag::Severity::Note, nullptr, At(1, 1), At(1, 2), "n"));
    OwnedCompilationMessages messages;
    ASSERT_FALSE(messages.AddMessages(list).IsError());
    EXPECT_EQ(messages.GetMessageForTesting(0).type, WGPUCompilationMessageType_Info);
    EXPECT_FALSE(messages.HasWarningsOrErrors());
    EXPECT_TRUE(messages.GetFormattedLumoMessages().empty());
}

TEST(CompilationMessagesTest, TextMessagesHaveNoPosition) {
    OwnedCompilationMessages messages;
    // Holds 5 characters, a zero and 6 more. WGPU_STRLEN stops at the zero and gives 5, while
    // sizeof(text) - 1 gives 12, leaving out the literal's own terminator.
    const char text[] = "given\0hidden";
    messages.AddMessage(WGPUStringView{text, WGPU_STRLEN}, WGPUCompilationMessageType_Error);
    messages.AddMessage(WGPUStringView{nullptr, WGPU_STRLEN}, WGPUCompilationMessageType_Info);
    messages.AddMessage(WGPUStringView{text, sizeof(text) - 1}, WGPUCompilationMessageType_Info);
    ASSERT_EQ(messages.GetMessageCountForTesting(), 3u);
    const WGPUCompilationMessage& first = messages.GetMessageForTesting(0);
    EXPECT_EQ(std::string(first.message.data, first.message.length), "given");
    EXPECT_EQ(first.lineNum, 0u);
    EXPECT_EQ(first.linePos, 0u);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(messages.GetMessageForTesting(1).message.length, 0u);
    // An explicit length keeps the embedded zero.
    EXPECT_EQ(messages.GetMessageForTesting(2).message.length, sizeof(text) - 1);
    // A different address shows that the text was copied, so the caller's buffer may go away
    // afterwards.
    EXPECT_NE(messages.GetMessageForTesting(0).message.data, text);
    EXPECT_TRUE(messages.HasWarningsOrErrors());
}

TEST(CompilationMessagesTest, CompilationInfoChainsTheUtf16RecordsOnce) {
    OwnedCompilationMessages messages;
    messages.AddMessage(std::string_view("a"), WGPUCompilationMessageType_Warning);
    messages.AddMessage(std::string_view("b"), WGPUCompilationMessageType_Info);
    const WGPUCompilationInfo* info = messages.GetCompilationInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->nextInChain, nullptr);
    ASSERT_EQ(info->messageCount, 2u);
    for (size_t i = 0; i < info->messageCount; ++i) {
        const WGPUChainedStruct* chain = info->messages[i].nextInChain;
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->sType, WGPUSType_VeltCompilationMessageUtf16);
        EXPECT_EQ(chain->next, nullptr);
        // The cast back requires the chain header to sit at the start of the record. Equal
        // addresses show that the link leads to the stored record and not to a copy.
        EXPECT_EQ(reinterpret_cast<const WGPUVeltCompilationMessageUtf16*>(chain),
                  &messages.GetUtf16MessageForTesting(i));
    }
    // The second call returns the cached view instead of building another.
    EXPECT_EQ(messages.GetCompilationInfo(), info);
}

}  // namespace
}  // namespace velt::native
