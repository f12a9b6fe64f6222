// Indented line buffers and the line, indent and parenthesis helpers of TextGenerator.
#include "lumo/utils/text_generator/text_generator.h"

#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo {
namespace {

constexpr uint32_t kIndentStep = 2;

// A position equal to the size is accepted and means inserting after the last line.
void CheckInsertPosition(size_t before, size_t size) {
    if (before > size) {
        LUMO_ICE() << "TextBuffer::Insert() called with before > lines.size()\n"
                   << "  before:" << before << "\n"
                   << "  lines.size(): " << size;
    }
}

}  // namespace

TextGenerator::TextBuffer::TextBuffer() = default;
TextGenerator::TextBuffer::~TextBuffer() = default;

void TextGenerator::TextBuffer::IncrementIndent() {
    current_indent += kIndentStep;
}

void TextGenerator::TextBuffer::DecrementIndent() {
    // The indentation is unsigned, so a plain subtraction would wrap around at 0. From 3 it goes
    // to 1, then to 0.
    current_indent = current_indent > kIndentStep ? current_indent - kIndentStep : 0;
}

void TextGenerator::TextBuffer::Append(const std::string& line) {
    // The indentation is fixed when the line is added; later changes to current_indent do not move
    // it.
    lines.push_back(Line{current_indent, line});
}

void TextGenerator::TextBuffer::Append(const TextBuffer& other) {
    // Copy first: @p other may be this buffer.
    std::vector<Line> copied = other.lines;
    for (Line& line : copied) {
        lines.push_back(Line{current_indent + line.indent, std::move(line.content)});
    }
}

void TextGenerator::TextBuffer::Insert(const std::string& line, size_t before, uint32_t indent) {
    CheckInsertPosition(before, lines.size());
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(before), Line{indent, line});
}

void TextGenerator::TextBuffer::Insert(const TextBuffer& other, size_t before, uint32_t indent) {
    CheckInsertPosition(before, lines.size());
    // The copy leaves the other buffer's indentation untouched and lets a buffer be inserted into
    // itself.
    std::vector<Line> copied = other.lines;
    for (Line& line : copied) {
        line.indent += indent;
    }
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(before), copied.begin(), copied.end());
}

std::string TextGenerator::TextBuffer::String(uint32_t indent) const {
    std::string out;
    for (const Line& line : lines) {
        // Skipping the padding for empty lines keeps trailing spaces out of the output.
        if (!line.content.empty()) {
            out.append(indent + line.indent, ' ');
            out += line.content;
        }
        out += "\n";
    }
    return out;
}

TextGenerator::LineWriter::LineWriter(TextBuffer* buffer) : buffer_(buffer) {}

// Takes over the text streamed so far and clears the source's buffer pointer, so that only the new
// writer appends the line.
TextGenerator::LineWriter::LineWriter(LineWriter&& other)
    : os_(other.os_), buffer_(std::exchange(other.buffer_, nullptr)) {}

// The line enters the buffer here, with the indentation in force at this moment and not at
// creation. Lines finished while this writer is open therefore come before it, and a writer that
// received nothing adds a blank line. The buffer must outlive the writer.
TextGenerator::LineWriter::~LineWriter() {
    if (buffer_ != nullptr) {
        buffer_->Append(os_.str());
    }
}

TextGenerator::ScopedIndent::ScopedIndent(TextBuffer* buffer) : buffer_(buffer) {
    buffer_->IncrementIndent();
}

// Keeps the buffer that is current now, so the destructor lowers that same buffer even if the
// generator has switched to another one meanwhile.
TextGenerator::ScopedIndent::ScopedIndent(TextGenerator* generator)
    : ScopedIndent(generator->current_buffer_) {}

TextGenerator::ScopedIndent::~ScopedIndent() {
    buffer_->DecrementIndent();
}

// Holds a reference, so the stream must outlive this object.
TextGenerator::ScopedParen::ScopedParen(StringStream& stream) : stream_(stream) {
    stream_ << "(";
}

TextGenerator::ScopedParen::~ScopedParen() {
    stream_ << ")";
}

// main_buffer_ is declared after the pointer and not yet constructed here; only its address is
// taken.
TextGenerator::TextGenerator() : current_buffer_(&main_buffer_) {}

TextGenerator::~TextGenerator() = default;

// Text in side buffers appears only if it was inserted into the main buffer, and a line whose
// writer is still alive is not included yet.
std::string TextGenerator::Result() const {
    return main_buffer_.String();
}

}  // namespace lumo
