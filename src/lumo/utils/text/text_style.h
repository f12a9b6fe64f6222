// lumo::TextStyle: the style bits attached to runs of styled text.
#ifndef LUMO_UTILS_TEXT_TEXT_STYLE_H_
#define LUMO_UTILS_TEXT_TEXT_STYLE_H_

#include <cstdint>

namespace lumo {

/// A 16-bit style bit set; 0 is plain. Bit kCode marks code, which Plain() quotes unless
/// kCodeNoQuote is also set. Other bits are stored unchanged. A type of its own, made from bits
/// only explicitly, so that a number streamed into styled text is written as a number and never
/// taken for a change of style.
class TextStyle {
  public:
    constexpr TextStyle() = default;
    constexpr explicit TextStyle(uint16_t bits) : bits_(bits) {}

    constexpr uint16_t Bits() const { return bits_; }
    /// @returns true if every bit of @p other is set here.
    constexpr bool Has(TextStyle other) const { return (bits_ & other.bits_) == other.bits_; }

    constexpr TextStyle operator|(TextStyle other) const {
        return TextStyle(static_cast<uint16_t>(bits_ | other.bits_));
    }
    constexpr TextStyle operator&(TextStyle other) const {
        return TextStyle(static_cast<uint16_t>(bits_ & other.bits_));
    }
    constexpr bool operator==(const TextStyle& other) const = default;

  private:
    uint16_t bits_ = 0;
};

namespace style {

constexpr TextStyle kPlain{0};
constexpr TextStyle kCodeNoQuote{0x4};
constexpr TextStyle kCode{0x200};
/// The message of a diagnostic.
constexpr TextStyle kMessage{0x2};
/// The severity words of the diagnostic formatter.
constexpr TextStyle kNote{0};
constexpr TextStyle kWarning{0x42};
constexpr TextStyle kError{0x62};
/// Caret lines under quoted source.
constexpr TextStyle kSquiggle{0x400};

}  // namespace style

/// A piece of text to be written in a given style.
struct StyledCString {
    const char* text;
    TextStyle style;
};

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_TEXT_STYLE_H_
