// The WGSL lexer: blanks, comments, literals, identifiers, keywords and punctuation.

#include "lumo/lang/wgsl/reader/parser/lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "lumo/lang/core/number.h"
#include "lumo/utils/text/parse_number.h"
#include "lumo/utils/unicode/unicode.h"

namespace lumo::wgsl::reader {
namespace {

using Type = Token::Type;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint32_t HexValue(char c) {
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint32_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint32_t>(c - 'A' + 10);
    }
    return static_cast<uint32_t>(c - '0');
}

bool IsDigitOfBase(char c, int base) {
    return base == 16 ? IsHexDigit(c) : IsDigit(c);
}

struct Keyword {
    std::string_view text;
    Type type;
};

// Compared in turn on the whole identifier, so "iff" or "for_each" stay identifiers.
constexpr Keyword kKeywords[] = {
    {"alias", Type::kAlias},
    {"break", Type::kBreak},
    {"case", Type::kCase},
    {"const", Type::kConst},
    {"const_assert", Type::kConstAssert},
    {"continue", Type::kContinue},
    {"continuing", Type::kContinuing},
    {"default", Type::kDefault},
    {"diagnostic", Type::kDiagnostic},
    {"discard", Type::kDiscard},
    {"else", Type::kElse},
    {"enable", Type::kEnable},
    {"fallthrough", Type::kFallthrough},
    {"false", Type::kFalse},
    {"fn", Type::kFn},
    {"for", Type::kFor},
    {"if", Type::kIf},
    {"let", Type::kLet},
    {"loop", Type::kLoop},
    {"override", Type::kOverride},
    {"requires", Type::kRequires},
    {"return", Type::kReturn},
    {"struct", Type::kStruct},
    {"switch", Type::kSwitch},
    {"true", Type::kTrue},
    {"var", Type::kVar},
    {"while", Type::kWhile},
    {"_", Type::kUnderscore},
};

// A keyword is found by one probe of a table indexed by a hash of its first byte, its last byte
// and its length, a hash that kKeywordHash below is chosen to make collision-free over the
// keywords: a name is compared with at most the one keyword of its slot, and most names meet a
// slot that is empty or holds a keyword of another length.
constexpr size_t kKeywordSlots = 64;

struct KeywordHash {
    uint32_t first_factor = 0;
    uint32_t last_factor = 0;
};

constexpr size_t KeywordSlot(std::string_view text, KeywordHash hash) {
    const uint32_t first = static_cast<uint8_t>(text.front());
    const uint32_t last = static_cast<uint8_t>(text.back());
    return (first * hash.first_factor + last * hash.last_factor +
            static_cast<uint32_t>(text.size())) %
           kKeywordSlots;
}

// The smallest factors that give every keyword a slot of its own.
constexpr KeywordHash kKeywordHash = [] {
    for (uint32_t first_factor = 1; first_factor < 64; first_factor++) {
        for (uint32_t last_factor = 1; last_factor < 64; last_factor++) {
            const KeywordHash hash{first_factor, last_factor};
            std::array<bool, kKeywordSlots> taken{};
            bool collides = false;
            for (const Keyword& keyword : kKeywords) {
                bool& slot = taken[KeywordSlot(keyword.text, hash)];
                collides = collides || slot;
                slot = true;
            }
            if (!collides) {
                return hash;
            }
        }
    }
    return KeywordHash{};
}();
static_assert(kKeywordHash.first_factor != 0,
              "no collision-free keyword hash in the range searched");

// The keyword of each slot; an empty text where there is none.
constexpr auto kKeywordTable = [] {
    std::array<Keyword, kKeywordSlots> out{};
    for (const Keyword& keyword : kKeywords) {
        out[KeywordSlot(keyword.text, kKeywordHash)] = keyword;
    }
    return out;
}();

Type KeywordKind(std::string_view text) {
    const Keyword& keyword = kKeywordTable[KeywordSlot(text, kKeywordHash)];
    if (keyword.text.size() != text.size()) {
        return Type::kIdentifier;
    }
    // Keywords are a few bytes long: compared in line rather than through a library call.
    for (size_t i = 0; i < text.size(); i++) {
        if (keyword.text[i] != text[i]) {
            return Type::kIdentifier;
        }
    }
    return keyword.type;
}

// What the lexer asks of a byte, one bit per question, so that the common tokens are recognised
// with one load per byte.
enum ByteClass : uint8_t {
    // ASCII letters and '_'.
    kStartsName = 1,
    // ASCII letters, digits and '_'.
    kContinuesName = 2,
    // The first byte of punctuation that begins nothing else: not '.' (which may begin a float)
    // nor '/' (which may begin a comment).
    kStartsPunctuationOnly = 4,
    // 0x80 and above: part of a UTF-8 sequence, decoded to be classified.
    kNonAscii = 8,
    // A punctuation byte that begins no longer form: its kind is in kSingleBytePunctuation.
    kSingleByte = 16,
    // '.': a member access unless a digit follows, which makes it a float.
    kDotOrFloat = 32,
    // ASCII digits.
    kDigit = 64,
};

// The punctuation bytes that begin no longer form, and their kinds.
struct SingleBytePunctuation {
    char byte;
    Type type;
};

constexpr SingleBytePunctuation kSingleBytePunctuationKinds[] = {
    {'@', Type::kAt},          {'(', Type::kParenOpen},    {')', Type::kParenClose},
    {'[', Type::kBracketOpen}, {']', Type::kBracketClose}, {'{', Type::kBraceOpen},
    {'}', Type::kBraceClose},  {':', Type::kColon},        {',', Type::kComma},
    {';', Type::kSemicolon},   {'~', Type::kTilde},
};

constexpr auto kByteClasses = [] {
    std::array<uint8_t, 256> out{};
    for (int c = 0; c < 256; c++) {
        uint8_t byte_class = 0;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || c == '_') {
            byte_class |= kStartsName | kContinuesName;
        }
        if (c >= '0' && c <= '9') {
            byte_class |= kContinuesName | kDigit;
        }
        if (c >= 0x80) {
            byte_class |= kNonAscii;
        }
        out[static_cast<size_t>(c)] = byte_class;
    }
    for (char c : std::string_view("@()[]{}:,;~&!=<>%-+|*^")) {
        out[static_cast<uint8_t>(c)] |= kStartsPunctuationOnly;
    }
    for (const SingleBytePunctuation& punctuation : kSingleBytePunctuationKinds) {
        out[static_cast<uint8_t>(punctuation.byte)] |= kSingleByte;
    }
    out[static_cast<uint8_t>('.')] |= kDotOrFloat;
    return out;
}();

