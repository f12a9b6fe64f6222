// Tests of the WGSL lexer: kinds, values, source ranges and error texts.

#include "lumo/lang/wgsl/reader/parser/lexer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace lumo::wgsl::reader {
namespace {

using Type = Token::Type;

// Gives the bit pattern of a double, so that two values can be compared exactly. With ==, 0.0 and
// -0.0 would count as equal and a NaN would differ from itself; as integers, a wrong sign of zero
// shows up and equal NaNs match.
uint64_t Bits(double value) {
    uint64_t bits;
    // Copying the bytes is the defined way to reinterpret them; reading the double through a
    // uint64_t pointer would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// One expected token. A begin line of 0 leaves the source unchecked.
struct Expect {
    Type type;
    // The alternative held picks the accessor that Tokens compares with: int64_t goes to
    // IntValue(), double to FloatValue(), std::string to ToText(). The default, std::monostate,
    // matches none of them, so the value of such a token is not compared at all.
    std::variant<std::monostate, int64_t, double, std::string> value = {};
    // Lines and columns count from 1, so 0 cannot be a real position. Rows that name only a kind,
    // such as those of AllKeywords, leave all four numbers at 0 and thereby skip the range check.
    uint32_t begin_line = 0;
    uint32_t begin_column = 0;
    uint32_t end_line = 0;
    // The end column is exclusive and counts bytes: "fn" at the start of a line runs from column 1
    // to 3, and a two-byte character followed by "x" runs from 1 to 4.
    uint32_t end_column = 0;
};

struct LexerCase {
    // Becomes the last part of the test's name through CaseName(), so within one table it must be
    // unique and made of ASCII letters, digits or underscores, as GoogleTest demands of parameter
    // names.
    std::string name;
    // May hold null bytes. Such a text has to be built with an explicit length, as in
    // std::string("a \0", 3); from the bare literal the string would end before the null and the
    // case would test something else.
    std::string text;
    // The complete expected list, including placeholders and the closing end-of-file or error
    // token, because Tokens compares the sizes before anything else.
    std::vector<Expect> tokens;
};

// GoogleTest prints a parameter through this operator, found because it shares the namespace of
// LexerCase. Without it, the listing would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LexerCase& c) {
    return out << c.name;
}

Expect Eof(uint32_t line, uint32_t column) {
    return {Type::kEndOfFile, {}, line, column, line, column};
}

// For errors reported at a point, with begin equal to end. The default position suits a text whose
// very first token fails. Use ErrorOver() where the error covers bytes.
Expect Error(std::string message, uint32_t line = 1, uint32_t column = 1) {
    return {Type::kError, std::move(message), line, column, line, column};
}

Expect ErrorOver(std::string message, uint32_t begin_column, uint32_t end_column) {
    return {Type::kError, std::move(message), 1, begin_column, 1, end_column};
}

Expect At(Type type, uint32_t begin_column, uint32_t end_column) {
    return {type, {}, 1, begin_column, 1, end_column};
}

Expect Ident(std::string text, uint32_t begin_column, uint32_t end_column) {
    return {Type::kIdentifier, std::move(text), 1, begin_column, 1, end_column};
}

Expect Int(Type type, int64_t value, uint32_t end_column) {
    return {type, value, 1, 1, 1, end_column};
}

// The expected value is a double whatever the suffix, and it is compared bit for bit. A suffixed
// literal therefore needs its value after rounding: 0.1f is expected as static_cast<double>(0.1f),
// which differs from the double 0.1.
Expect Float(Type type, double value, uint32_t end_column) {
    return {type, value, 1, 1, 1, end_column};
}

// The file lives on the heap, so its address stays the same when ownership is handed to the
// caller. The lexer and the token sources hold that address, so the caller must keep the result
// until the last token has been looked at.
std::unique_ptr<Source::File> MakeFile(const std::string& text) {
    return std::make_unique<Source::File>("test.wgsl", text);
}

// Carries no state of its own: the six tables instantiated below all run through the one Tokens
// body, which sees a case only as its parameter.
class LexerTest : public testing::TestWithParam<LexerCase> {};

TEST_P(LexerTest, Tokens) {
    const LexerCase& c = GetParam();
    // Declared before the lexer and the tokens so that it is destroyed after them; identifier
    // tokens view its lines.
    auto file = MakeFile(c.text);
    Lexer lexer(file.get());
    TokenList tokens = lexer.Lex();
    // Has to be an assertion that ends the test: the loop below indexes the expected list by the
    // position in the actual one and would run past its end if the lexer made more tokens. The
    // lambda is evaluated only on failure, and then lists what was really lexed.
    ASSERT_EQ(tokens.size(), c.tokens.size()) << [&] {
        std::string all;
        for (const Token& t : tokens) {
            // The kind's name is needed beside the text because keywords and punctuation have an
            // empty ToText().
            all += std::string(Token::TypeName(t.type())) + " '" + t.ToText() + "' ";
        }
        return all;
    }();
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        const Expect& expect = c.tokens[i];
        // Adds the token's index to each failure reported in this round. The checks below do not
        // stop the test, so one run shows every mismatch of every token.
        SCOPED_TRACE("token " + std::to_string(i));
        EXPECT_EQ(token.type(), expect.type)
            << Token::TypeName(token.type()) << " '" << token.ToText() << "'";
        // std::get_if gives null unless the variant holds that type, so at most one branch runs,
        // and none for a row without a value.
        if (auto* integer = std::get_if<int64_t>(&expect.value)) {
            EXPECT_EQ(token.IntValue(), *integer);
        } else if (auto* real = std::get_if<double>(&expect.value)) {
            // Bits are compared, not values, so that a result one unit off in the last place or a
            // zero of the wrong sign fails.
            EXPECT_EQ(Bits(token.FloatValue()), Bits(*real))
                << token.FloatValue() << " vs " << *real;
        } else if (auto* text = std::get_if<std::string>(&expect.value)) {
            // One comparison serves both identifiers and errors, as ToText() gives the name of the
            // one and the message of the other.
            EXPECT_EQ(token.ToText(), *text);
        }
        if (expect.begin_line != 0) {
            const Source::Range& range = token.source().range;
            EXPECT_EQ(range.begin.line, expect.begin_line);
            EXPECT_EQ(range.begin.column, expect.begin_column);
            EXPECT_EQ(range.end.line, expect.end_line);
            EXPECT_EQ(range.end.column, expect.end_column);
            // Compares addresses: the token must refer to the very file object that was lexed, not
            // to an equal copy.
            EXPECT_EQ(token.source().file, file.get());
        }
    }
}

