// lumo::ParseDouble: locale-independent parsing of a whole text as a double.
#ifndef LUMO_UTILS_TEXT_PARSE_NUMBER_H_
#define LUMO_UTILS_TEXT_PARSE_NUMBER_H_

#include <cstdint>
#include <string_view>

#include "lumo/utils/result/result.h"

namespace lumo {

enum class ParseNumberError : uint8_t {
    /// The text is not entirely one number.
    Unparsable = 0,
    /// The value is too large or too small in magnitude for a double.
    OutOfRange = 1,
};

/// @returns the double that the whole of @p text denotes (decimal or exponent form), or the error.
Result<double, ParseNumberError> ParseDouble(std::string_view text);

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_PARSE_NUMBER_H_
