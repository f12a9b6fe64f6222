// Unicode code points, UTF-8 decoding and the XID identifier properties.
#ifndef LUMO_UTILS_UNICODE_UNICODE_H_
#define LUMO_UTILS_UNICODE_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace lumo {

/// A Unicode scalar value.
struct CodePoint {
    CodePoint() = default;
    constexpr explicit CodePoint(uint32_t v) : value(v) {}

    constexpr operator uint32_t() const { return value; }  // NOLINT(runtime/explicit)

    /// True when the code point has the Unicode 14.0 XID_Start property.
    bool IsXIDStart() const;
    /// True when the code point has the Unicode 14.0 XID_Continue property.
    bool IsXIDContinue() const;

    uint32_t value = 0;
};

/// An inclusive range of code points.
struct CodePointRange {
    uint32_t first;
    uint32_t last;
};

/// True when @p c lies in a range of @p table (sorted, ascending, non-overlapping).
bool CodePointRangeTableContains(const CodePointRange* table, size_t count, CodePoint c);

namespace utf8 {

/// Decodes the code point at the start of @p bytes (@p length bytes available).
/// @returns {code point, bytes used}, or {0, 0} when no valid UTF-8 sequence starts there
/// (invalid lead byte, truncated or malformed sequence, overlong form, above U+10FFFF).
/// Surrogate code points encoded in three bytes are accepted.
std::pair<CodePoint, size_t> Decode(const uint8_t* bytes, size_t length);

/// Decode() of the start of @p text.
inline std::pair<CodePoint, size_t> Decode(std::string_view text) {
    return Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

/// True when every byte of @p text is below 0x80 (true for the empty text).
bool IsASCII(std::string_view text);

}  // namespace utf8
}  // namespace lumo

#endif  // LUMO_UTILS_UNICODE_UNICODE_H_