// For a hex float that fits the range of f32 but would lose bits, such as 0x1.000001p0f, whose
// last bit is worth 2^-24. Decimal literals round instead: 0.1f is accepted.
const char* kF32Exact = "value cannot be exactly represented as 'f32'";
// For a magnitude beyond the largest f32, whether written in decimal or in hex (0x1p128f).
const char* kF32Range = "value cannot be represented as 'f32'";
const char* kF16Range = "value cannot be represented as 'f16'";
const char* kAbstractFloatRange = "value cannot be represented as 'abstract-float'";
// Expected for "0x" and for "0x.p1": a dot and an exponent do not make up for the absence of a
// digit on both sides of the dot.
const char* kNoDigits = "integer or float hex literal has no significant digits";
// The count starts at two: "__" and "__a" fail, whereas "_" is a token of its own and "_a" is a
// plain identifier.
const char* kUnderscores = "identifiers must not start with two or more underscores";

std::vector<LexerCase> BlankAndCommentCases() {
    return {
        {"Empty", "", {Eof(1, 1)}},
        {"OnlyBlanks", " \t\n\r\n\v\f", {Eof(4, 1)}},
        // Line 3 is the last line; a final break starts no further line.
        {"OnlyComments", "  // line\n/* block\n */  \n", {Eof(3, 6)}},
        {"NestedBlockComment", "/* /* */ */a", {Ident("a", 12, 13), Eof(1, 13)}},
        {"UnterminatedNested", "/* /* */", {ErrorOver("unterminated block comment", 1, 2)}},
        {"UnterminatedAtOpen",
         "x /*",
         {Ident("x", 1, 2), ErrorOver("unterminated block comment", 3, 4)}},
        {"MultiLineComment",
         "a/*\n\n*/b",
         {Ident("a", 1, 2), {Type::kIdentifier, "b", 3, 3, 3, 4}, Eof(3, 4)}},
        {"CrLfIsOneBreak",
         "a\r\nb",
         {Ident("a", 1, 2), {Type::kIdentifier, "b", 2, 1, 2, 2}, Eof(2, 2)}},
        {"UnicodeLineBreaks",
         "a\xC2\x85"
         "b\xE2\x80\xA8"
         "c",
         {Ident("a", 1, 2),
          {Type::kIdentifier, "b", 2, 1, 2, 2},
          {Type::kIdentifier, "c", 3, 1, 3, 2},
          Eof(3, 2)}},
        // Columns count bytes: the marks are three bytes each.
        {"DirectionMarksAreBlank",
         "\xE2\x80\x8E"
         "a\xE2\x80\x8F",
         {Ident("a", 4, 5), Eof(1, 8)}},
        {"NullInLineComment", std::string("// a\0b", 6), {Error("null character found", 1, 5)}},
        {"NullInBlockComment", std::string("/* \0 */", 7), {Error("null character found", 1, 4)}},
        {"NullAtToken",
         std::string("a \0", 3),
         {Ident("a", 1, 2), Error("null character found", 1, 3)}},
        {"Bom",
         "\xEF\xBB\xBF"
         "fn",
         {Error("invalid character (UTF-8 BOM) found")}},
        {"InvalidUtf8", "\xFF", {Error("invalid UTF-8")}},
        {"OverlongUtf8", "a \xC0\xAF", {Ident("a", 1, 2), Error("invalid UTF-8", 1, 3)}},
        {"NoBreakSpace",
         "a\xC2\xA0"
         "b",
         {Ident("a", 1, 2), Error("invalid character found", 1, 2)}},
        {"StopsAtFirstError", "a $ b", {Ident("a", 1, 2), Error("invalid character found", 1, 3)}},
        // One space, then what may or may not start a token.
        {"SpaceThenSlash",
         "a / b",
         {Ident("a", 1, 2), At(Type::kSlash, 3, 4), Ident("b", 5, 6), Eof(1, 6)}},
        {"SpaceThenBlockComment", "a /*c*/ b", {Ident("a", 1, 2), Ident("b", 9, 10), Eof(1, 10)}},
        {"SpaceThenLineComment",
         "a // c\nb",
         {Ident("a", 1, 2), {Type::kIdentifier, "b", 2, 1, 2, 2}, Eof(2, 2)}},
        // After one space, '.' may begin a float and '/' a comment: neither is taken for
        // punctuation before the literal and comment rules have looked.
        {"SpaceThenFloat",
         "a .5 .b",
         {Ident("a", 1, 2),
          {Type::kFloatLiteral, 0.5, 1, 3, 1, 5},
          At(Type::kDot, 6, 7),
          Ident("b", 7, 8),
          Eof(1, 8)}},
        {"SpaceThenTab", "a \t b", {Ident("a", 1, 2), Ident("b", 5, 6), Eof(1, 6)}},
        {"SpaceThenDirectionMark",
         "a \xE2\x80\x8E"
         "b",
         {Ident("a", 1, 2), Ident("b", 6, 7), Eof(1, 7)}},
        {"SpaceAtLineEnd",
         "a \nb",
         {Ident("a", 1, 2), {Type::kIdentifier, "b", 2, 1, 2, 2}, Eof(2, 2)}},
        {"SpaceThenNonAsciiName",
         "a \xCE\xB1",
         {Ident("a", 1, 2), Ident("\xCE\xB1", 3, 5), Eof(1, 5)}},
    };
}

