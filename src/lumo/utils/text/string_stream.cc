// The settings of StringStream and the round-trip rule for floating-point output.
#include "lumo/utils/text/string_stream.h"

#include <charconv>
#include <locale>

namespace lumo {
namespace {

void ApplySettings(std::stringstream& s) {
    s.clear();
    s.flags(s.flags() | std::ios_base::fixed | std::ios_base::showpoint);
    s.imbue(std::locale::classic());
    s.precision(9);
}

/// Fixed notation with 20 decimals when it reads back to @p value (trailing zeros trimmed so one
/// digit stays after the point), else general notation with @p fallback_precision digits. T is the
/// type whose value must survive: a float is compared after narrowing the read-back double.
template <typename T>
std::string RoundTrip(T value, int fallback_precision) {
    std::stringstream fixed;
    fixed.imbue(std::locale::classic());
    fixed.flags(std::ios_base::fixed | std::ios_base::showpoint);
    fixed.precision(20);
    fixed << value;
    std::string text = fixed.str();

    double read_back = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), read_back);
    if (ec == std::errc() && ptr == text.data() + text.size() &&
        static_cast<T>(read_back) == value) {
        while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') {
            text.pop_back();
        }
        return text;
    }

    // Too small for 20 decimals, or not finite.
    std::stringstream general;
    general.imbue(std::locale::classic());
    general.precision(fallback_precision);
    general << value;
    return general.str();
}

}  // namespace

StringStream::StringStream() {
    ApplySettings(sstream_);
}

StringStream::StringStream(const StringStream& other) {
    ApplySettings(sstream_);
    sstream_.str(other.sstream_.str());
    sstream_.seekp(0, std::ios_base::end);
}

StringStream& StringStream::operator=(const StringStream& other) {
    if (&other != this) {
        sstream_.str(other.sstream_.str());
        sstream_.seekp(0, std::ios_base::end);
        ApplySettings(sstream_);
    }
    return *this;
}

void StringStream::Reset() {
    ApplySettings(sstream_);
}

void StringStream::WriteFloat(float value) {
    sstream_ << RoundTrip<float>(value, 9);
}

void StringStream::WriteDouble(double value) {
    sstream_ << RoundTrip<double>(value, 17);
}

std::string FloatToString(float value) {
    return RoundTrip<float>(value, 9);
}

std::string DoubleToString(double value) {
    return RoundTrip<double>(value, 17);
}

}  // namespace lumo
