// Line splitting of source files and the text form of source locations.
#include "lumo/utils/diagnostic/source.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumo {
namespace {

/// True for a byte that may start a line break: LF, VT, FF or CR (and, sharing their high five
/// bits, the backspace, tab, SO and SI bytes), or any byte of 0x80 and above, which may lead NEL,
/// LS or PS.
bool MayStartBreak(uint8_t byte) {
    return (byte & 0xF8) == 0x08 || byte >= 0x80;
}

/// @returns the offset of the first byte at or after @p pos of @p text for which MayStartBreak()
/// holds, or the size of @p text when there is none.
size_t NextBreakCandidate(std::string_view text, size_t pos) {
    const char* data = text.data();
    const size_t size = text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor compares bytes in bulk: a byte of 0x08-0x0F
    // equals 0x08 once its low three bits are cleared, and a byte of 0x80 and above has its top bit
    // set already, so the top bits of the two, or-ed, mark exactly the candidates.
    const __m128i high_five_bits = _mm_set1_epi8(static_cast<char>(0xF8));
    const __m128i control_block = _mm_set1_epi8(0x08);
    while (size - pos >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        const __m128i in_block =
            _mm_cmpeq_epi8(_mm_and_si128(bytes, high_five_bits), control_block);
        const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(bytes, in_block)));
        if (found != 0) {
            return pos + static_cast<size_t>(std::countr_zero(found));
        }
        pos += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time (all of a text without the sixteen-byte scan, else its last
        // fewer than sixteen). A byte of 0x08-0x0F becomes zero in `low`; the borrow test marks
        // the lowest zero byte exactly (a borrow only marks bytes above a true zero), so the lowest
        // marked byte of `found` is the first candidate of the word.
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighBits = 0x8080808080808080ull;
        while (size - pos >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, data + pos, sizeof(word));
            const uint64_t low = (word & (0xF8 * kOnes)) ^ (0x08 * kOnes);
            const uint64_t found = (word & kHighBits) | ((low - kOnes) & ~low & kHighBits);
            if (found != 0) {
                return pos + static_cast<size_t>(std::countr_zero(found)) / 8;
            }
            pos += 8;
        }
    }
    while (pos < size && !MayStartBreak(static_cast<uint8_t>(data[pos]))) {
        pos++;
    }
    return pos;
}

/// @returns the length in bytes of the line break starting at @p pos of @p text (CR LF counting as
/// one break of two bytes), or 0 when none starts there. The multibyte breaks are matched on their
/// exact UTF-8 encodings: NEL is C2 85, LS is E2 80 A8 and PS is E2 80 A9.
size_t BreakLength(std::string_view text, size_t pos) {
    const auto at = [&](size_t i) -> int {
        return i < text.size() ? static_cast<uint8_t>(text[i]) : -1;
    };
    switch (at(pos)) {
        case 0x0A:  // LF
        case 0x0B:  // VT
        case 0x0C:  // FF
            return 1;
        case 0x0D:  // CR, or CR LF
            return at(pos + 1) == 0x0A ? 2 : 1;
        case 0xC2:  // NEL
            return at(pos + 1) == 0x85 ? 2 : 0;
        case 0xE2:  // LS, PS
            return at(pos + 1) == 0x80 && (at(pos + 2) == 0xA8 || at(pos + 2) == 0xA9) ? 3 : 0;
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t pos = 0;
    while ((pos = NextBreakCandidate(text, pos)) < text.size()) {
        const size_t break_len = BreakLength(text, pos);
        if (break_len == 0) {
            pos++;
            continue;
        }
        lines.push_back(text.substr(start, pos - start));
        pos += break_len;
        start = pos;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

Source::FileContent::FileContent(std::string_view text) : data(text), lines(SplitLines(data)) {}

Source::FileContent::FileContent(const FileContent& other)
    : data(other.data), lines(SplitLines(data)) {}

std::string ToString(const Source::Location& location) {
    if (location.line == 0) {
        return "";
    }
    std::string out = std::to_string(location.line);
    if (location.column != 0) {
        out += ":" + std::to_string(location.column);
    }
    return out;
}

std::string ToString(const Source& source) {
    std::string out;
    const Source::Range& range = source.range;
    if (source.file != nullptr) {
        out += source.file->path + ":";
    }
    if (range.begin.line == 0) {
        return out;
    }
    out += std::to_string(range.begin.line);
    if (range.begin.column != 0) {
        out += ":" + std::to_string(range.begin.column);
    }
    if (source.file == nullptr) {
        return out;
    }

    out += "\n\n";
    const auto& lines = source.file->content.lines;
    // Counts that would be negative become 0.
    auto count = [](int64_t n) { return static_cast<size_t>(std::max<int64_t>(n, 0)); };
    const int64_t begin_col = range.begin.column;
    const int64_t end_col = range.end.column;
    for (uint64_t l = range.begin.line; l <= range.end.line && l <= lines.size(); l++) {
        std::string_view line = lines[l - 1];
        const int64_t length = static_cast<int64_t>(line.size());
        out.append(line);
        out += "\n";
        bool is_begin = l == range.begin.line;
        bool is_end = l == range.end.line;
        if (is_begin && is_end) {
            out.append(count(begin_col - 1), ' ');
            out.append(std::max<size_t>(count(end_col - begin_col), 1), '^');
        } else if (is_begin) {
            out.append(count(begin_col - 1), ' ');
            out.append(count(length - (begin_col - 1)), '^');
        } else if (is_end) {
            out.append(count(end_col - 1), '^');
        } else {
            out.append(count(length), '^');
        }
        out += "\n";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Source& source) {
    return out << ToString(source);
}

}  // namespace lumo