// Bad UTF-8 inside a name spoils the whole name: "ab\xFF" gives a single error at column 1, where
// the name starts, with no identifier "ab" before it. The look-alike rows keep a keyword's length
// and its first and last byte, so a recogniser that tested only those would take "aXias" for alias
// and fail here.
std::vector<LexerCase> IdentifierCases() {
    // Name columns count bytes here as well. In "a_9\xC3\xB6z" the letters take 3 + 2 + 1 = 6
    // bytes, so the name ends at column 7, the tab fills that column and "b" starts at 8.
    return {
        {"Keyword", "fn", {At(Type::kFn, 1, 3), Eof(1, 3)}},
        {"KeywordsOnWholeIdentifier",
         "iff fnx for_each for",
         {Ident("iff", 1, 4), Ident("fnx", 5, 8), Ident("for_each", 9, 17), At(Type::kFor, 18, 21),
          Eof(1, 21)}},
        {"AllKeywords",
         "alias break case const const_assert continue continuing default diagnostic discard else "
         "enable fallthrough false fn for if let loop override requires return struct switch true "
         "var while",
         {{Type::kAlias},       {Type::kBreak},    {Type::kCase},       {Type::kConst},
          {Type::kConstAssert}, {Type::kContinue}, {Type::kContinuing}, {Type::kDefault},
          {Type::kDiagnostic},  {Type::kDiscard},  {Type::kElse},       {Type::kEnable},
          {Type::kFallthrough}, {Type::kFalse},    {Type::kFn},         {Type::kFor},
          {Type::kIf},          {Type::kLet},      {Type::kLoop},       {Type::kOverride},
          {Type::kRequires},    {Type::kReturn},   {Type::kStruct},     {Type::kSwitch},
          {Type::kTrue},        {Type::kVar},      {Type::kWhile},      {Type::kEndOfFile}}},
        {"ReservedWordIsIdentifier", "self", {Ident("self", 1, 5), Eof(1, 5)}},
        {"LoneUnderscore", "_", {At(Type::kUnderscore, 1, 2), Eof(1, 2)}},
        {"UnderscoreLetter", "_a", {Ident("_a", 1, 3), Eof(1, 3)}},
        {"TwoUnderscoresLetter", "__a", {ErrorOver(kUnderscores, 1, 4)}},
        {"TwoUnderscores", "__", {ErrorOver(kUnderscores, 1, 3)}},
        // "ö" (2 bytes) and "中" (3 bytes) are XID_Start.
        {"UnicodeIdentifier",
         "\xC3\xB6"
         "x \xE4\xB8\xAD",
         {Ident("\xC3\xB6x", 1, 4), Ident("\xE4\xB8\xAD", 5, 8), Eof(1, 8)}},
        {"InvalidUtf8InIdentifier", "ab\xFF", {Error("invalid UTF-8", 1, 1)}},
        // ASCII and other characters mix within one identifier, in either order.
        {"AsciiThenUnicodeContinue",
         "a_9\xC3\xB6z\tb",
         {Ident("a_9\xC3\xB6z", 1, 7), Ident("b", 8, 9), Eof(1, 9)}},
        // Only a keyword's whole spelling is the keyword: not its prefix, its capitalised form or
        // a longer name starting with it.
        {"NearKeywords",
         "Fn le continu _a loop_ \xC3\xB6"
         "fn",
         {Ident("Fn", 1, 3), Ident("le", 4, 6), Ident("continu", 7, 14), Ident("_a", 15, 17),
          Ident("loop_", 18, 23),
          Ident("\xC3\xB6"
                "fn",
                24, 28),
          Eof(1, 28)}},
        // Names of a keyword's length, first byte and last byte, differing inside.
        {"KeywordLookAlikes",
         "aXias bXeak cXse cXnst cXnst_assert cXntinue cXntinuing dXfault dXagnostic dXscard eXse "
         "eXable fXllthrough fXlse fXr lXt lXop oXerride rXquires rXturn sXruct sXitch tXue vXr "
         "wXile",
         {Ident("aXias", 1, 6),          Ident("bXeak", 7, 12),
          Ident("cXse", 13, 17),         Ident("cXnst", 18, 23),
          Ident("cXnst_assert", 24, 36), Ident("cXntinue", 37, 45),
          Ident("cXntinuing", 46, 56),   Ident("dXfault", 57, 64),
          Ident("dXagnostic", 65, 75),   Ident("dXscard", 76, 83),
          Ident("eXse", 84, 88),         Ident("eXable", 89, 95),
          Ident("fXllthrough", 96, 107), Ident("fXlse", 108, 113),
          Ident("fXr", 114, 117),        Ident("lXt", 118, 121),
          Ident("lXop", 122, 126),       Ident("oXerride", 127, 135),
          Ident("rXquires", 136, 144),   Ident("rXturn", 145, 151),
          Ident("sXruct", 152, 158),     Ident("sXitch", 159, 165),
          Ident("tXue", 166, 170),       Ident("vXr", 171, 174),
          Ident("wXile", 175, 180),      Eof(1, 180)}},
        // A name ends at the end of its line whatever the break, and a non-ASCII break is not
        // read as a code point of the name.
        {"NameEndsAtEachBreak",
         "a\nb\rc\vd\fe\xC2\x85"
         "f\xE2\x80\xA8"
         "g\xE2\x80\xA9"
         "h",
         {{Type::kIdentifier, "a", 1, 1, 1, 2},
          {Type::kIdentifier, "b", 2, 1, 2, 2},
          {Type::kIdentifier, "c", 3, 1, 3, 2},
          {Type::kIdentifier, "d", 4, 1, 4, 2},
          {Type::kIdentifier, "e", 5, 1, 5, 2},
          {Type::kIdentifier, "f", 6, 1, 6, 2},
          {Type::kIdentifier, "g", 7, 1, 7, 2},
          {Type::kIdentifier, "h", 8, 1, 8, 2},
          Eof(8, 2)}},
        {"IdentifierEndsAtAsciiPunctuation",
         "ab.c9(",
         {Ident("ab", 1, 3), At(Type::kDot, 3, 4), Ident("c9", 4, 6), At(Type::kParenOpen, 6, 7),
          Eof(1, 7)}},
    };
}

