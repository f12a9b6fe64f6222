// lumo::ParseDouble over Abseil's from-characters parser.
#include "lumo/utils/text/parse_number.h"

#include <system_error>

#include "absl/strings/charconv.h"

namespace lumo {

Result<double, ParseNumberError> ParseDouble(std::string_view text) {
    double value = 0;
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
