// lumo::StyledText: text with a run-length list of styles, the message of every diagnostic.
#ifndef LUMO_UTILS_TEXT_STYLED_TEXT_H_
#define LUMO_UTILS_TEXT_STYLED_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "lumo/utils/containers/vector.h"
#include "lumo/utils/text/string_stream.h"
#include "lumo/utils/text/text_style.h"

namespace lumo {

/// Text plus spans {style, length} that cover it in order without gaps. There is always at least
/// one span; a new text has one empty plain span. Writing text lengthens the last span.
class StyledText {
  public:
    struct Span {
        TextStyle style;
        uint64_t length = 0;
    };

    StyledText();
    StyledText(const StyledText& other);
    StyledText(StyledText&& other);
    /// One plain span holding @p text.
    StyledText(std::string_view text);  // NOLINT(runtime/explicit)
    ~StyledText();

    StyledText& operator=(const StyledText& other);
    StyledText& operator=(StyledText&& other);
    /// The whole content becomes @p text in one plain span.
    StyledText& operator=(std::string_view text);

    /// Switches the style of what is written next.
    StyledText& operator<<(TextStyle style) {
        SetStyle(style);
        return *this;
    }

    /// Writes @p text in @p style, then switches back.
    StyledText& operator<<(const StyledCString& text);

    /// Appends @p other span by span, each in its own style; the style of its last span stays.
    StyledText& operator<<(const StyledText& other);

    /// Writes any value a StringStream can write.
    template <typename T>
    StyledText& operator<<(const T& value) {
        static_assert(!std::is_same_v<T, TextStyle>);
        auto before = text_.tellp();
        text_ << value;
        Grow(static_cast<uint64_t>(text_.tellp() - before));
        return *this;
    }
    StyledText& operator<<(const char* text) { return Write(std::string_view(text)); }
    StyledText& operator<<(std::string_view text) { return Write(text); }
    StyledText& operator<<(const std::string& text) { return Write(text); }
    StyledText& operator<<(char c) { return Write(std::string_view(&c, 1)); }
    StyledText& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        text_ << manipulator;
        return *this;
    }

    /// Appends @p other like <<, then switches back to the style current before.
    StyledText& AppendKeepingStyle(const StyledText& other);

    /// Writes @p c @p count times.
    StyledText& Repeat(char c, size_t count);

    /// Switches the style of what is written next (see operator<<(TextStyle)).
    void SetStyle(TextStyle style);

    /// @returns the text with code runs enclosed in single quotes (adjacent code runs share one
    /// pair of quotes).
    std::string Plain() const;

    /// @returns the text without quoting.
    std::string Text() const { return text_.str(); }

    /// @returns the number of characters.
    size_t Length() const;

    const Vector<Span, 1>& Spans() const { return spans_; }

    /// Empties the text and leaves one plain span.
    void Clear();

  private:
    StyledText& Write(std::string_view text);
    void Grow(uint64_t count);

    StringStream text_;
    Vector<Span, 1> spans_;
};

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_STYLED_TEXT_H_