// A token that may later be split is followed by placeholders, one for each byte after the first
// that could become a token. For ">>=" at columns 2 to 5 they begin at 3 and 4 and both end at 5
// like the token itself. AllForms leaves ">>=" out, so its two placeholders are covered by
// ShiftRightEqual.
std::vector<LexerCase> PunctuationCases() {
    // Matching is greedy from the left and does not look ahead for a better split: "--->" becomes
    // "--" at 2 to 4 and then "->" at 4 to 6. A dot with a digit behind it is a float even
    // directly after a name, so "x.5" is "x" and 0.5.
    return {
        {"ShiftRightEqual",
         "a>>=b",
         {Ident("a", 1, 2), At(Type::kShiftRightEqual, 2, 5), At(Type::kPlaceholder, 3, 5),
          At(Type::kPlaceholder, 4, 5), Ident("b", 5, 6), Eof(1, 6)}},
        {"AllForms",
         "& && &= -> @ / /= ! != [ ] { } : , = == > >= >> < <= << <<= % %= - -- -= . + ++ += | || "
         "|= ( ) ; * *= ~ ^ ^=",
         {{Type::kAmp},        {Type::kAmpAmp},       {Type::kPlaceholder},
          {Type::kAmpEqual},   {Type::kArrow},        {Type::kAt},
          {Type::kSlash},      {Type::kSlashEqual},   {Type::kBang},
          {Type::kBangEqual},  {Type::kBracketOpen},  {Type::kBracketClose},
          {Type::kBraceOpen},  {Type::kBraceClose},   {Type::kColon},
          {Type::kComma},      {Type::kEqual},        {Type::kEqualEqual},
          {Type::kGreater},    {Type::kGreaterEqual}, {Type::kPlaceholder},
          {Type::kShiftRight}, {Type::kPlaceholder},  {Type::kLess},
          {Type::kLessEqual},  {Type::kShiftLeft},    {Type::kShiftLeftEqual},
          {Type::kPercent},    {Type::kPercentEqual}, {Type::kMinus},
          {Type::kMinusMinus}, {Type::kPlaceholder},  {Type::kMinusEqual},
          {Type::kDot},        {Type::kPlus},         {Type::kPlusPlus},
          {Type::kPlusEqual},  {Type::kBar},          {Type::kBarBar},
          {Type::kBarEqual},   {Type::kParenOpen},    {Type::kParenClose},
          {Type::kSemicolon},  {Type::kStar},         {Type::kStarEqual},
          {Type::kTilde},      {Type::kCaret},        {Type::kCaretEqual},
          {Type::kEndOfFile}}},
        // '.' is a member access unless a digit follows it, on its line.
        {"DotOrFloat",
         "v.x.5 .y.\nb",
         {{Type::kIdentifier, "v", 1, 1, 1, 2},
          {Type::kDot, {}, 1, 2, 1, 3},
          {Type::kIdentifier, "x", 1, 3, 1, 4},
          {Type::kFloatLiteral, 0.5, 1, 4, 1, 6},
          {Type::kDot, {}, 1, 7, 1, 8},
          {Type::kIdentifier, "y", 1, 8, 1, 9},
          {Type::kDot, {}, 1, 9, 1, 10},
          {Type::kIdentifier, "b", 2, 1, 2, 2},
          Eof(2, 2)}},
        // Single-byte punctuation right after a name and after another, with no blank between.
        {"Adjacent",
         "f(a)[b]{c}:d,e;~@g",
         {Ident("f", 1, 2), At(Type::kParenOpen, 2, 3), Ident("a", 3, 4),
          At(Type::kParenClose, 4, 5), At(Type::kBracketOpen, 5, 6), Ident("b", 6, 7),
          At(Type::kBracketClose, 7, 8), At(Type::kBraceOpen, 8, 9), Ident("c", 9, 10),
          At(Type::kBraceClose, 10, 11), At(Type::kColon, 11, 12), Ident("d", 12, 13),
          At(Type::kComma, 13, 14), Ident("e", 14, 15), At(Type::kSemicolon, 15, 16),
          At(Type::kTilde, 16, 17), At(Type::kAt, 17, 18), Ident("g", 18, 19), Eof(1, 19)}},
        {"LongestForm",
         "x--->y",
         {Ident("x", 1, 2), At(Type::kMinusMinus, 2, 4), At(Type::kPlaceholder, 3, 4),
          At(Type::kArrow, 4, 6), Ident("y", 6, 7), Eof(1, 7)}},
        // A form never reaches over a line break: its second byte is on the same line or absent.
        {"FormsEndAtTheLine",
         "a>\n=b-\n>&\n&<<\n=",
         {{Type::kIdentifier, "a", 1, 1, 1, 2},
          {Type::kGreater, {}, 1, 2, 1, 3},
          {Type::kEqual, {}, 2, 1, 2, 2},
          {Type::kIdentifier, "b", 2, 2, 2, 3},
          {Type::kMinus, {}, 2, 3, 2, 4},
          {Type::kGreater, {}, 3, 1, 3, 2},
          {Type::kAmp, {}, 3, 2, 3, 3},
          {Type::kAmp, {}, 4, 1, 4, 2},
          {Type::kShiftLeft, {}, 4, 2, 4, 4},
          {Type::kEqual, {}, 5, 1, 5, 2},
          Eof(5, 2)}},
    };
}