constexpr auto kSingleBytePunctuation = [] {
    std::array<Type, 256> out{};
    for (const SingleBytePunctuation& punctuation : kSingleBytePunctuationKinds) {
        out[static_cast<uint8_t>(punctuation.byte)] = punctuation.type;
    }
    return out;
}();

uint8_t ClassOf(char byte) {
    return kByteClasses[static_cast<uint8_t>(byte)];
}

// Largest finite f32, as a double.
constexpr double kF32Max = 3.4028234663852886e38;
constexpr double kF32MinNormal = 1.1754943508222875e-38;    // 2^-126
constexpr double kF32MinSubnormal = 1.401298464324817e-45;  // 2^-149
constexpr double kF16Max = 65504.0;
constexpr double kF16MinNormal = 0.00006103515625;               // 2^-14
constexpr double kF16MinSubnormal = 0.000000059604644775390625;  // 2^-24

}  // namespace

Lexer::Lexer(const Source::File* file)
    : file_(file), line_(LineAt(1)), line_count_(file->content.lines.size()) {}

Lexer::~Lexer() = default;

bool Lexer::Matches(size_t offset, std::string_view text) const {
    std::string_view line = Line();
    return offset < line.size() && line.substr(offset, text.size()) == text;
}

Source Lexer::BeginSource() const {
    Source source;
    source.file = file_;
    source.range.begin = location_;
    source.range.end = location_;
    return source;
}

void Lexer::EndSource(Source& source) const {
    source.range.end = location_;
}

TokenList Lexer::Lex() {
    // Room for one token per two bytes of WGSL, which dense code reaches (short names and
    // operators between single spaces): growing the list moves every token, and the pages of
    // room never used are never touched. A small input gets a small list (a fixed large one cost
    // a fresh mapping of memory per parse under the sanitizers' allocator); a huge one no more
    // than about 170 MB of room up front, so that a file of mostly blanks and comments is not
    // refused memory for tokens it does not have.
    constexpr size_t kMaxReservedTokens = size_t{1} << 22;
    TokenList tokens;
    tokens.reserve(std::min(file_->content.data.size() / 2 + 16, kMaxReservedTokens));
    // Stands for the next token where the list builds it: the token Next() returns then
    // initializes the list's element itself, which pushing Next()'s result would move once more.
    struct NextToken {
        Lexer* lexer;
        operator Token() const { return lexer->Next(); }  // NOLINT(runtime/explicit)
    };
    while (true) {
        tokens.emplace_back(NextToken{this});
        const Token& token = tokens.back();
        // A name, the commonest token, neither ends the list nor splits.
        if (token.Is(Type::kIdentifier)) {
            continue;
        }
        if (token.IsEof() || token.IsError()) {
            break;
        }
        // Each placeholder starts one column after the token in front of it, so that a split
        // ">>=" reads as '>' at c, '>' at c + 1 and '=' at c + 2.
        for (size_t i = token.Placeholders(); i > 0; --i) {
            Source source = tokens.back().source();
            source.range.begin.column++;
            tokens.emplace_back(Type::kPlaceholder, source);
        }
    }
    return tokens;
}

