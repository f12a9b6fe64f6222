// Tests of template-list discovery over lexed tokens.

#include "lumo/lang/wgsl/reader/parser/classify_template_args.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/reader/parser/lexer.h"

namespace lumo::wgsl::reader {
namespace {

using Type = Token::Type;

// Prints a classified token list compactly: template delimiters as "<(" and ")>", placeholders
// as "#", identifiers by their text, everything else by its kind's name.
std::string Show(const TokenList& tokens) {
    std::string out;
    for (const Token& token : tokens) {
        if (!out.empty()) {
            out += " ";
        }
        switch (token.type()) {
            case Type::kTemplateArgsLeft:
                out += "<(";
                break;
            case Type::kTemplateArgsRight:
                out += ")>";
                break;
            case Type::kPlaceholder:
                out += "#";
                break;
            case Type::kEndOfFile:
                out += "EOF";
                break;
            case Type::kIdentifier:
                out += token.IdentifierText();
                break;
            case Type::kIntLiteral:
                out += token.ToText();
                break;
            default:
                out += Token::TypeName(token.type());
                break;
        }
    }
    return out;
}

struct Case {
    const char* name;
    const char* wgsl;
    const char* classified;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

class ClassifyTemplateArgsTest : public testing::TestWithParam<Case> {};

TEST_P(ClassifyTemplateArgsTest, Classifies) {
    const Case& c = GetParam();
    Source::File file("test.wgsl", c.wgsl);
    TokenList tokens = Lexer(&file).Lex();
    ClassifyTemplateArguments(tokens);
    EXPECT_EQ(Show(tokens), c.classified);
}

const Case kCases[] = {
    // Examples of the WGSL specification's template-list discovery.
    {"NestedCall", "A ( B < C, D > ( E ) )", "A ( B <( C , D )> ( E ) ) EOF"},
    {"ComparisonInsideCall", "array<i32,select(2,3,a>b)>",
     "array <( i32 , select ( 2 , 3 , a > b ) )> EOF"},
    {"AcrossIndexing", "a[b<d]>()", "a [ b < d ] > ( ) EOF"},
    {"ShiftLeftInside", "A<B<<C>", "A <( B << C )> EOF"},
    {"LessEqualInside", "A<B<=C>", "A <( B <= C )> EOF"},
    {"GreaterEqualInParens", "A<(B>=C)>", "A <( ( B >= # C ) )> EOF"},
    {"NotEqualInParens", "A<(B!=C)>", "A <( ( B != C ) )> EOF"},
    {"EqualEqualInParens", "A<(B==C)>", "A <( ( B == C ) )> EOF"},
    {"OrOfComparisons", "a<b || c>d", "a < b || c > d EOF"},
    // Splitting compound closers.
    {"ShiftRightClosesTwo", "array<vec4<f32>>", "array <( vec4 <( f32 )> )> EOF"},
    {"GreaterEqualSplits", "a<b>=c", "a <( b )> = c EOF"},
    {"ShiftRightEqualClosesTwo", "a<b<c>>=d", "a <( b <( c )> )> = d EOF"},
    {"ShiftRightEqualClosesOne", "x<y>>=z", "x <( y )> >= # z EOF"},
    {"PurelySyntactic", "x = a < b > c;", "x = a <( b )> c ; EOF"},
    {"AndAndDropsCandidate", "x = a < b && c > d;", "x = a < b && # c > d ; EOF"},
    {"SameDepthInCall", "f(a < b, c > d)", "f ( a <( b , c )> d ) EOF"},
    {"DeeperCloserIgnored", "x = a < (b > c);", "x = a < ( b > c ) ; EOF"},
    {"VarStartsList", "var<private> v : i32;", "var <( private )> v : i32 ; EOF"},
    {"KeywordDoesNotStartList", "let<a>", "let < a > EOF"},
    {"LiteralDoesNotStartList", "1<a>", "1 < a > EOF"},
    {"UnpairedShiftRight", "a >> 2", "a >> # 2 EOF"},
    {"UnclosedStaysLess", "a<b", "a < b EOF"},
    {"SemicolonClears", "a<b; c>d", "a < b ; c > d EOF"},
};

INSTANTIATE_TEST_SUITE_P(,
                         ClassifyTemplateArgsTest,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A split token keeps the range of the whole compound token; the placeholder keeps its own.
TEST(ClassifyTemplateArgsSourceTest, SplitTokensKeepTheirSources) {
    Source::File file("test.wgsl", "array<vec4<f32>>");
    TokenList tokens = Lexer(&file).Lex();
    ClassifyTemplateArguments(tokens);
    ASSERT_EQ(tokens.size(), 8u);
    const Token& outer_close = tokens[6];
    const Token& inner_close = tokens[5];
    EXPECT_EQ(inner_close.type(), Type::kTemplateArgsRight);
    EXPECT_EQ(inner_close.source().range.begin.column, 15u);
    EXPECT_EQ(inner_close.source().range.end.column, 17u);
    EXPECT_EQ(outer_close.type(), Type::kTemplateArgsRight);
    EXPECT_EQ(outer_close.source().range.begin.column, 16u);
    EXPECT_EQ(outer_close.source().range.end.column, 17u);
}

TEST(ClassifyTemplateArgsSourceTest, ShiftRightEqualPlaceholders) {
    Source::File file("test.wgsl", "a<b<c>>=d");
    TokenList tokens = Lexer(&file).Lex();
    ClassifyTemplateArguments(tokens);
    // a < b < c >>= # # d EOF
    ASSERT_EQ(tokens.size(), 10u);
    const uint32_t kBegin[] = {6, 7, 8};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tokens[5 + i].source().range.begin.column, kBegin[i]) << i;
        EXPECT_EQ(tokens[5 + i].source().range.end.column, 9u) << i;
    }
    EXPECT_EQ(tokens[7].type(), Type::kEqual);
}

TEST(ClassifyTemplateArgsDeathTest, CompoundCloserWithoutPlaceholder) {
    Source source;
    TokenList tokens;
    tokens.emplace_back(Type::kIdentifier, source, std::string_view("a"));
    tokens.emplace_back(Type::kLess, source);
    tokens.emplace_back(Type::kShiftRight, source);
    tokens.emplace_back(Type::kEndOfFile, source);
    EXPECT_DEATH(ClassifyTemplateArguments(tokens),
                 "LUMO_ASSERT\\(next->type\\(\\) == Token::Type::kPlaceholder\\)");
}

}  // namespace
}  // namespace lumo::wgsl::reader