// Limits are tested in pairs, the largest accepted value and the next one: 2147483647i against
// 2147483648i, 4294967295u against 4294967296u. For unsuffixed literals the limit is INT64_MAX, in
// hex too: 0x8000000000000000 is 2^63, one too many, and must be an error instead of wrapping to a
// negative number.
std::vector<LexerCase> IntegerCases() {
    // In hex an "f" is a digit, so 0x1f is 31 and not a suffixed 1. A letter that is no suffix
    // ends the literal without an error: "6p" is the integer 6 followed by the name "p". A line
    // break ends it as well, so "1\n.5" is 1 and 0.5, not 1.5.
    return {
        {"Zero", "0", {Int(Type::kIntLiteral, 0, 2), Eof(1, 2)}},
        {"LeadingZeros", "00", {Error("integer literal cannot have leading 0s")}},
        {"I32Max", "2147483647i", {Int(Type::kIntLiteralI, 2147483647, 12), Eof(1, 12)}},
        {"U32Max", "4294967295u", {Int(Type::kIntLiteralU, 4294967295, 12), Eof(1, 12)}},
        {"I32Overflow", "2147483648i", {Error("value cannot be represented as 'i32'")}},
        {"U32Overflow", "4294967296u", {Error("value cannot be represented as 'u32'")}},
        {"AbstractMax", "9223372036854775807", {Int(Type::kIntLiteral, INT64_MAX, 20), Eof(1, 20)}},
        {"AbstractOverflow",
         "9223372036854775808",
         {Error("value cannot be represented as 'abstract-int'")}},
        {"HexAbstractOverflow",
         "0x8000000000000000",
         {Error("value cannot be represented as 'abstract-int'")}},
        {"HexInteger", "0x1f", {Int(Type::kIntLiteral, 31, 5), Eof(1, 5)}},
        {"HexUpper", "0XaBu", {Int(Type::kIntLiteralU, 0xab, 6), Eof(1, 6)}},
        {"HexNoDigits", "0x", {Error(kNoDigits)}},
        {"HexDotExponentNoDigits", "0x.p1", {Error(kNoDigits)}},
        {"Unsigned", "1u", {Int(Type::kIntLiteralU, 1, 3), Eof(1, 3)}},
        // Integers ended by what follows them: punctuation, a suffix, a name, a blank, the line.
        {"IntegersBeforeEachFollower",
         "1) 2;3u 4i 5]6p 0 70\n8",
         {{Type::kIntLiteral, int64_t{1}, 1, 1, 1, 2},
          {Type::kParenClose, {}, 1, 2, 1, 3},
          {Type::kIntLiteral, int64_t{2}, 1, 4, 1, 5},
          {Type::kSemicolon, {}, 1, 5, 1, 6},
          {Type::kIntLiteralU, int64_t{3}, 1, 6, 1, 8},
          {Type::kIntLiteralI, int64_t{4}, 1, 9, 1, 11},
          {Type::kIntLiteral, int64_t{5}, 1, 12, 1, 13},
          {Type::kBracketClose, {}, 1, 13, 1, 14},
          {Type::kIntLiteral, int64_t{6}, 1, 14, 1, 15},
          {Type::kIdentifier, "p", 1, 15, 1, 16},
          {Type::kIntLiteral, int64_t{0}, 1, 17, 1, 18},
          {Type::kIntLiteral, int64_t{70}, 1, 19, 1, 21},
          {Type::kIntLiteral, int64_t{8}, 2, 1, 2, 2},
          Eof(2, 2)}},
        {"IntThenDotOnNextLine",
         "1\n.5",
         {Int(Type::kIntLiteral, 1, 2), {Type::kFloatLiteral, 0.5, 2, 1, 2, 3}, Eof(2, 3)}},
    };
}

