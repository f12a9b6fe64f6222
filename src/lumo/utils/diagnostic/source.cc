// Line splitting of source files and the text form of source locations.
#include "lumo/utils/diagnostic/source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "lumo/utils/unicode/unicode.h"

namespace lumo {
namespace {

bool IsLineBreak(CodePoint c) {
    switch (c.value) {
        case 0x0A:    // LF
        case 0x0B:    // VT
        case 0x0C:    // FF
        case 0x0D:    // CR
        case 0x85:    // NEL
        case 0x2028:  // LS
        case 0x2029:  // PS
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // Eight bytes at a time past those that cannot break a line: a word of ASCII holding no
        // byte of 0x08-0x0F (LF, VT, FF and CR among them) is skipped whole.
        while (text.size() - pos >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, text.data() + pos, sizeof(word));
            constexpr uint64_t kOnes = 0x0101010101010101ull;
            constexpr uint64_t kHighBits = 0x8080808080808080ull;
            // A byte of 0x08-0x0F becomes zero, which the borrow test finds.
            const uint64_t low = (word & (0xF8 * kOnes)) ^ (0x08 * kOnes);
            if (((word & kHighBits) | ((low - kOnes) & ~low & kHighBits)) != 0) {
                break;
            }
            pos += 8;
        }
        if (pos == text.size()) {
            break;
        }
        // ASCII first: of it only LF, VT, FF and CR break a line.
        const auto byte = static_cast<uint8_t>(text[pos]);
        if (byte < 0x80 && (byte < 0x0A || byte > 0x0D)) {
            pos++;
            continue;
        }
        auto [c, len] = utf8::Decode(text.substr(pos));
        if (len == 0 || !IsLineBreak(c)) {
            pos++;
            continue;
        }
        size_t break_len = len;
        if (c.value == 0x0D) {
            auto [next, next_len] = utf8::Decode(text.substr(pos + len));
            if (next_len != 0 && next.value == 0x0A) {
                break_len += next_len;
            }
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
