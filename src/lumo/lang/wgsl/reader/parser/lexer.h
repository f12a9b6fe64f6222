// Turns the text of one WGSL source file into its complete token list.

#ifndef LUMO_LANG_WGSL_READER_PARSER_LEXER_H_
#define LUMO_LANG_WGSL_READER_PARSER_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lumo/lang/wgsl/reader/parser/token.h"
#include "lumo/utils/diagnostic/source.h"

namespace lumo::wgsl::reader {

/// Lexes a whole source file line by line over the file's line table, so no token spans a line
/// break. Lexing stops at the first problem, which becomes the last token (kind kError, the
/// message as value); the lexer itself reports nothing.
class Lexer {
  public:
    /// Binds `file`, which must outlive the tokens (identifiers view its lines).
    explicit Lexer(const Source::File* file);
    ~Lexer();

    /// Returns every token of the file. The list ends with exactly one kEndOfFile or kError token;
    /// placeholder tokens follow each token that the template-list classification may split.
    TokenList Lex();

  private:
    /// The next token. Inlined into Lex(), its only caller: the call per token cost as much as
    /// lexing the commonest tokens.
    [[gnu::always_inline]] inline Token Next();
    /// Next() for what is not a name or punctuation at the cursor or after one space.
    Token NextOther();
    /// Skips nothing or a single space when the byte after it starts a token on the same line
    /// (an ASCII byte that is neither a blank nor '/'); @returns false, having moved nothing, when
    /// SkipBlanksAndComments() must look.
    bool SkipSingleBlank();
    std::optional<Token> SkipBlanksAndComments();
    std::optional<Token> SkipComment();
    std::optional<Token> TryFloat();
    std::optional<Token> TryHexFloat();
    std::optional<Token> TryInteger();
    std::optional<Token> TryIdentifier();
    /// The name (identifier or keyword) whose bytes [@p start, @p end) of the current line are
    /// known to begin it, continued over what may continue a name; or the error it makes.
    [[gnu::always_inline]] inline Token Name(size_t start, size_t end);
    /// Name() once its ASCII run ends at a non-ASCII byte of the line, at @p end: kept out of
    /// line, so that the common all-ASCII name takes no decoding path.
    Token NameBeyondAscii(size_t start, size_t end);
    /// The token of the name [@p start, @p end) of the current line, which starts at the cursor;
    /// moves the cursor past it.
    [[gnu::always_inline]] inline Token NameToken(size_t start, size_t end);
    /// A punctuation token's kind and length in bytes.
    struct Punctuation {
        Token::Type type;
        size_t length;
    };
    /// The punctuation starting at the current byte, longest form first; length 0 when none does.
    /// Only measured, so that the token is built once, in the place it is returned to.
    Punctuation MatchPunctuation() const;
    /// Consumes @p punctuation and returns its token.
    Token PunctuationToken(Punctuation punctuation);
    Token IntegerToken(Source source, size_t start, size_t prefix_length, int base);

    /// A zero-width source at the current location.
    Source BeginSource() const;
    /// Ends `source` at the current location.
    void EndSource(Source& source) const;

    // The character queries run for every byte of the source: they stay inline.

    /// @returns the current line, or an empty view past the last one.
    std::string_view Line() const { return line_; }
    size_t Pos() const { return location_.column - 1; }
    size_t LineLength() const { return Line().size(); }
    /// @returns the byte at @p offset of the current line, or 0 past its end.
    char At(size_t offset) const {
        std::string_view line = Line();
        return offset < line.size() ? line[offset] : 0;
    }
    bool IsEol() const { return Pos() >= LineLength(); }
    bool IsEof() const { return location_.line >= line_count_ && IsEol(); }
    bool IsNull() const { return Pos() < LineLength() && At(Pos()) == 0; }
    bool Matches(size_t offset, char byte) const {
        return offset < LineLength() && At(offset) == byte;
    }
    bool Matches(size_t offset, std::string_view text) const;
    void Advance(size_t bytes = 1) { location_.column += static_cast<uint32_t>(bytes); }
    void NextLine() {
        location_.line++;
        location_.column = 1;
        line_ = LineAt(location_.line);
    }
    /// @returns line @p line (counted from 1), or an empty view past the last one.
    std::string_view LineAt(uint32_t line) const {
        const auto& lines = file_->content.lines;
        return line - 1 < lines.size() ? lines[line - 1] : std::string_view();
    }

    const Source::File* file_;
    Source::Location location_{1, 1};
    // The current line and the number of lines, kept at hand: every byte asks for them.
    std::string_view line_;
    size_t line_count_ = 0;
};

}  // namespace lumo::wgsl::reader

#endif  // LUMO_LANG_WGSL_READER_PARSER_LEXER_H_