// The parentheses matter: they choose the constructor taking a count and a character, while braces
// would ask for a list of characters.
std::string Zeros(size_t n) {
    return std::string(n, '0');
}

// The digits and the exponent only count together. A dot, 400 zeros and a 1 make 1e-401, which
// underflows to zero; with e5 it is 1e-396 and still zero, but with e800 it is 1e399, beyond a
// double, and so an error. Underflow gives 0.0 without complaint, overflow does not.
std::vector<LexerCase> DecimalFloatCases() {
    // Range is judged on the written value, before rounding: 65505h is refused although the
    // nearest f16 is 65504, and 3.4028235e38f although it would round to the largest f32. The
    // message for an incomplete exponent quotes the text up to where digits were due, so "1.5e-x"
    // is quoted as "1.5e-". Without an exponent sign or suffix that fits, the rest is a new token:
    // "1.0u" is 1.0 and the name "u".
    return {
        {"Simple", "1.5", {Float(Type::kFloatLiteral, 1.5, 4), Eof(1, 4)}},
        {"LeadingZerosFloat", "007.5", {Float(Type::kFloatLiteral, 7.5, 6), Eof(1, 6)}},
        {"FractionOnly", ".25", {Float(Type::kFloatLiteral, 0.25, 4), Eof(1, 4)}},
        {"TrailingDot", "2.", {Float(Type::kFloatLiteral, 2.0, 3), Eof(1, 3)}},
        {"F32Suffix", "1f", {Float(Type::kFloatLiteralF, 1.0, 3), Eof(1, 3)}},
        {"ZeroF32", "0f", {Float(Type::kFloatLiteralF, 0.0, 3), Eof(1, 3)}},
        {"F16Suffix", "1h", {Float(Type::kFloatLiteralH, 1.0, 3), Eof(1, 3)}},
        {"F32Rounds",
         "0.1f",
         {Float(Type::kFloatLiteralF, static_cast<double>(0.1f), 5), Eof(1, 5)}},
        // 0.1 rounds to the nearest f32, then its mantissa is cut to 10 bits.
        {"F16Quantised", "0.1h", {Float(Type::kFloatLiteralH, 0.0999755859375, 5), Eof(1, 5)}},
        {"Exponent", "1.5e3", {Float(Type::kFloatLiteral, 1500.0, 6), Eof(1, 6)}},
        {"FloatThenIdentifier",
         "1.0u",
         {Float(Type::kFloatLiteral, 1.0, 4), Ident("u", 4, 5), Eof(1, 5)}},
        {"Underflow", "1e-400", {Float(Type::kFloatLiteral, 0.0, 7), Eof(1, 7)}},
        {"Overflow", "1e400", {ErrorOver(kAbstractFloatRange, 1, 6)}},
        {"ManyZerosUnderflow",
         "." + Zeros(400) + "1",
         {Float(Type::kFloatLiteral, 0.0, 403), Eof(1, 403)}},
        {"ManyZerosSmallExponentF32",
         "." + Zeros(400) + "1e5f",
         {Float(Type::kFloatLiteralF, 0.0, 406), Eof(1, 406)}},
        {"ManyZerosLargeExponent",
         "." + Zeros(400) + "1e800",
         {ErrorOver(kAbstractFloatRange, 1, 407)}},
        {"F32AboveMax", "3.4028235e38f", {Error(kF32Range)}},
        {"F32Max",
         "3.4028234663852886e38f",
         {Float(Type::kFloatLiteralF, 3.4028234663852886e38, 23), Eof(1, 23)}},
        {"F16Max", "65504h", {Float(Type::kFloatLiteralH, 65504.0, 7), Eof(1, 7)}},
        {"F16AboveMax", "65505h", {Error(kF16Range)}},
        {"F16Overflow", "1e400h", {Error(kF16Range)}},
        {"IncompleteExponent", "1e", {Error("incomplete exponent for floating point literal: 1e")}},
        {"IncompleteSignedExponent",
         "1.5e-x",
         {Error("incomplete exponent for floating point literal: 1.5e-")}},
        {"IncompletePlusExponent",
         "1e+",
         {Error("incomplete exponent for floating point literal: 1e+")}},
    };
}