Token Lexer::Next() {
    // Most tokens are names and punctuation standing right at the cursor or after a single space:
    // those are lexed here, everything else by NextOther(). The byte after a line is never read
    // past: it is the line's break or the NUL that ends the file's text (the lines view a
    // std::string), and neither starts a token.
    const char* bytes = line_.data();
    size_t pos = Pos();
    if (pos < line_.size()) {
        uint8_t byte_class = ClassOf(bytes[pos]);
        if (bytes[pos] == ' ') {
            byte_class = ClassOf(bytes[pos + 1]);
            if ((byte_class & (kStartsName | kStartsPunctuationOnly | kDotOrFloat | kDigit)) == 0) {
                return NextOther();
            }
            Advance(1);
            pos++;
        }
        if (byte_class & kStartsName) {
            return Name(pos, pos + 1);
        }
        if (byte_class & kSingleByte) {
            return PunctuationToken(
                Punctuation{kSingleBytePunctuation[static_cast<uint8_t>(bytes[pos])], 1});
        }
        if (byte_class & kStartsPunctuationOnly) {
            return PunctuationToken(MatchPunctuation());
        }
        // The byte after '.' is at most the line's break or the text's final NUL.
        if ((byte_class & kDotOrFloat) && !IsDigit(bytes[pos + 1])) {
            return PunctuationToken(Punctuation{Type::kDot, 1});
        }
        if (byte_class & kDigit) {
            // A decimal integer: digits without a leading 0 (only a lone 0 begins with one) that
            // neither a '.', an exponent or a float suffix (a float) nor an 'x' (a hexadecimal
            // literal) follows. Everything else goes through the literal rules.
            size_t end = pos + 1;
            while (IsDigit(bytes[end])) {
                end++;
            }
            const char after = bytes[end];
            const bool leading_zero = bytes[pos] == '0' && end - pos > 1;
            if (!leading_zero && after != '.' && after != 'e' && after != 'E' && after != 'f' &&
                after != 'h' && after != 'x' && after != 'X') {
                return IntegerToken(BeginSource(), pos, 0, 10);
            }
        }
    }
    return NextOther();
}

