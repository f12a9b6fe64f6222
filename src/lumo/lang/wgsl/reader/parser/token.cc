// Printed names and texts of WGSL tokens.

#include "lumo/lang/wgsl/reader/parser/token.h"

#include <utility>

namespace lumo::wgsl::reader {

// Builds tokens from each kind of value and turns them back into text for messages and the parser.
// Each constructor sets value_ and kind_ together, and Text and the destructor trust kind_ to tell
// which union member is live. TypeName, ToText and Placeholders go by type_ instead, so a
// literal's type has to be paired with the constructor for its value: an integer type with
// int64_t, a float type with double. Nothing here checks that pairing at construction. TypeName
// has no default case, which lets a compiler warn about an enumerator left without a name.
std::string_view Token::TypeName(Type type) {
    switch (type) {
        case Type::kError:
            return "error";
        case Type::kUninitialized:
            return "uninitialized";
        case Type::kPlaceholder:
            return "placeholder";
        case Type::kEndOfFile:
            return "end of file";
        case Type::kIdentifier:
            return "identifier";
        case Type::kFloatLiteral:
            return "abstract float literal";
        case Type::kFloatLiteralF:
            return "'f'-suffixed float literal";
        case Type::kFloatLiteralH:
            return "'h'-suffixed float literal";
        case Type::kIntLiteral:
            return "abstract integer literal";
        case Type::kIntLiteralI:
            return "'i'-suffixed integer literal";
        case Type::kIntLiteralU:
            return "'u'-suffixed integer literal";
        case Type::kAmp:
            return "&";
        case Type::kAmpAmp:
            return "&&";
        case Type::kArrow:
            return "->";
        case Type::kAt:
            return "@";
        case Type::kSlash:
            return "/";
        case Type::kBang:
            return "!";
        case Type::kBracketOpen:
            return "[";
        case Type::kBracketClose:
            return "]";
        case Type::kBraceOpen:
            return "{";
        case Type::kBraceClose:
            return "}";
        case Type::kColon:
            return ":";
        case Type::kComma:
            return ",";
        case Type::kEqual:
            return "=";
        case Type::kEqualEqual:
            return "==";
        // Both kinds are written '>' in the source, so a message shows the same character
        // whichever way the classification went. The two kinds of '<' below share a name for the
        // same reason.
        case Type::kTemplateArgsRight:
        case Type::kGreater:
            return ">";
        case Type::kGreaterEqual:
            return ">=";
        case Type::kShiftRight:
            return ">>";
        case Type::kTemplateArgsLeft:
        case Type::kLess:
            return "<";
        case Type::kLessEqual:
            return "<=";
        case Type::kShiftLeft:
            return "<<";
        case Type::kPercent:
            return "%";
        case Type::kMinus:
            return "-";
        case Type::kMinusMinus:
            return "--";
        case Type::kBangEqual:
            return "!=";
        case Type::kDot:
            return ".";
        case Type::kPlus:
            return "+";
        case Type::kPlusPlus:
            return "++";
        case Type::kBar:
            return "|";
        case Type::kBarBar:
            return "||";
        case Type::kParenOpen:
            return "(";
        case Type::kParenClose:
            return ")";
        case Type::kSemicolon:
            return ";";
        case Type::kStar:
            return "*";
        case Type::kTilde:
            return "~";
        case Type::kUnderscore:
            return "_";
        case Type::kCaret:
            return "^";
        case Type::kPlusEqual:
            return "+=";
        case Type::kMinusEqual:
            return "-=";
        case Type::kStarEqual:
            return "*=";
        case Type::kSlashEqual:
            return "/=";
        case Type::kPercentEqual:
            return "%=";
        case Type::kAmpEqual:
            return "&=";
        case Type::kBarEqual:
            return "|=";
        case Type::kCaretEqual:
            return "^=";
        case Type::kShiftRightEqual:
            return ">>=";
        case Type::kShiftLeftEqual:
            return "<<=";
        case Type::kAlias:
            return "alias";
        case Type::kBreak:
            return "break";
        case Type::kCase:
            return "case";
        case Type::kConst:
            return "const";
        case Type::kConstAssert:
            return "const_assert";
        case Type::kContinue:
            return "continue";
        case Type::kContinuing:
            return "continuing";
        case Type::kDefault:
            return "default";
        case Type::kDiagnostic:
            return "diagnostic";
        case Type::kDiscard:
            return "discard";
        case Type::kElse:
            return "else";
        case Type::kEnable:
            return "enable";
        case Type::kFallthrough:
            return "fallthrough";
        case Type::kFalse:
            return "false";
        case Type::kFn:
            return "fn";
        case Type::kFor:
            return "for";
        case Type::kIf:
            return "if";
        case Type::kLet:
            return "let";
        case Type::kLoop:
            return "loop";
        case Type::kOverride:
            return "override";
        case Type::kRequires:
            return "requires";
        case Type::kReturn:
            return "return";
        case Type::kStruct:
            return "struct";
        case Type::kSwitch:
            return "switch";
        case Type::kTrue:
            return "true";
        case Type::kVar:
            return "var";
        case Type::kWhile:
            return "while";
    }
    return "<unknown>";
}

// The lexer builds hundreds of thousands of tokens for a large file: keep them at 40 bytes.
static_assert(sizeof(Token) == 40);

// The integer 0 gives the union a defined member, and kInteger keeps the destructor from freeing
// anything.
Token::Token(Type type, const Source& source)
    : source_(source), value_{.integer = 0}, type_(type), kind_(ValueKind::kInteger) {}

// The string goes to the heap so that the token holds just a pointer, which keeps it small and
// lets a move copy it. A view of this text therefore stays valid when the token moves, until the
// token that finally holds the string is destroyed or assigned over.
Token::Token(Type type, const Source& source, std::string text)
    : source_(source),
      value_{.owned = new std::string(std::move(text))},
      type_(type),
      kind_(ValueKind::kOwnedText) {}

// The three float kinds all store a double; the suffix survives only in type_.
Token::Token(Type type, const Source& source, double value)
    : source_(source), value_{.number = value}, type_(type), kind_(ValueKind::kFloat) {}

// Without this overload a string literal would convert equally well to std::string and
// std::string_view, and the call would be ambiguous. It picks the view, so nothing is allocated,
// but text must be non-null, end in a zero byte and outlive the token.
Token::Token(Type type, const Source& source, const char* text)
    : Token(type, source, std::string_view(text)) {}

// Pointer and length are kept apart, since a whole string_view in the union would make the token
// larger. No zero byte is needed at the end: a view of "alpha" inside "alpha_beta" is stored with
// length 5. The cast would cut a length above 0xffffffff, so the limit on file size matters here.
Token::Token(Type type, const Source& source, std::string_view text)
    : source_(source),
      value_{.text = text.data()},
      text_length_(static_cast<uint32_t>(text.size())),
      type_(type),
      kind_(ValueKind::kText) {}

// Signed 64 bits hold the full range of both i32 and u32, such as 4294967295. Pass an int64_t
// explicitly: a plain int converts equally well to double, which makes the call ambiguous.
Token::Token(Type type, const Source& source, int64_t value)
    : source_(source), value_{.integer = value}, type_(type), kind_(ValueKind::kInteger) {}

// Goes by kind_, so a number gives an empty view instead of its bits being read as a pointer. A
// moved-from token has kind kInteger and gives an empty view too, though its type_ is unchanged.
std::string_view Token::Text() const {
    switch (kind_) {
        case ValueKind::kText:
            return std::string_view(value_.text, text_length_);
        case ValueKind::kOwnedText:
            return *value_.owned;
        case ValueKind::kInteger:
        case ValueKind::kFloat:
            return {};
    }
    return {};
}

// The result is a copy and may outlive the token. Literals are printed from their value, not their
// spelling: 42 as kIntLiteralU gives "42u" and 0.1 as kFloatLiteralF gives "0.100000f". With six
// decimals, 1e-7 prints as "0.000000", so the text cannot stand in for FloatValue.
std::string Token::ToText() const {
    // Punctuation and keywords have no text of their own beyond their kind's name; std::to_string
    // of a double is the C "%f" format.
    if (type_ == Type::kIdentifier || type_ == Type::kError) {
        return std::string(Text());
    }
    if (type_ == Type::kIntLiteral || type_ == Type::kIntLiteralI || type_ == Type::kIntLiteralU) {
        const char* suffix = type_ == Type::kIntLiteralI   ? "i"
                             : type_ == Type::kIntLiteralU ? "u"
                                                           : "";
        // IntValue asserts on kind_ in debug builds, so an integer literal type built with another
        // kind of value stops here.
        return std::to_string(IntValue()) + suffix;
    }
    if (type_ == Type::kFloatLiteral || type_ == Type::kFloatLiteralF ||
        type_ == Type::kFloatLiteralH) {
        const char* suffix = type_ == Type::kFloatLiteralF   ? "f"
                             : type_ == Type::kFloatLiteralH ? "h"
                                                             : "";
        return std::to_string(FloatValue()) + suffix;
    }
    return "";
}

// The type is tested first because keyword and error tokens can hold text too, which must not pass
// for a name. The result is a view, into the source or into the token's own string, so it must not
// outlive either.
std::string_view Token::IdentifierText() const {
    return type_ == Type::kIdentifier ? Text() : std::string_view{};
}

// The count is the number of characters after the first: `>>=` can become three tokens and needs
// two spare slots, `&&` two tokens and one slot. With the slots already in the list, a split
// overwrites them and no later token has to shift. Other operators of several characters, such as
// `<<` and `||`, get none and so have no room to be split this way.
size_t Token::Placeholders() const {
    if (type_ == Type::kShiftRightEqual) {
        return 2;
    }
    if (type_ == Type::kAmpAmp || type_ == Type::kGreaterEqual || type_ == Type::kShiftRight ||
        type_ == Type::kMinusMinus) {
        return 1;
    }
    return 0;
}

}  // namespace lumo::wgsl::reader
