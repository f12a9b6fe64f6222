// Formatting helpers behind the error macros.
#include "velt/native/Error.h"

namespace velt::native {

namespace detail {

std::string FailedToFormatText(std::string_view format) {
    return absl::StrFormat("[Failed to format error: \"%s\"]", format);
}

}  // namespace detail

absl::FormatConvertResult<absl::FormatConversionCharSet::kString |
                          absl::FormatConversionCharSet::kIntegral>
AbslFormatConvert(InternalErrorType value,
                  const absl::FormatConversionSpec& spec,
                  absl::FormatSink* sink) {
    if (spec.conversion_char() == absl::FormatConversionChar::s) {
        sink->Append(InternalErrorTypeToString(value));
    } else {
        sink->Append(absl::StrFormat("%u", static_cast<uint32_t>(value)));
    }
    return {true};
}

}  // namespace velt::native