Token Lexer::NextOther() {
    if (!SkipSingleBlank()) {
        if (auto token = SkipBlanksAndComments()) {
            return std::move(*token);
        }
    }
    // A literal starts with a digit or '.', a name with '_', a letter or a non-ASCII code point.
    // Most tokens are names and punctuation: an ASCII byte that starts no literal skips the
    // attempts that cannot match it (what none of those match falls through to the checks below).
    const char first = At(Pos());
    if (static_cast<uint8_t>(first) < 0x80 && !IsDigit(first) && first != '.') {
        const bool starts_name =
            (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_';
        if (starts_name) {
            return Name(Pos(), Pos() + 1);
        }
        if (const Punctuation punctuation = MatchPunctuation(); punctuation.length > 0) {
            return PunctuationToken(punctuation);
        }
    }
    if (auto token = TryHexFloat()) {
        return std::move(*token);
    }
    size_t pos = Pos();
    if (Matches(pos, '0') && (Matches(pos + 1, 'x') || Matches(pos + 1, 'X'))) {
        if (IsHexDigit(At(pos + 2))) {
            return IntegerToken(BeginSource(), pos + 2, 2, 16);
        }
        return Token(Type::kError, BeginSource(),
                     "integer or float hex literal has no significant digits");
    }
    if (auto token = TryFloat()) {
        return std::move(*token);
    }
    if (auto token = TryInteger()) {
        return std::move(*token);
    }
    if (auto token = TryIdentifier()) {
        return std::move(*token);
    }
    if (const Punctuation punctuation = MatchPunctuation(); punctuation.length > 0) {
        return PunctuationToken(punctuation);
    }
    if (IsNull()) {
        return Token(Type::kError, BeginSource(), "null character found");
    }
    if (Matches(Pos(), "\xEF\xBB\xBF")) {
        return Token(Type::kError, BeginSource(), "invalid character (UTF-8 BOM) found");
    }
    return Token(Type::kError, BeginSource(), "invalid character found");
}

bool Lexer::SkipSingleBlank() {
    // Between most tokens of a line stands nothing or one space: then the next byte is an ASCII
    // byte that neither is blank nor may start a comment, and the general walk has nothing to do.
    auto starts_token = [](char byte) {
        return static_cast<uint8_t>(byte) < 0x80 && byte != ' ' && byte != '\t' && byte != '/';
    };
    const size_t pos = Pos();
    if (pos >= line_.size()) {
        return false;
    }
    const char byte = line_[pos];
    if (starts_token(byte)) {
        return true;
    }
    if (byte == ' ' && pos + 1 < line_.size() && starts_token(line_[pos + 1])) {
        Advance(1);
        return true;
    }
    return false;
}

std::optional<Token> Lexer::SkipBlanksAndComments() {
    while (true) {
        Source::Location start = location_;
        while (!IsEof()) {
            if (IsEol()) {
                NextLine();
                continue;
            }
            std::string_view line = Line();
            // ASCII first: of it only ' ' and '\t' are blanks within a line.
            const char byte = line[Pos()];
            if (static_cast<uint8_t>(byte) < 0x80) {
                if (byte != ' ' && byte != '\t') {
                    break;
                }
                // Indentation comes in runs: skip the run in one step.
                size_t end = Pos() + 1;
                while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) {
                    end++;
                }
                Advance(end - Pos());
                continue;
            }
            auto [code_point, length] = utf8::Decode(
                reinterpret_cast<const uint8_t*>(line.data() + Pos()), line.size() - Pos());
            if (length == 0) {
                return Token(Type::kError, BeginSource(), "invalid UTF-8");
            }
            // Line feeds and the other vertical blanks are the breaks of the line table, never
            // part of a line.
            if (code_point != 0x20 && code_point != 0x09 && code_point != 0x200E &&
                code_point != 0x200F) {
                break;
            }
            Advance(length);
        }
        // What is neither blank nor '/' ends the blanks and comments.
        if (IsEof() || At(Pos()) != '/') {
            break;
        }
        if (auto error = SkipComment()) {
            return error;
        }
        if (location_ == start) {
            break;
        }
    }
    if (IsEof()) {
        return Token(Type::kEndOfFile, BeginSource());
    }
    return std::nullopt;
}

std::optional<Token> Lexer::SkipComment() {
    if (!Matches(Pos(), '/')) {
        return std::nullopt;
    }
    if (Matches(Pos(), "//")) {
        // The comment runs to the end of the line; a null character in it is an error.
        const std::string_view rest = Line().substr(Pos());
        if (const size_t null = rest.find('\0'); null != std::string_view::npos) {
            Advance(null);
            return Token(Type::kError, BeginSource(), "null character found");
        }
        Advance(rest.size());
        return std::nullopt;
    }
    if (!Matches(Pos(), "/*")) {
        return std::nullopt;
    }
    // The error of an unterminated comment points at the opening '/'.
    Source start = BeginSource();
    start.range.end.column++;
    Advance(2);
    if (IsEof()) {
        return Token(Type::kError, start, "unterminated block comment");
    }
    size_t depth = 1;
    while (depth > 0) {
        if (Matches(Pos(), "/*")) {
            Advance(2);
            depth++;
        } else if (Matches(Pos(), "*/")) {
            Advance(2);
            depth--;
        } else if (IsEol()) {
            NextLine();
        } else if (IsNull()) {
            return Token(Type::kError, BeginSource(), "null character found");
        } else {
            Advance();
        }
        if (IsEof() && depth > 0) {
            return Token(Type::kError, start, "unterminated block comment");
        }
    }
    return std::nullopt;
}

