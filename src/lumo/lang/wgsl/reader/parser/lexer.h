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
    std::vector<Token> Lex();

  private:
    Token Next();
    std::optional<Token> SkipBlanksAndComments();
    std::optional<Token> SkipComment();
    std::optional<Token> TryFloat();
    std::optional<Token> TryHexFloat();
    std::optional<Token> TryInteger();
    std::optional<Token> TryIdentifier();
    std::optional<Token> TryPunctuation();
    Token IntegerToken(Source source, size_t start, size_t prefix_length, int base);

    /// A zero-width source at the current location.
    Source BeginSource() const;
    /// Ends `source` at the current location.
    void EndSource(Source& source) const;

    std::string_view Line() const;
    size_t Pos() const { return location_.column - 1; }
    size_t LineLength() const { return Line().size(); }
    char At(size_t offset) const;
    bool IsEol() const { return Pos() >= LineLength(); }
    bool IsEof() const;
    bool IsNull() const { return Pos() < LineLength() && At(Pos()) == 0; }
    bool Matches(size_t offset, char byte) const;
    bool Matches(size_t offset, std::string_view text) const;
    void Advance(size_t bytes = 1);
    void NextLine();

    const Source::File* file_;
    Source::Location location_{1, 1};
};

}  // namespace lumo::wgsl::reader

#endif  // LUMO_LANG_WGSL_READER_PARSER_LEXER_H_
