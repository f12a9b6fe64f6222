// lumo::Source: a file and a begin-end range of lines and columns inside it.
#ifndef LUMO_UTILS_DIAGNOSTIC_SOURCE_H_
#define LUMO_UTILS_DIAGNOSTIC_SOURCE_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

/// @returns the lines of @p text without their breaks. LF, VT, FF, NEL, LS, PS and CR end a line,
/// CR LF counting as one break; a break at the very end starts no further line; bytes that are not
/// valid UTF-8 are ordinary line content.
std::vector<std::string_view> SplitLines(std::string_view text);

/// A source range inside a file, held by value.
class Source {
  public:
    /// A 1-based line and column; line 0 means no location.
    struct Location {
        uint32_t line = 0;
        uint32_t column = 0;

        bool operator==(const Location& o) const { return line == o.line && column == o.column; }
        bool operator!=(const Location& o) const { return !(*this == o); }
        /// Ordered by line, then column.
        bool operator<(const Location& o) const {
            return line < o.line || (line == o.line && column < o.column);
        }
        bool operator<=(const Location& o) const { return !(o < *this); }
    };

    /// begin to end; end is exclusive in columns.
    struct Range {
        Range() = default;
        explicit Range(const Location& loc) : begin(loc), end(loc) {}
        Range(const Location& b, const Location& e) : begin(b), end(e) {}

        bool operator==(const Range& o) const { return begin == o.begin && end == o.end; }
        bool operator!=(const Range& o) const { return !(*this == o); }

        Location begin;
        Location end;
    };

    /// A copy of a file's text and its line table. Copying re-splits, so the line views always
    /// point into this object's own text.
    class FileContent {
      public:
        explicit FileContent(std::string_view text);
        FileContent(const FileContent& other);
        FileContent& operator=(const FileContent&) = delete;

        const std::string data;
        const std::vector<std::string_view> lines;
    };

    /// A named source file. It must outlive every Source that points to it.
    class File {
      public:
        File(const std::string& file_path, std::string_view text)
            : path(file_path), content(text) {}

        const std::string path;
        const FileContent content;
    };

    Source() = default;
    explicit Source(const Range& r, const File* f = nullptr) : range(r), file(f) {}

    bool operator==(const Source& o) const { return range == o.range && file == o.file; }
    bool operator!=(const Source& o) const { return !(*this == o); }

    /// @returns a source of the same file whose range starts at this begin and ends at @p end's
    /// end.
    Source Combine(const Source& end) const {
        return Source(Range(range.begin, end.range.end), file);
    }

    Range range;
    const File* file = nullptr;
};

/// @returns "" for line 0, else the line, then ":" and the column when the column is non-zero.
std::string ToString(const Source::Location& location);

/// @returns the file path and ":" (when there is a file), the begin location, and, when there is
/// a file, the covered lines each followed by a line of carets.
std::string ToString(const Source& source);

/// Writes ToString(source), so that sources stream into internal-compiler-error messages.
std::ostream& operator<<(std::ostream& out, const Source& source);

}  // namespace lumo

#endif  // LUMO_UTILS_DIAGNOSTIC_SOURCE_H_
