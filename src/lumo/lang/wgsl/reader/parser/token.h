// One lexed WGSL token: its kind, where it stands in the source, and its value.

#ifndef LUMO_LANG_WGSL_READER_PARSER_TOKEN_H_
#define LUMO_LANG_WGSL_READER_PARSER_TOKEN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/ice/assert.h"
#include "lumo/utils/memory/huge_pages.h"

namespace lumo::wgsl::reader {

/// A token of the lexer's output. Identifier and keyword tokens view their bytes inside the source
/// file's lines, so the file must outlive the tokens.
class Token {
  public:
    /// The kinds of token. The values are fixed; kTemplateArgsLeft and kTemplateArgsRight are only
    /// made by the template-list classification.
    enum class Type : int16_t {
        kError = -2,
        kUninitialized = 0,
        kPlaceholder = 1,
        kEndOfFile = 2,
        kIdentifier = 3,
        kFloatLiteral = 4,
        kFloatLiteralF = 5,
        kFloatLiteralH = 6,
        kIntLiteral = 7,
        kIntLiteralI = 8,
        kIntLiteralU = 9,
        kAmp = 10,
        kAmpAmp = 11,
        kArrow = 12,
        kAt = 13,
        kSlash = 14,
        kBang = 15,
        kBracketOpen = 16,
        kBracketClose = 17,
        kBraceOpen = 18,
        kBraceClose = 19,
        kColon = 20,
        kComma = 21,
        kEqual = 22,
        kEqualEqual = 23,
        kTemplateArgsRight = 24,
        kGreater = 25,
        kGreaterEqual = 26,
        kShiftRight = 27,
        kTemplateArgsLeft = 28,
        kLess = 29,
        kLessEqual = 30,
        kShiftLeft = 31,
        kPercent = 32,
        kMinus = 33,
        kMinusMinus = 34,
        kBangEqual = 35,
        kDot = 36,
        kPlus = 37,
        kPlusPlus = 38,
        kBar = 39,
        kBarBar = 40,
        kParenOpen = 41,
        kParenClose = 42,
        kSemicolon = 43,
        kStar = 44,
        kTilde = 45,
        kUnderscore = 46,
        kCaret = 47,
        kPlusEqual = 48,
        kMinusEqual = 49,
        kStarEqual = 50,
        kSlashEqual = 51,
        kPercentEqual = 52,
        kAmpEqual = 53,
        kBarEqual = 54,
        kCaretEqual = 55,
        kShiftRightEqual = 56,
        kShiftLeftEqual = 57,

        kAlias = 58,
        kBreak,
        kCase,
        kConst,
        kConstAssert,
        kContinue,
        kContinuing,
        kDefault,
        kDiagnostic,
        kDiscard,
        kElse,
        kEnable,
        kFallthrough,
        kFalse,
        kFn,
        kFor,
        kIf,
        kLet,
        kLoop,
        kOverride,
        kRequires,
        kReturn,
        kStruct,
        kSwitch,
        kTrue,
        kVar,
        kWhile,
    };

    /// The printed name of a kind, as the parser's messages show it ("<unknown>" outside the
    /// table).
    static std::string_view TypeName(Type type);

    /// A token without value (it holds the integer 0).
    Token(Type type, const Source& source);
    /// A token owning its text (identifiers built at run time, error messages with context).
    Token(Type type, const Source& source, std::string text);
    /// A float literal.
    Token(Type type, const Source& source, double value);
    /// A token viewing constant text (error messages).
    Token(Type type, const Source& source, const char* text);
    /// A token viewing text that outlives it (identifiers and keywords in the source's lines).
    Token(Type type, const Source& source, std::string_view text);
    /// An integer literal.
    Token(Type type, const Source& source, int64_t value);

    // Defined here, so that the lexer's and the parser's many moves of tokens are inlined. A
    // move copies the few words of the token; text the token owns goes with it.
    Token(Token&& other) noexcept
        : source_(other.source_),
          value_(other.value_),
          text_length_(other.text_length_),
          type_(other.type_),
          kind_(other.kind_) {
        other.kind_ = ValueKind::kInteger;
    }
    Token& operator=(Token&& other) noexcept {
        if (this != &other) {
            FreeOwnedText();
            source_ = other.source_;
            value_ = other.value_;
            text_length_ = other.text_length_;
            type_ = other.type_;
            kind_ = other.kind_;
            other.kind_ = ValueKind::kInteger;
        }
        return *this;
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { FreeOwnedText(); }

    Type type() const { return type_; }
    /// Re-kinds the token in place; the template-list classification splits tokens this way.
    void SetType(Type type) { type_ = type; }
    bool Is(Type type) const { return type_ == type; }
    bool IsEof() const { return type_ == Type::kEndOfFile; }
    bool IsError() const { return type_ == Type::kError; }

    const Source& source() const { return source_; }

    /// The token's text: identifier and error text; literals printed with their suffix (floats in
    /// the C "%f" format); empty for every other kind.
    std::string ToText() const;

    /// The text of a kIdentifier token; empty for any other kind, keywords included.
    std::string_view IdentifierText() const;

    /// The double held; the value must be a double.
    double FloatValue() const {
        LUMO_DASSERT(kind_ == ValueKind::kFloat);
        return value_.number;
    }
    /// The integer held; the value must be an integer.
    int64_t IntValue() const {
        LUMO_DASSERT(kind_ == ValueKind::kInteger);
        return value_.integer;
    }

    /// How many placeholder tokens the lexer puts behind a token of this kind, so that the
    /// template-list classification can split it in place (">>=" into '>' and ">=", then ">=" into
    /// '>' and '=').
    size_t Placeholders() const;

  private:
    /// What value_ holds.
    enum class ValueKind : uint8_t {
        kInteger,
        kFloat,
        /// Text the token views (the source's or a static message): text_length_ bytes at text.
        kText,
        /// Text the token owns: owned, on the heap, where a move leaves it.
        kOwnedText,
    };

    std::string_view Text() const;
    void FreeOwnedText() {
        if (kind_ == ValueKind::kOwnedText) {
            delete value_.owned;
        }
    }

    // Laid out in 40 bytes: a large file's list holds one token per two or three bytes of WGSL.
    Source source_;
    union Value {
        int64_t integer;
        double number;
        const char* text;
        std::string* owned;
    } value_;
    /// The length of viewed text; a file (and so any text viewed in it) is at most 0xffffffff
    /// bytes.
    uint32_t text_length_ = 0;
    Type type_;
    ValueKind kind_;
};

/// The tokens of a file. A large file's list is tens of megabytes, which huge pages map with far
/// fewer page faults.
using TokenList = std::vector<Token, HugePageAllocator<Token>>;

}  // namespace lumo::wgsl::reader

#endif  // LUMO_LANG_WGSL_READER_PARSER_TOKEN_H_
