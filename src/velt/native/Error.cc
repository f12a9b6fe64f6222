// Formatting helpers behind the error macros.
#include "velt/native/Error.h"

namespace velt::native {

namespace detail {

std::string FailedToFormatText(std::string_view format) {
    // The format goes in as an argument, so its own conversions, such as a stray `%d`, are printed
    // as they stand and not interpreted again.
    return absl::StrFormat("[Failed to format error: \"%s\"]", format);
}

bool TryFormatArgs(std::string* out, const char* format, absl::Span<const absl::FormatArg> args) {
    std::string text;
    // FormatUntyped appends to its output and leaves it unspecified on failure, so a local string
    // takes the result and `*out` is replaced only after success.
    if (!absl::FormatUntyped(&text, absl::UntypedFormatSpec(format), args)) {
        return false;
    }
    *out = std::move(text);
    return true;
}

std::string FormatArgsOrFallback(const char* format, absl::Span<const absl::FormatArg> args) {
    std::string text;
    if (!TryFormatArgs(&text, format, args)) {
        return FailedToFormatText(format);
    }
    return text;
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
        // Only the conversion character of `spec` is looked at: flags and width have no effect,
        // and `%x` prints decimal digits too.
        sink->Append(absl::StrFormat("%u", static_cast<uint32_t>(value)));
    }
    return {true};
}

}  // namespace velt::native
