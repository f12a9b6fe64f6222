// Tests of a token's value across the moves a growing token list makes.

#include "lumo/lang/wgsl/reader/parser/token.h"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace lumo::wgsl::reader {
namespace {

using Type = Token::Type;

Source At(uint32_t line, uint32_t column) {
    return Source(Source::Range(Source::Location{line, column}));
}

// Tokens of every kind of value, in a list that starts with room for one and so moves every
// token several times as it grows: each keeps its value and source. Text a token owns is freed
// once, by the token that holds it last (a leak or a second free is a sanitizer report).
TEST(TokenTest, ValuesSurviveTheListsMoves) {
    // Views of part of a larger text: the view's length, not the end of the text, ends it.
    const std::string_view source_text = "alpha_beta";
    TokenList tokens;
    tokens.reserve(1);
    for (int round = 0; round < 20; round++) {
        tokens.emplace_back(Type::kIdentifier, At(1, 1), source_text.substr(0, 5));
        tokens.emplace_back(Type::kError, At(2, 1),
                            "unterminated block comment " + std::to_string(round));
        tokens.emplace_back(Type::kIntLiteralI, At(3, 1), int64_t{-9007199254740993});
        tokens.emplace_back(Type::kFloatLiteralF, At(4, 1), 0.1);
        tokens.emplace_back(Type::kSemicolon, At(5, 7));
    }
    ASSERT_EQ(tokens.size(), 100u);
    for (size_t i = 0; i < tokens.size(); i += 5) {
        const std::string round = std::to_string(i / 5);
        EXPECT_EQ(tokens[i].IdentifierText(), "alpha");
        EXPECT_EQ(tokens[i].ToText(), "alpha");
        EXPECT_EQ(tokens[i + 1].ToText(), "unterminated block comment " + round);
        EXPECT_EQ(tokens[i + 1].IdentifierText(), "");
        EXPECT_EQ(tokens[i + 2].IntValue(), -9007199254740993);
        EXPECT_EQ(tokens[i + 2].ToText(), "-9007199254740993i");
        EXPECT_EQ(tokens[i + 3].FloatValue(), 0.1);
        EXPECT_TRUE(tokens[i + 4].Is(Type::kSemicolon));
        EXPECT_EQ(tokens[i + 4].ToText(), "");
        EXPECT_EQ(tokens[i + 4].source().range.begin.column, 7u);
        EXPECT_EQ(tokens[i + 1].source().range.begin.line, 2u);
    }

    // Assigned over: an owned text by another (the first is freed), a view by an owned text and
    // an owned text by a number; the moved-from tokens free nothing.
    tokens[1] = std::move(tokens[6]);
    EXPECT_EQ(tokens[1].ToText(), "unterminated block comment 1");
    tokens[0] = std::move(tokens[11]);
    EXPECT_EQ(tokens[0].ToText(), "unterminated block comment 2");
    tokens[16] = std::move(tokens[2]);
    EXPECT_EQ(tokens[16].IntValue(), -9007199254740993);
    Token taken(std::move(tokens[0]));
    EXPECT_EQ(taken.ToText(), "unterminated block comment 2");
    tokens.clear();
    EXPECT_EQ(taken.ToText(), "unterminated block comment 2");
}

}  // namespace
}  // namespace lumo::wgsl::reader
