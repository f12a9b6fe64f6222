// UTF-8 decoding and XID lookups over the generated Unicode tables.
#include "lumo/utils/unicode/unicode.h"

#include <algorithm>
#include <iterator>

namespace lumo {
namespace {

#include "lumo/utils/unicode/xid_tables.inc"

// UTF-8 sequence length by lead byte: 0 for continuation bytes, the overlong leads C0/C1 and
// leads above F4 (which would exceed U+10FFFF).
constexpr uint8_t kLeadByteLength[256] = {
    // 0x00 - 0x7F
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    // 0x80 - 0xBF
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0xC0 - 0xDF
    0,
    0,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    2,
    // 0xE0 - 0xEF
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    3,
    // 0xF0 - 0xFF
    4,
    4,
    4,
    4,
    4,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
};

}  // namespace

// The table must be sorted by ascending, non-overlapping ranges with both ends included. The
// search finds the first range that does not end before c, and c is contained only if that range
// also starts at or before it. With ranges 10-20 and 30-40, 25 finds 30-40 and is rejected because
// 30 > 25. An empty table contains nothing.
bool CodePointRangeTableContains(const CodePointRange* table, size_t count, CodePoint c) {
    const CodePointRange* end = table + count;
    const CodePointRange* it = std::lower_bound(
        table, end, c.value, [](const CodePointRange& r, uint32_t v) { return r.last < v; });
    return it != end && it->first <= c.value;
}

bool CodePoint::IsXIDStart() const {
    // ASCII letters are answered without a table search.
    if ((value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z')) {
        return true;
    }
    // Nothing else below U+00AA is a start character.
    if (value < 0xAA) {
        return false;
    }
    return CodePointRangeTableContains(kXIDStartRanges, std::size(kXIDStartRanges), *this);
}

bool CodePoint::IsXIDContinue() const {
    // Digits and "_" are accepted here but not by IsXIDStart(), so they can continue an identifier
    // but not begin one by that test.
    if ((value >= '0' && value <= '9') || value == '_' || (value >= 'a' && value <= 'z') ||
        (value >= 'A' && value <= 'Z')) {
        return true;
    }
    // Start characters also count as continue characters, so both tables are consulted. Below 0xAA
    // the start table has nothing to add to the letters already handled.
    if (value >= 0xAA &&
        CodePointRangeTableContains(kXIDStartRanges, std::size(kXIDStartRanges), *this)) {
        return true;
    }
    return CodePointRangeTableContains(kXIDContinueRanges, std::size(kXIDContinueRanges), *this);
}

namespace utf8 {

// Decodes only the first character and returns it with the number of bytes it used. A count of 0
// means failure, including empty input; the code point alone cannot tell, since a zero byte
// decodes to {0, 1}.
std::pair<CodePoint, size_t> Decode(const uint8_t* bytes, size_t length) {
    constexpr std::pair<CodePoint, size_t> kInvalid{CodePoint{0}, 0};
    if (length == 0) {
        return kInvalid;
    }
    if (bytes[0] < 0x80) {
        return {CodePoint{bytes[0]}, 1};
    }
    size_t n = kLeadByteLength[bytes[0]];
    // The length check must come before the loop below, which reads n - 1 bytes after the lead
    // byte.
    if (n == 0 || length < n) {
        return kInvalid;
    }
    for (size_t i = 1; i < n; i++) {
        // Continuation bytes have the form 10xxxxxx, so the top two bits are compared.
        if ((bytes[i] & 0xC0) != 0x80) {
            return kInvalid;
        }
    }
    uint32_t c = 0;
    uint32_t min = 0;
    uint32_t max = 0;
    // The lead byte carries 5, 4 or 3 payload bits for lengths 2, 3 and 4. min is the smallest
    // value that needs that many bytes. The upper bound can only be exceeded with 4 bytes, because
    // 11 and 16 bits cannot go past 0x7FF and 0xFFFF.
    switch (n) {
        case 2:
            c = bytes[0] & 0x1Fu;
            min = 0x80;
            max = 0x7FF;
            break;
        case 3:
            c = bytes[0] & 0x0Fu;
            min = 0x800;
            max = 0xFFFF;
            break;
        default:
            c = bytes[0] & 0x07u;
            min = 0x10000;
            max = 0x10FFFF;
            break;
    }
    for (size_t i = 1; i < n; i++) {
        // Each continuation byte adds 6 bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (bytes[i] & 0x3Fu);
    }
    // Overlong forms and values past U+10FFFF have no valid decoding.
    if (c < min || c > max) {
        return kInvalid;
    }
    return {CodePoint{c}, n};
}

bool IsASCII(std::string_view text) {
    for (char c : text) {
        // char may be signed, in which case bytes from 0x80 up would be negative and pass the
        // comparison without the cast. Empty text counts as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace utf8
}  // namespace lumo
