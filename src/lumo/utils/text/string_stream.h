// lumo::StringStream: the compiler's text stream, locale-independent, with round-trip float output.
#ifndef LUMO_UTILS_TEXT_STRING_STREAM_H_
#define LUMO_UTILS_TEXT_STRING_STREAM_H_

#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <type_traits>

namespace lumo {

/// A string stream fixed to the classic locale, fixed notation with a decimal point, precision 9.
/// Floats and doubles are written so that they read back to the same value: fixed notation with
/// 20 decimals, trailing zeros trimmed to one, or, when 20 decimals lose the value, general
/// notation with 9 (float) or 17 (double) significant digits.
class StringStream {
  public:
    StringStream();
    StringStream(const StringStream& other);
    StringStream& operator=(const StringStream& other);

    /// Clears the error state and reapplies the settings; the text is kept.
    void Reset();

    /// Any value an output stream can write.
    template <typename T>
    StringStream& operator<<(const T& value) {
        if constexpr (std::is_same_v<T, float>) {
            WriteFloat(value);
        } else if constexpr (std::is_same_v<T, double>) {
            WriteDouble(value);
        } else {
            sstream_ << value;
        }
        return *this;
    }

    /// Stream manipulators such as std::hex.
    StringStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        sstream_ << manipulator;
        return *this;
    }

    /// @returns the text.
    std::string str() const { return sstream_.str(); }
    /// Replaces the text.
    void str(const std::string& text) { sstream_.str(text); }

    /// @returns the write position (the length of the text written through this stream).
    std::streampos tellp() { return sstream_.tellp(); }

    /// Access to the underlying stream, for reading.
    std::stringstream& Stream() { return sstream_; }

  private:
    void WriteFloat(float value);
    void WriteDouble(double value);

    std::stringstream sstream_;
};

/// @returns @p value as StringStream writes it.
std::string FloatToString(float value);
/// @returns @p value as StringStream writes it.
std::string DoubleToString(double value);

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_STRING_STREAM_H_