std::optional<Token> Lexer::TryFloat() {
    // A float starts with a digit or with '.'; most tokens are neither.
    if (!IsDigit(At(Pos())) && !Matches(Pos(), '.')) {
        return std::nullopt;
    }
    const size_t start = Pos();
    const size_t length = LineLength();
    size_t end = start;

    std::optional<size_t> first_significant_digit;
    while (end < length && IsDigit(At(end))) {
        if (!first_significant_digit && At(end) != '0') {
            first_significant_digit = end;
        }
        end++;
    }
    size_t digits = end - start;

    std::optional<size_t> dot;
    if (Matches(end, '.')) {
        dot = end;
        end++;
    }

    size_t zeros_before_digit = 0;
    size_t fraction_start = end;
    while (end < length && IsDigit(At(end))) {
        if (!first_significant_digit) {
            if (At(end) == '0') {
                zeros_before_digit++;
            } else {
                first_significant_digit = end;
            }
        }
        end++;
    }
    digits += end - fraction_start;
    if (digits == 0) {
        return std::nullopt;
    }

    bool has_exponent = false;
    bool negative_exponent = false;
    size_t exponent_start = 0;
    if (Matches(end, 'e') || Matches(end, 'E')) {
        end++;
        if (Matches(end, '+') || Matches(end, '-')) {
            negative_exponent = At(end) == '-';
            end++;
        }
        exponent_start = end;
        while (end < length && IsDigit(At(end))) {
            end++;
        }
        if (end == exponent_start) {
            return Token(Type::kError, BeginSource(),
                         "incomplete exponent for floating point literal: " +
                             std::string(Line().substr(start, end - start)));
        }
        has_exponent = true;
    }

    const bool has_f_suffix = Matches(end, 'f');
    const bool has_h_suffix = !has_f_suffix && Matches(end, 'h');
    if (!dot && !has_exponent && !has_f_suffix && !has_h_suffix) {
        return std::nullopt;
    }

    Source source = BeginSource();
    double value = 0;
    bool overflow = false;
    auto parsed = ParseDouble(Line().substr(start, end - start));
    if (parsed == Success) {
        value = parsed.Get();
    } else {
        // Out of range: decide from the text whether the magnitude was too small (the value is
        // then 0) or too large.
        bool underflow = false;
        if (has_exponent && negative_exponent) {
            underflow = true;
        } else if (dot && first_significant_digit && *first_significant_digit > *dot) {
            if (has_exponent) {
                uint64_t exponent = 0;
                std::string_view text = Line().substr(exponent_start, end - exponent_start);
                auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), exponent);
                underflow = ec == std::errc() && exponent < zeros_before_digit;
            } else {
                underflow = zeros_before_digit > 0;
            }
        }
        overflow = !underflow;
    }

    Advance(end - start);

    if (has_f_suffix) {
        if (overflow || value < -kF32Max || value > kF32Max) {
            return Token(Type::kError, source, "value cannot be represented as 'f32'");
        }
        Advance(1);
        EndSource(source);
        return Token(Type::kFloatLiteralF, source, static_cast<double>(static_cast<float>(value)));
    }

    if (has_h_suffix) {
        if (overflow || value < -kF16Max || value > kF16Max) {
            return Token(Type::kError, source, "value cannot be represented as 'f16'");
        }
        Advance(1);
        EndSource(source);
        return Token(Type::kFloatLiteralH, source,
                     static_cast<double>(core::f16::Quantize(static_cast<float>(value))));
    }

    EndSource(source);
    if (overflow || std::isinf(value)) {
        return Token(Type::kError, source, "value cannot be represented as 'abstract-float'");
    }
    return Token(Type::kFloatLiteral, source, value);
}

