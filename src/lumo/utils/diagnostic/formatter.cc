// Rendering of diagnostics: location prefix, severity word, message, source lines and carets.
#include "lumo/utils/diagnostic/formatter.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "lumo/utils/unicode/unicode.h"

namespace lumo::diag {
namespace {

struct Part {
    std::string text;
    TextStyle style;
};

/// Writes a line end in the plain style, then restores the style that was current.
void LineEnd(StyledText& out) {
    TextStyle previous = out.Spans().Back().style;
    out << style::kPlain << "\n" << previous;
}

}  // namespace

Formatter::Formatter(const Style& style) : style_(style) {}

Formatter::~Formatter() = default;

StyledText Formatter::Format(const List& list) const {
    StyledText out;
    bool first = true;
    for (const Diagnostic& d : list) {
        if (!first) {
            out << "\n";
        }
        first = false;
        Format(d, out);
    }
    if (style_.print_newline_at_end) {
        out << "\n";
    }
    return out;
}

void Formatter::Format(const Diagnostic& d, StyledText& out) const {
    const Source& src = d.source;
    const Source::Range& range = src.range;

    out << style::kPlain;

    Vector<Part, 2> parts;
    // A file without a path (WGSL handed to the API as text) prints as no file does: the location
    // alone, without a leading ":" (and no empty first part before the severity).
    if (style_.print_file && src.file != nullptr && !src.file->path.empty()) {
        std::string text = src.file->path;
        if (range.begin.line != 0) {
            text += ":" + ToString(range.begin);
        }
        parts.Push(Part{text, style::kPlain});
    } else if (range.begin.line != 0) {
        parts.Push(Part{ToString(range.begin), style::kPlain});
    }
    if (style_.print_severity) {
        switch (d.severity) {
            case Severity::Note:
                parts.Push(Part{"note", style::kNote});
                break;
            case Severity::Warning:
                parts.Push(Part{"warning", style::kWarning});
                break;
            case Severity::Error:
                parts.Push(Part{"error", style::kError});
                break;
        }
    }

    for (size_t i = 0; i < parts.Length(); i++) {
        if (i > 0) {
            out << " ";
        }
        out << parts[i].style << parts[i].text;
    }
    if (!parts.IsEmpty()) {
        out << style::kPlain << ": " << parts.Back().style;
    }

    out << style::kMessage << d.message << style::kMessage;

    if (style_.print_line && src.file != nullptr && range.begin.line != 0) {
        LineEnd(out);
        const auto& lines = src.file->content.lines;
        const uint32_t tab_width = style_.tab_width;

        for (uint64_t l = range.begin.line; l <= range.end.line && l <= lines.size(); l++) {
            std::string_view line = lines[l - 1];

            // The columns that bytes [a, b) of the line take; bytes past its end take none.
            auto width = [&](int64_t a, int64_t b) {
                size_t columns = 0;
                for (int64_t i = std::max<int64_t>(a, 0);
                     i < b && i < static_cast<int64_t>(line.size()); i++) {
                    columns += line[static_cast<size_t>(i)] == '\t' ? tab_width : 1;
                }
                return columns;
            };

            for (char c : line) {
                if (c == '\t') {
                    out.Repeat(' ', tab_width);
                } else {
                    out << c;
                }
            }
            LineEnd(out);

            // Columns are bytes, so carets under a line with non-ASCII text would be misplaced.
            if (!utf8::IsASCII(line)) {
                continue;
            }
            out << style::kSquiggle;
            const int64_t begin = range.begin.column;
            const int64_t end = range.end.column;
            const int64_t length = static_cast<int64_t>(line.size());
            const bool is_begin = l == range.begin.line;
            const bool is_end = l == range.end.line;
            if (is_begin && is_end) {
                out.Repeat(' ', width(0, begin - 1));
                out.Repeat('^', std::max<size_t>(width(begin - 1, end - 1), 1));
            } else if (is_begin) {
                out.Repeat(' ', width(0, begin - 1));
                out.Repeat('^', width(begin - 1, length));
            } else if (is_end) {
                out.Repeat('^', width(0, end - 1));
            } else {
                out.Repeat('^', width(0, length));
            }
            LineEnd(out);
        }
    }

    out << style::kPlain;
}

}  // namespace lumo::diag
