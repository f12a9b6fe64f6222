// lumo::TextStyle: the style bits attached to runs of styled text.
#ifndef LUMO_UTILS_TEXT_TEXT_STYLE_H_
#define LUMO_UTILS_TEXT_TEXT_STYLE_H_

#include <cstdint>

namespace lumo {

/// A 16-bit style bit set; 0 is plain. Bit kCode marks code, which Plain() quotes unless
/// kCodeNoQuote is also set. Other bits are stored unchanged.
using TextStyle = uint16_t;

namespace style {

constexpr TextStyle kPlain = 0;
constexpr TextStyle kCodeNoQuote = 0x4;
constexpr TextStyle kCode = 0x200;
/// The message of a diagnostic.
constexpr TextStyle kMessage = 0x2;
/// The severity words of the diagnostic formatter.
constexpr TextStyle kNote = 0;
constexpr TextStyle kWarning = 0x42;
constexpr TextStyle kError = 0x62;
/// Caret lines under quoted source.
constexpr TextStyle kSquiggle = 0x400;

}  // namespace style

/// A piece of text to be written in a given style.
struct StyledCString {
    const char* text;
    TextStyle style;
};

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_TEXT_STYLE_H_