// A suffix is recognised only after an exponent, since "f" is a hex digit: 0x1.8f is 1 + 143/256 =
// 1.55859375 with no suffix. Hex floats must fit their type exactly, subnormals included:
// 0x1p-149f is accepted, while 0x1.8p-149f needs a bit worth 2^-150 and fails. 0x1p-1075f is
// nevertheless 0.0 and no error, as the value is zero as a double already.
std::vector<LexerCase> HexFloatCases() {
    // Zeros at the end of the fraction do not count towards the mantissa: 1 followed by a dot and
    // 20 zeros is 1.0, but 16 zeros and a 1 after the dot are too many digits, and so are 17 zeros
    // before the dot. A zero mantissa accepts an exponent of thirty nines, which with a mantissa
    // of 1 is an error.
    return {
        {"NoExponent", "0x1.8f", {Float(Type::kFloatLiteral, 1.55859375, 7), Eof(1, 7)}},
        {"F32Suffix", "0x1p4f", {Float(Type::kFloatLiteralF, 16.0, 7), Eof(1, 7)}},
        {"Fraction", "0x1.8p1", {Float(Type::kFloatLiteral, 3.0, 8), Eof(1, 8)}},
        {"ZeroIntegerPart", "0x0.1p0", {Float(Type::kFloatLiteral, 0.0625, 8), Eof(1, 8)}},
        {"F16Suffix", "0x1.8p-1h", {Float(Type::kFloatLiteralH, 0.75, 10), Eof(1, 10)}},
        {"MissingExponent", "0x1p", {Error("expected an exponent value for hex float")}},
        {"MissingExponentBeforeSuffix",
         "0x1pf",
         {Error("expected an exponent value for hex float")}},
        {"SmallestF32Subnormal",
         "0x1p-149f",
         {Float(Type::kFloatLiteralF, std::ldexp(1.0, -149), 10), Eof(1, 10)}},
        {"BelowF32Subnormal", "0x1p-150f", {ErrorOver(kF32Exact, 1, 10)}},
        {"F32LosesBits", "0x1.000001p0f", {ErrorOver(kF32Exact, 1, 14)}},
        {"F32KeepsBits",
         "0x1.000002p0f",
         {Float(Type::kFloatLiteralF, 1.0 + std::ldexp(1.0, -23), 14), Eof(1, 14)}},
        {"F32SubnormalLosesBit", "0x1.8p-149f", {ErrorOver(kF32Exact, 1, 12)}},
        {"F32Overflow", "0x1p128f", {ErrorOver(kF32Range, 1, 9)}},
        {"F16Overflow", "0x1p16h", {ErrorOver(kF16Range, 1, 8)}},
        {"BelowF16Subnormal",
         "0x1p-25h",
         {ErrorOver("value cannot be exactly represented as 'f16'", 1, 9)}},
        {"AbstractOverflow", "0x1p1024", {ErrorOver(kAbstractFloatRange, 1, 9)}},
        {"ZeroHugeExponent",
         "0x0p" + std::string(30, '9'),
         {Float(Type::kFloatLiteral, 0.0, 35), Eof(1, 35)}},
        {"SmallestDoubleSubnormal",
         "0x1p-1074",
         {Float(Type::kFloatLiteral, std::ldexp(1.0, -1074), 10), Eof(1, 10)}},
        {"UnderflowsDouble", "0x1p-1075", {Float(Type::kFloatLiteral, 0.0, 10), Eof(1, 10)}},
        {"UnderflowsDoubleF32", "0x1p-1075f", {Float(Type::kFloatLiteralF, 0.0, 11), Eof(1, 11)}},
        {"ExponentTooLarge",
         "0x1p" + std::string(30, '9'),
         {Error("exponent is too large for hex float")}},
        {"ExponentAboveLimit",
         "0x1p9223372036854774785",
         {ErrorOver("exponent is too large for hex float", 1, 24)}},
        {"NegativeExponentAtLimit",
         "0x0.0001p-9223372036854774784",
         {Float(Type::kFloatLiteral, 0.0, 30), Eof(1, 30)}},
        {"MantissaTooLarge",
         "0x1" + Zeros(17) + "p0",
         {Error("mantissa is too large for hex float")}},
        {"MantissaTrailingZerosDropped",
         "0x1." + Zeros(20) + "p0",
         {Float(Type::kFloatLiteral, 1.0, 27), Eof(1, 27)}},
        {"MantissaFractionTooLarge",
         "0x1." + Zeros(16) + "1p0",
         {Error("mantissa is too large for hex float")}},
    };
}

// Replaces GoogleTest's running numbers with the case's name, giving tests such as
// Blanks/LexerTest.Tokens/Empty. Renaming a case thus changes the name by which filters select it.
std::string CaseName(const testing::TestParamInfo<LexerCase>& info) {
    return info.param.name;
}