std::optional<Token> Lexer::TryHexFloat() {
    const size_t start = Pos();
    const size_t length = LineLength();
    size_t end = start;

    if (!(Matches(end, '0') && (Matches(end + 1, 'x') || Matches(end + 1, 'X')))) {
        return std::nullopt;
    }
    end += 2;

    const size_t integer_start = end;
    while (end < length && IsHexDigit(At(end))) {
        end++;
    }
    const size_t integer_end = end;

    bool has_dot = false;
    if (Matches(end, '.')) {
        has_dot = true;
        end++;
    }
    const size_t fraction_start = end;
    while (end < length && IsHexDigit(At(end))) {
        end++;
    }
    const size_t fraction_end = end;

    if (integer_start == integer_end && fraction_start == fraction_end) {
        return std::nullopt;
    }

    bool has_exponent = false;
    if (Matches(end, 'p') || Matches(end, 'P')) {
        end++;
        has_exponent = true;
    } else if (!has_dot) {
        // A hexadecimal integer.
        return std::nullopt;
    }

    // The mantissa fills from bit 63 down; the leading one is implicit in an IEEE double, so it is
    // not stored when it comes from the integer part.
    uint64_t mantissa = 0;
    int mantissa_next_bit = 63;
    int64_t exponent_adjust = 0;
    bool has_zero_integer = true;
    bool seen_one = false;

    for (size_t i = integer_start; i < integer_end; ++i) {
        uint32_t nibble = HexValue(At(i));
        if (nibble != 0) {
            has_zero_integer = false;
        }
        for (int bit = 3; bit >= 0; --bit) {
            uint64_t value = (nibble >> bit) & 1;
            if (seen_one) {
                if (mantissa_next_bit < 0) {
                    return Token(Type::kError, BeginSource(),
                                 "mantissa is too large for hex float");
                }
                mantissa |= value << mantissa_next_bit;
                mantissa_next_bit--;
                exponent_adjust++;
            } else if (value == 1) {
                seen_one = true;
            }
        }
    }
    for (size_t i = fraction_start; i < fraction_end; ++i) {
        uint32_t nibble = HexValue(At(i));
        for (int bit = 3; bit >= 0; --bit) {
            uint64_t value = (nibble >> bit) & 1;
            if (value == 1) {
                seen_one = true;
            }
            if (!seen_one) {
                exponent_adjust--;
                continue;
            }
            if (mantissa_next_bit < 0) {
                // Zero bits past the 64 stored ones change nothing.
                if (value == 1) {
                    return Token(Type::kError, BeginSource(),
                                 "mantissa is too large for hex float");
                }
                continue;
            }
            mantissa |= value << mantissa_next_bit;
            mantissa_next_bit--;
        }
    }
    const bool is_zero = !seen_one;

    int64_t exponent_sign = 1;
    uint64_t exponent = 0;
    bool has_f_suffix = false;
    bool has_h_suffix = false;
    if (has_exponent) {
        if (Matches(end, '+') || Matches(end, '-')) {
            exponent_sign = At(end) == '-' ? -1 : 1;
            end++;
        }
        const size_t exponent_start = end;
        while (end < length && IsDigit(At(end))) {
            uint64_t digit = static_cast<uint64_t>(At(end) - '0');
            if (!is_zero && exponent > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                return Token(Type::kError, BeginSource(), "exponent is too large for hex float");
            }
            // A zero value ignores its exponent, so its digits may wrap.
            exponent = exponent * 10 + digit;
            end++;
        }
        const bool has_exponent_digits = end > exponent_start;
        if (Matches(end, 'f')) {
            has_f_suffix = true;
            end++;
        } else if (Matches(end, 'h')) {
            has_h_suffix = true;
            end++;
        }
        if (!has_exponent_digits) {
            return Token(Type::kError, BeginSource(), "expected an exponent value for hex float");
        }
    }

    Source source = BeginSource();
    Advance(end - start);
    EndSource(source);

    const char* kind = has_f_suffix ? "f32" : has_h_suffix ? "f16" : "abstract-float";

    uint64_t biased_exponent_bits = 0;
    uint64_t mantissa_bits = 0;
    int64_t biased_exponent = 0;
    if (!is_zero) {
        constexpr uint64_t kMaxExponent = 0x7FFFFFFFFFFFFC00ull;  // 2^63 - 1024
        if (exponent > kMaxExponent) {
            return Token(Type::kError, source, "exponent is too large for hex float");
        }
        // The sum is formed wider than 64 bits: a maximal exponent plus the adjustment of a long
        // mantissa would overflow, and the result is only compared with the double's range.
        __int128 biased = static_cast<__int128>(exponent_sign) * static_cast<__int128>(exponent) +
                          exponent_adjust + 1023;
        if (has_zero_integer) {
            // The leading one came from the fraction and was stored; it is implicit.
            mantissa <<= 1;
            biased -= 1;
        }
        mantissa >>= 12;
        if (biased <= 0) {
            // Subnormal: the implicit one becomes explicit and the mantissa shifts down until
            // the exponent reaches 0. At most 53 shifts clear it.
            mantissa = (mantissa >> 1) | (uint64_t{1} << 51);
            while (biased < 0) {
                mantissa >>= 1;
                biased++;
                if (mantissa == 0) {
                    biased = 0;
                }
            }
        }
        if (biased >= 2047) {
            return Token(Type::kError, source,
                         std::string("value cannot be represented as '") + kind + "'");
        }
        biased_exponent = static_cast<int64_t>(biased);
        biased_exponent_bits = static_cast<uint64_t>(biased_exponent);
        mantissa_bits = mantissa;
    }
    const uint64_t bits = (biased_exponent_bits << 52) | mantissa_bits;
    double value;
    static_assert(sizeof(value) == sizeof(bits));
    std::memcpy(&value, &bits, sizeof(value));

    // True when the target type cannot hold the value exactly: a non-zero magnitude below its
    // smallest subnormal, or a set bit among the mantissa bits it does not keep.
    auto lost_bits = [&](double min_normal, double min_subnormal, int normal_bits,
                         int64_t subnormal_bias) -> bool {
        double magnitude = std::fabs(value);
        int held = 0;
        if (magnitude >= min_normal) {
            held = normal_bits;
        } else if (magnitude >= min_subnormal) {
            held = static_cast<int>(biased_exponent - subnormal_bias);
        } else if (magnitude != 0) {
            return true;
        }
        uint64_t mask = (uint64_t{1} << (52 - held)) - 1;
        return (mantissa_bits & mask) != 0;
    };

    if (has_f_suffix) {
        if (value < -kF32Max || value > kF32Max) {
            return Token(Type::kError, source, "value cannot be represented as 'f32'");
        }
        if (lost_bits(kF32MinNormal, kF32MinSubnormal, 23, 874)) {
            return Token(Type::kError, source, "value cannot be exactly represented as 'f32'");
        }
        return Token(Type::kFloatLiteralF, source, value);
    }
    if (has_h_suffix) {
        if (value < -kF16Max || value > kF16Max) {
            return Token(Type::kError, source, "value cannot be represented as 'f16'");
        }
        if (lost_bits(kF16MinNormal, kF16MinSubnormal, 10, 999)) {
            return Token(Type::kError, source, "value cannot be exactly represented as 'f16'");
        }
        return Token(Type::kFloatLiteralH, source, value);
    }
    return Token(Type::kFloatLiteral, source, value);
}

