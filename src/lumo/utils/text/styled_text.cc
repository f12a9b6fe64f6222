// Span bookkeeping and plain rendering of StyledText.
#include "lumo/utils/text/styled_text.h"

#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo {

StyledText::StyledText() {
    spans_.Push(Span{style::kPlain, 0});
}

StyledText::StyledText(const StyledText& other) = default;

// The text is copied but the spans are moved, so a moved-from object may be left without a span.
// It has to be cleared or assigned to before anything is written to it again.
StyledText::StyledText(StyledText&& other) : text_(other.text_), spans_(std::move(other.spans_)) {}

StyledText::StyledText(std::string_view text) : StyledText() {
    Write(text);
}

StyledText::~StyledText() = default;

StyledText& StyledText::operator=(const StyledText& other) = default;

StyledText& StyledText::operator=(StyledText&& other) {
    if (&other != this) {
        text_ = other.text_;
        spans_ = std::move(other.spans_);
    }
    return *this;
}

StyledText& StyledText::operator=(std::string_view text) {
    // Clear() also puts the single plain span back, so assigning a string works even on an object
    // whose spans were moved away.
    Clear();
    return Write(text);
}

void StyledText::Clear() {
    text_.str("");
    text_.Reset();
    spans_.Clear();
    spans_.Push(Span{style::kPlain, 0});
}

// Only adjusts the count: the templated operator<< has already put the characters into text_ and
// passes how far the write position advanced.
void StyledText::Grow(uint64_t count) {
    spans_.Back().length += count;
}

StyledText& StyledText::Write(std::string_view text) {
    Span& last = spans_.Back();  // checks there is a span before anything is written
    text_ << text;
    last.length += text.size();
    return *this;
}

void StyledText::SetStyle(TextStyle style) {
    if (spans_.Back().style == style) {
        return;
    }
    // An empty last span is dropped instead of kept, so only the last span can be empty and
    // neighbours differ in style. With {plain, 2}, {code, 0}, switching to plain pops the second
    // span and goes on with the first. The IsEmpty() check covers the case where the popped span
    // was the only one.
    if (spans_.Back().length == 0) {
        spans_.Pop();
        if (!spans_.IsEmpty() && spans_.Back().style == style) {
            return;
        }
    }
    spans_.Push(Span{style, 0});
}

StyledText& StyledText::operator<<(const StyledCString& text) {
    TextStyle old_style = spans_.Back().style;
    SetStyle(text.style);
    Write(text.text);
    // If the text was empty, this pops the span opened above, and the list ends up as it was
    // before the call.
    SetStyle(old_style);
    return *this;
}

StyledText& StyledText::operator<<(const StyledText& other) {
    // Spans store lengths only, so the start of each piece is the sum of the lengths before it.
    // The local string keeps the views passed to Write() valid.
    std::string other_text = other.text_.str();
    size_t offset = 0;
    for (const Span& span : other.spans_) {
        SetStyle(span.style);
        Write(std::string_view(other_text).substr(offset, static_cast<size_t>(span.length)));
        offset += static_cast<size_t>(span.length);
    }
    return *this;
}

StyledText& StyledText::AppendKeepingStyle(const StyledText& other) {
    TextStyle old_style = spans_.Back().style;
    *this << other;
    SetStyle(old_style);
    return *this;
}

StyledText& StyledText::Repeat(char c, size_t count) {
    // Fetched before the text is written, as in Write(), so that a missing span is noticed before
    // text_ changes.
    Span& last = spans_.Back();
    text_ << std::string(count, c);
    last.length += count;
    return *this;
}

// Lengths are counted in bytes, so a multi-byte UTF-8 character adds more than one.
size_t StyledText::Length() const {
    size_t length = 0;
    for (const Span& span : spans_) {
        length += static_cast<size_t>(span.length);
    }
    return length;
}

std::string StyledText::Plain() const {
    std::string text = text_.str();
    std::string out;
    // The extra 2 leaves room for one pair of quotes; further pairs may make the string grow.
    out.reserve(text.size() + 2);
    bool in_quotes = false;
    size_t offset = 0;
    for (const Span& span : spans_) {
        bool is_code = span.style.Has(style::kCode) && !span.style.Has(style::kCodeNoQuote);
        // A quote is written only where quoting turns on or off, so neighbouring code spans that
        // differ in other bits stay within one pair.
        if (is_code != in_quotes) {
            out += '\'';
            in_quotes = is_code;
        }
        out.append(text, offset, static_cast<size_t>(span.length));
        offset += static_cast<size_t>(span.length);
    }
    if (in_quotes) {
        out += '\'';
    }
    return out;
}

}  // namespace lumo