// The first argument is the prefix that keeps the tables apart; it is needed because case names
// repeat between them, for example F32Suffix in both float tables. ValuesIn copies the cases, so
// passing a temporary vector is fine.
INSTANTIATE_TEST_SUITE_P(Blanks, LexerTest, testing::ValuesIn(BlankAndCommentCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Identifiers, LexerTest, testing::ValuesIn(IdentifierCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Punctuation, LexerTest, testing::ValuesIn(PunctuationCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Integers, LexerTest, testing::ValuesIn(IntegerCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(DecimalFloats,
                         LexerTest,
                         testing::ValuesIn(DecimalFloatCases()),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(HexFloats, LexerTest, testing::ValuesIn(HexFloatCases()), CaseName);

// With at most 53 significant bits nothing is rounded, so the lexer's bit-built double must equal
// what the C library makes of the same text.
TEST(LexerHexFloatTest, AgreesWithStrtod) {
    // Chosen to cover the normal range, its upper end (0x1.fffffffffffffp1023) and subnormals such
    // as 0x1.23p-1060, whose lowest bit, worth 2^-1068, a double can still hold. Every text has an
    // exponent and no suffix: strtod knows no suffixes. When adding one, keep it within 53
    // significant bits.
    const char* kTexts[] = {
        "0x1p0",
        "0x1.8p1",
        "0xabc.defp-3",
        "0x0.000001p0",
        "0x1.fffffffffffffp1023",
        "0x1p-1022",
        "0x0.8p-1022",
        "0x1.23p-1060",
        "0x.8p0",
        "0xFFFFFFFFFFFFFp0",
        "0x1fffffffffffffp-10",
        "0x123456789abcdp+100",
        "0x0.0000000000001p-1000",
        "0x1P+3",
        "0x3.p-2",
        "0x10.1p4",
    };
    for (const char* text : kTexts) {
        auto file = MakeFile(text);
        // The temporary lexer is gone after this statement; the file, which the tokens refer to,
        // lives until the end of the iteration.
        TokenList tokens = Lexer(file.get()).Lex();
        // The literal and the end-of-file token. Any other count means that the literal was split
        // or refused, and the accesses to the first token below rely on this check. A failure ends
        // the whole test, so later texts are not tried.
        ASSERT_EQ(tokens.size(), 2u) << text;
        ASSERT_EQ(tokens[0].type(), Type::kFloatLiteral) << text << ": " << tokens[0].ToText();
        // The null second argument means that strtod does not say where it stopped reading.
        double expected = std::strtod(text, nullptr);
        EXPECT_EQ(Bits(tokens[0].FloatValue()), Bits(expected))
            << text << ": " << tokens[0].FloatValue() << " vs " << expected;
    }
}

TEST(TokenTest, TextsAndNames) {
    Source source;
    // The value is given as int64_t because the largest u32 does not fit a 32-bit int; the suffix
    // in the text comes from the kind, not from the value.
    EXPECT_EQ(Token(Type::kIntLiteralU, source, int64_t{4294967295}).ToText(), "4294967295u");
    EXPECT_EQ(Token(Type::kIntLiteral, source, int64_t{-3}).ToText(), "-3");
    EXPECT_EQ(Token(Type::kIntLiteralI, source, int64_t{7}).ToText(), "7i");
    EXPECT_EQ(Token(Type::kFloatLiteralH, source, 0.5).ToText(), "0.500000h");
    // Floats are printed with six decimals, so 1e-7 reads as zero. The text is fit for messages
    // but cannot be turned back into the value.
    EXPECT_EQ(Token(Type::kFloatLiteral, source, 1e-7).ToText(), "0.000000");
    EXPECT_EQ(Token(Type::kFloatLiteralF, source, 1.5).ToText(), "1.500000f");
    // An error's message may be passed as a std::string or as a literal; both must read back
    // alike.
    EXPECT_EQ(Token(Type::kError, source, std::string("owned")).ToText(), "owned");
    EXPECT_EQ(Token(Type::kError, source, "viewed").ToText(), "viewed");
    // Asking a token without a value is allowed: the text is empty and the integer is 0.
    EXPECT_EQ(Token(Type::kComma, source).ToText(), "");
    EXPECT_EQ(Token(Type::kComma, source).IntValue(), 0);

    std::string_view text = "fn";
    // The kind decides, not the stored value: the same text that an identifier returns is withheld
    // when the token is a keyword. Callers can therefore test IdentifierText() without checking
    // the kind first.
    EXPECT_EQ(Token(Type::kFn, source, text).IdentifierText(), "");
    EXPECT_EQ(Token(Type::kFn, source, text).ToText(), "");
    EXPECT_EQ(Token(Type::kIdentifier, source, text).IdentifierText(), "fn");

    // The template brackets are kinds of their own but share their spelling with the comparison
    // operators, so a name does not identify a kind.
    EXPECT_EQ(Token::TypeName(Type::kTemplateArgsRight), ">");
    EXPECT_EQ(Token::TypeName(Type::kGreater), ">");
    EXPECT_EQ(Token::TypeName(Type::kTemplateArgsLeft), "<");
    EXPECT_EQ(Token::TypeName(Type::kLess), "<");
    EXPECT_EQ(Token::TypeName(Type::kBar), "|");
    EXPECT_EQ(Token::TypeName(Type::kBarBar), "||");
    EXPECT_EQ(Token::TypeName(Type::kBarEqual), "|=");
    EXPECT_EQ(Token::TypeName(Type::kFloatLiteralF), "'f'-suffixed float literal");
    EXPECT_EQ(Token::TypeName(Type::kEndOfFile), "end of file");
    EXPECT_EQ(Token::TypeName(Type::kAlias), "alias");
    EXPECT_EQ(Token::TypeName(Type::kWhile), "while");
    // Numbers that belong to no kind, above the range and below it, must yield a fixed text; a
    // name table indexed without checking both ends would be read out of bounds.
    EXPECT_EQ(Token::TypeName(static_cast<Type>(85)), "<unknown>");
    EXPECT_EQ(Token::TypeName(static_cast<Type>(-1)), "<unknown>");
}

TEST(TokenTest, Placeholders) {
    Source source;
    // Hides the outer LexerCase within this test; the two are unrelated.
    struct LexerCase {
        Type type;
        size_t placeholders;
    };
    // The count is the number of extra tokens a split can produce: ">>=" can fall apart into
    // three, so it has 2, and ">=" into two, so it has 1. Forms beginning with "<" have none, nor
    // has "||". These numbers must agree with the kPlaceholder rows in PunctuationCases().
    const LexerCase kCases[] = {
        {Type::kAmpAmp, 1},     {Type::kGreaterEqual, 1},    {Type::kShiftRight, 1},
        {Type::kMinusMinus, 1}, {Type::kShiftRightEqual, 2}, {Type::kShiftLeftEqual, 0},
        {Type::kShiftLeft, 0},  {Type::kBarBar, 0},          {Type::kGreater, 0},
    };
    for (const LexerCase& c : kCases) {
        EXPECT_EQ(Token(c.type, source).Placeholders(), c.placeholders) << Token::TypeName(c.type);
    }
}

}  // namespace
}  // namespace lumo::wgsl::reader