Token Lexer::IntegerToken(Source source, size_t start, size_t prefix_length, int base) {
    std::string_view line = Line();
    size_t end = start;
    while (end < line.size() && IsDigitOfBase(line[end], base)) {
        end++;
    }
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(line.data() + start, line.data() + end, value, base);
    const bool overflow = end == start || ec != std::errc();

    Advance(prefix_length + (end - start));

    if (Matches(Pos(), 'u')) {
        if (overflow || value > 0xFFFFFFFFll) {
            return Token(Type::kError, source, "value cannot be represented as 'u32'");
        }
        Advance(1);
        EndSource(source);
        return Token(Type::kIntLiteralU, source, value);
    }
    if (Matches(Pos(), 'i')) {
        if (overflow || value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max()) {
            return Token(Type::kError, source, "value cannot be represented as 'i32'");
        }
        Advance(1);
        EndSource(source);
        return Token(Type::kIntLiteralI, source, value);
    }
    if (overflow) {
        return Token(Type::kError, source, "value cannot be represented as 'abstract-int'");
    }
    EndSource(source);
    return Token(Type::kIntLiteral, source, value);
}

std::optional<Token> Lexer::TryInteger() {
    const size_t pos = Pos();
    if (!IsDigit(At(pos))) {
        return std::nullopt;
    }
    if (At(pos) == '0' && pos + 1 < LineLength() && IsDigit(At(pos + 1))) {
        return Token(Type::kError, BeginSource(), "integer literal cannot have leading 0s");
    }
    return IntegerToken(BeginSource(), pos, 0, 10);
}

std::optional<Token> Lexer::TryIdentifier() {
    std::string_view line = Line();
    const size_t start = Pos();
    auto decode = [&](size_t offset) {
        return utf8::Decode(reinterpret_cast<const uint8_t*>(line.data() + offset),
                            line.size() - offset);
    };

    // The name is measured first and the location moved once. ASCII first: of it, the letters
    // and '_' start a name, and the letters, the digits and '_' continue it.
    size_t end = start;
    const char first_byte = start < line.size() ? line[start] : 0;
    if (start < line.size() && static_cast<uint8_t>(first_byte) < 0x80) {
        const bool starts = (first_byte >= 'a' && first_byte <= 'z') ||
                            (first_byte >= 'A' && first_byte <= 'Z') || first_byte == '_';
        if (!starts) {
            return std::nullopt;
        }
        end = start + 1;
    } else {
        auto [first, first_length] = decode(start);
        if (first_length == 0) {
            Source source = BeginSource();
            Advance(1);
            return Token(Type::kError, source, "invalid UTF-8");
        }
        if (first != '_' && !CodePoint(first).IsXIDStart()) {
            return std::nullopt;
        }
        end = start + first_length;
    }
    return Name(start, end);
}

Token Lexer::Name(size_t start, size_t end) {
    // ASCII runs are scanned without a bound check: the byte after the line (its break, or the NUL
    // ending the file's text) continues no name.
    const char* bytes = line_.data();
    while (ClassOf(bytes[end]) & kContinuesName) {
        end++;
    }
    if ((ClassOf(bytes[end]) & kNonAscii) != 0 && end < line_.size()) {
        return NameBeyondAscii(start, end);
    }
    return NameToken(start, end);
}

