// lumo::TextGenerator: the line- and indentation-aware base of the compiler's text writers.
#ifndef LUMO_UTILS_TEXT_GENERATOR_TEXT_GENERATOR_H_
#define LUMO_UTILS_TEXT_GENERATOR_TEXT_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/text/string_stream.h"

namespace lumo {

/// Collects output as indented lines in TextBuffers, so a writer can build declarations in a side
/// buffer and insert them before the code that needs them, then render everything at the end.
class TextGenerator {
  public:
    /// Lines with their indentation (in spaces); indentation steps are 2 spaces.
    class TextBuffer {
      public:
        struct Line {
            uint32_t indent = 0;
            std::string content;
        };

        TextBuffer();
        ~TextBuffer();

        void IncrementIndent();
        /// Lowers the indentation by 2, never below 0.
        void DecrementIndent();

        /// Appends a line with the current indentation.
        void Append(const std::string& line);
        /// Appends each line of @p other, indented by the current indentation plus its own.
        void Append(const TextBuffer& other);

        /// Inserts one line so that it becomes line @p before (0-based; may equal the line count).
        /// A larger @p before is an internal compiler error.
        void Insert(const std::string& line, size_t before, uint32_t indent);
        /// Inserts every line of @p other from line @p before on, each indented by @p indent plus
        /// its own indentation.
        void Insert(const TextBuffer& other, size_t before, uint32_t indent);

        /// @returns every line, indented by @p indent plus its own indentation (blank lines carry
        /// no indentation), each ending with "\n".
        std::string String(uint32_t indent = 0) const;

        uint32_t current_indent = 0;
        std::vector<Line> lines;
    };

    /// Streams one line; the line is appended to its buffer when the writer is destroyed.
    class LineWriter {
      public:
        explicit LineWriter(TextBuffer* buffer);
        LineWriter(LineWriter&& other);
        ~LineWriter();

        LineWriter(const LineWriter&) = delete;
        LineWriter& operator=(const LineWriter&) = delete;
        LineWriter& operator=(LineWriter&&) = delete;

        template <typename T>
        LineWriter& operator<<(T&& value) {
            os_ << std::forward<T>(value);
            return *this;
        }

        /// The stream the line is written to.
        StringStream& Stream() { return os_; }

      private:
        StringStream os_;
        TextBuffer* buffer_;
    };

    /// Raises a buffer's indentation by 2 for its lifetime.
    class ScopedIndent {
      public:
        explicit ScopedIndent(TextBuffer* buffer);
        explicit ScopedIndent(TextGenerator* generator);
        ~ScopedIndent();

        ScopedIndent(const ScopedIndent&) = delete;
        ScopedIndent& operator=(const ScopedIndent&) = delete;

      private:
        TextBuffer* buffer_;
    };

    /// Writes "(" now and ")" when destroyed.
    class ScopedParen {
      public:
        explicit ScopedParen(StringStream& stream);
        ~ScopedParen();

        ScopedParen(const ScopedParen&) = delete;
        ScopedParen& operator=(const ScopedParen&) = delete;

      private:
        StringStream& stream_;
    };

    TextGenerator();
    virtual ~TextGenerator();

    /// @returns the generated text: the main buffer rendered with indentation 0.
    virtual std::string Result() const;

    /// @returns a writer of one line for @p buffer (the current buffer by default).
    LineWriter Line() { return LineWriter(current_buffer_); }
    LineWriter Line(TextBuffer* buffer) { return LineWriter(buffer); }

    void IncrementIndent() { current_buffer_->IncrementIndent(); }
    void DecrementIndent() { current_buffer_->DecrementIndent(); }

    diag::List& Diagnostics() { return diagnostics_; }
    TextBuffer* CurrentBuffer() { return current_buffer_; }
    TextBuffer& MainBuffer() { return main_buffer_; }

  protected:
    diag::List diagnostics_;
    TextBuffer* current_buffer_;
    TextBuffer main_buffer_;
};

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_GENERATOR_TEXT_GENERATOR_H_
