// lumo::ParseDouble: a short exact path for the common literals, else Abseil's from-characters
// parser.
#include "lumo/utils/text/parse_number.h"

#include <system_error>

#include "absl/strings/charconv.h"

namespace lumo {
namespace {

// The powers of ten a double holds exactly (5^22 < 2^53 <= 5^23).
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPowerOfTen = 22;
// The largest integer below which every integer is a double.
constexpr uint64_t kLargestExactInteger = uint64_t{1} << 53;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Parses the text of a decimal number whose significant digits form an integer a double holds
// exactly and whose decimal exponent is at most 22 in magnitude: the value is then one product or
// quotient of two exact doubles, which IEEE arithmetic rounds correctly, so it equals the
// correctly rounded parse of the text. Shader literals ("1.0", "0.5", "2e-3") are nearly all of
// this kind, and the general parser costs several times as much. @returns false, leaving @p value
// alone, for any other text (not a plain decimal number, too many digits, a large exponent).
bool ParseShortDecimal(std::string_view text, double& value) {
    size_t i = 0;
    const size_t n = text.size();
    const bool negative = i < n && text[i] == '-';
    if (negative) {
        i++;
    }
    uint64_t mantissa = 0;
    int digits = 0;
    int exponent = 0;
    // Up to 19 decimal digits fit in 64 bits; the limit below is checked once after the loops.
    auto add_digit = [&](char c) {
        if (mantissa == 0 && c == '0') {
            return true;  // leading zeros are not significant
        }
        if (++digits > 19) {
            return false;
        }
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        return true;
    };
    size_t any_digits = 0;
    for (; i < n && IsDigit(text[i]); i++, any_digits++) {
        if (!add_digit(text[i])) {
            return false;
        }
    }
    if (i < n && text[i] == '.') {
        i++;
        for (; i < n && IsDigit(text[i]); i++, any_digits++) {
            if (!add_digit(text[i])) {
                return false;
            }
            exponent--;
        }
    }
    if (any_digits == 0) {
        return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        bool negative_exponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negative_exponent = text[i] == '-';
            i++;
        }
        const size_t exponent_start = i;
        int written = 0;
        for (; i < n && IsDigit(text[i]); i++) {
            if (i - exponent_start >= 4) {
                return false;  // an exponent this long is rare; the general parser takes it
            }
            written = written * 10 + (text[i] - '0');
        }
        if (i == exponent_start) {
            return false;
        }
        exponent += negative_exponent ? -written : written;
    }
    if (i != n || mantissa > kLargestExactInteger) {
        return false;
    }
    double result = static_cast<double>(mantissa);
    if (mantissa != 0) {
        if (exponent < -kLargestExactPowerOfTen || exponent > kLargestExactPowerOfTen) {
            return false;
        }
        result = exponent < 0 ? result / kExactPowersOfTen[-exponent]
                              : result * kExactPowersOfTen[exponent];
    }
    value = negative ? -result : result;
    return true;
}

}  // namespace

Result<double, ParseNumberError> ParseDouble(std::string_view text) {
    double value = 0;
    if (ParseShortDecimal(text, value)) {
        return value;
    }
    const char* end = text.data() + text.size();
    absl::from_chars_result result =
        absl::from_chars(text.data(), end, value, absl::chars_format::general);
    if (result.ec == std::errc::invalid_argument || result.ptr != end) {
        return ParseNumberError::Unparsable;
    }
    if (result.ec == std::errc::result_out_of_range) {
        return ParseNumberError::OutOfRange;
    }
    return value;
}

}  // namespace lumo