Token Lexer::NameBeyondAscii(size_t start, size_t end) {
    std::string_view line = Line();
    const char* bytes = line.data();
    while (true) {
        while (ClassOf(bytes[end]) & kContinuesName) {
            end++;
        }
        if ((ClassOf(bytes[end]) & kNonAscii) == 0 || end >= line.size()) {
            break;
        }
        auto [code_point, length] =
            utf8::Decode(reinterpret_cast<const uint8_t*>(line.data() + end), line.size() - end);
        if (length == 0) {
            Source source = BeginSource();
            Advance(end - start);
            return Token(Type::kError, source, "invalid UTF-8");
        }
        if (!CodePoint(code_point).IsXIDContinue()) {
            break;
        }
        end += length;
    }
    return NameToken(start, end);
}

Token Lexer::NameToken(size_t start, size_t end) {
    Source source = BeginSource();
    Advance(end - start);
    EndSource(source);
    const std::string_view text(line_.data() + start, end - start);
    if (text.size() >= 2 && text[0] == '_' && text[1] == '_') {
        return Token(Type::kError, source,
                     "identifiers must not start with two or more underscores");
    }
    return Token(KeywordKind(text), source, text);
}

Lexer::Punctuation Lexer::MatchPunctuation() const {
    const size_t pos = Pos();
    Type type;
    size_t length = 1;
    // The bytes after the first (0 past the end of the line); longest form first: ">>=" before
    // ">>" before ">".
    const char second = At(pos + 1);
    auto with_equal = [&](Type with, Type without) {
        if (second == '=') {
            length = 2;
            return with;
        }
        return without;
    };
    auto doubled_or_equal = [&](char doubled, Type doubled_type, Type equal, Type single) {
        if (second == doubled) {
            length = 2;
            return doubled_type;
        }
        return with_equal(equal, single);
    };
    switch (At(pos)) {
        case '@':
            type = Type::kAt;
            break;
        case '(':
            type = Type::kParenOpen;
            break;
        case ')':
            type = Type::kParenClose;
            break;
        case '[':
            type = Type::kBracketOpen;
            break;
        case ']':
            type = Type::kBracketClose;
            break;
        case '{':
            type = Type::kBraceOpen;
            break;
        case '}':
            type = Type::kBraceClose;
            break;
        case ':':
            type = Type::kColon;
            break;
        case ',':
            type = Type::kComma;
            break;
        case '.':
            type = Type::kDot;
            break;
        case ';':
            type = Type::kSemicolon;
            break;
        case '~':
            type = Type::kTilde;
            break;
        case '&':
            type = doubled_or_equal('&', Type::kAmpAmp, Type::kAmpEqual, Type::kAmp);
            break;
        case '/':
            type = with_equal(Type::kSlashEqual, Type::kSlash);
            break;
        case '!':
            type = with_equal(Type::kBangEqual, Type::kBang);
            break;
        case '=':
            type = with_equal(Type::kEqualEqual, Type::kEqual);
            break;
        case '>':
            if (second == '>' && At(pos + 2) == '=') {
                length = 3;
                type = Type::kShiftRightEqual;
            } else {
                type = with_equal(Type::kGreaterEqual, Type::kGreater);
                if (second == '>') {
                    length = 2;
                    type = Type::kShiftRight;
                }
            }
            break;
        case '<':
            if (second == '<' && At(pos + 2) == '=') {
                length = 3;
                type = Type::kShiftLeftEqual;
            } else {
                type = with_equal(Type::kLessEqual, Type::kLess);
                if (second == '<') {
                    length = 2;
                    type = Type::kShiftLeft;
                }
            }
            break;
        case '%':
            type = with_equal(Type::kPercentEqual, Type::kPercent);
            break;
        case '-':
            if (second == '>') {
                length = 2;
                type = Type::kArrow;
            } else {
                type = doubled_or_equal('-', Type::kMinusMinus, Type::kMinusEqual, Type::kMinus);
            }
            break;
        case '+':
            type = doubled_or_equal('+', Type::kPlusPlus, Type::kPlusEqual, Type::kPlus);
            break;
        case '|':
            type = doubled_or_equal('|', Type::kBarBar, Type::kBarEqual, Type::kBar);
            break;
        case '*':
            type = with_equal(Type::kStarEqual, Type::kStar);
            break;
        case '^':
            type = with_equal(Type::kCaretEqual, Type::kCaret);
            break;
        default:
            return Punctuation{Type::kUninitialized, 0};
    }
    return Punctuation{type, length};
}

Token Lexer::PunctuationToken(Punctuation punctuation) {
    Source source = BeginSource();
    Advance(punctuation.length);
    EndSource(source);
    return Token(punctuation.type, source);
}

}  // namespace lumo::wgsl::reader
