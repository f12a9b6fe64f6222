// Building errors where a check fails and returning them upward: the error
// macros, the message and context formatting, and the `%s` formatter of
// InternalErrorType. Included by the .cc files that build messages; object
// headers include only ErrorData.h.
#ifndef VELT_NATIVE_ERROR_H_
#define VELT_NATIVE_ERROR_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/types/span.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ErrorSink.h"

namespace velt::native {

namespace detail {

// The text a context or message becomes when its format does not accept its
// arguments, so that a bad format never loses the error itself.
std::string FailedToFormatText(std::string_view format);

// Formats `format` with `args` into `*out`; false (and `*out` untouched) when
// the conversions do not match the arguments. The format is checked at run
// time because the compiler checks nothing here.
bool TryFormatArgs(std::string* out, const char* format, absl::Span<const absl::FormatArg> args);

// `format` with `args`, or FailedToFormatText(format) when they do not match.
std::string FormatArgsOrFallback(const char* format, absl::Span<const absl::FormatArg> args);

// The templates only gather their arguments: the formatting itself is compiled
// once, in Error.cc, instead of at every error site's argument types.
template <typename... Args>
bool TryFormat(std::string* out, const char* format, const Args&... args) {
    const std::array<absl::FormatArg, sizeof...(Args)> formatArgs = {absl::FormatArg(args)...};
    return TryFormatArgs(out, format, formatArgs);
}

template <typename... Args>
std::string FormatOrFallback(const char* format, const Args&... args) {
    const std::array<absl::FormatArg, sizeof...(Args)> formatArgs = {absl::FormatArg(args)...};
    return FormatArgsOrFallback(format, formatArgs);
}

// The function name an error site records. Inside a lambda the compiler's
// __func__ is "operator()"; errors report it as "operator ()" like every
// other place that names the call operator.
constexpr bool TextEquals(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
constexpr const char* ErrorSiteFunctionName(const char* function) {
    return TextEquals(function, "operator()") ? "operator ()" : function;
}

}  // namespace detail

template <typename... Args>
void ErrorData::AppendContext(const char* format, const Args&... args) {
    AppendContext(detail::FormatOrFallback(format, args...));
}

template <typename T, typename... Args>
bool ErrorSink::ConsumedError(Result<T, ErrorData> result,
                              InternalErrorType additionalAllowedErrors,
                              const char* format,
                              const Args&... args) {
    if (!result.IsError()) {
        return false;
    }
    std::unique_ptr<ErrorData> error = result.AcquireError();
    // Errors of types the call does not allow get their context line from
    // the device-loss path instead.
    if (HasAny(error->GetType(), additionalAllowedErrors | InternalErrorType::Validation)) {
        error->AppendContext(format, args...);
    }
    ConsumeError(std::move(error), additionalAllowedErrors);
    return true;
}

template <typename T, typename... Args>
bool ErrorSink::ConsumedError(Result<T, ErrorData> result,
                              T* out,
                              InternalErrorType additionalAllowedErrors,
                              const char* format,
                              const Args&... args) {
    if (!result.IsError()) {
        *out = result.AcquireSuccess();
        return false;
    }
    return ConsumedError(std::move(result), additionalAllowedErrors, format, args...);
}

// `%s` prints the names as InternalErrorTypeToString does; any other
// conversion prints the plain unsigned value.
absl::FormatConvertResult<absl::FormatConversionCharSet::kString |
                          absl::FormatConversionCharSet::kIntegral>
AbslFormatConvert(InternalErrorType value,
                  const absl::FormatConversionSpec& spec,
                  absl::FormatSink* sink);

}  // namespace velt::native

// Makes an error of `type` with a message built from a format and its
// arguments, recording this source location.
#define VELT_MAKE_ERROR(type, ...)                                             \
    ::velt::native::ErrorData::Create(                                         \
        type, ::velt::native::detail::FormatOrFallback(__VA_ARGS__), __FILE__, \
        ::velt::native::detail::ErrorSiteFunctionName(__func__), __LINE__)

#define VELT_VALIDATION_ERROR(...) \
    VELT_MAKE_ERROR(::velt::native::InternalErrorType::Validation, __VA_ARGS__)
#define VELT_DEVICE_LOST_ERROR(...) \
    VELT_MAKE_ERROR(::velt::native::InternalErrorType::DeviceLost, __VA_ARGS__)
#define VELT_INTERNAL_ERROR(...) \
    VELT_MAKE_ERROR(::velt::native::InternalErrorType::Internal, __VA_ARGS__)
#define VELT_OUT_OF_MEMORY_ERROR(...) \
    VELT_MAKE_ERROR(::velt::native::InternalErrorType::OutOfMemory, __VA_ARGS__)

// Returns a validation error from the enclosing function when `condition`
// holds.
#define VELT_INVALID_IF(condition, ...)                \
    do {                                               \
        if (condition) [[unlikely]] {                  \
            return VELT_VALIDATION_ERROR(__VA_ARGS__); \
        }                                              \
    } while (0)

// Evaluates a fallible expression and returns its error at once.
#define VELT_TRY(expression)                        \
    do {                                            \
        auto veltTryResult = (expression);          \
        if (veltTryResult.IsError()) [[unlikely]] { \
            return veltTryResult.AcquireError();    \
        }                                           \
    } while (0)

// As VELT_TRY, appending one context line (format and arguments) on failure.
#define VELT_TRY_CONTEXT(expression, ...)                     \
    do {                                                      \
        auto veltTryResult = (expression);                    \
        if (veltTryResult.IsError()) [[unlikely]] {           \
            auto veltTryError = veltTryResult.AcquireError(); \
            veltTryError->AppendContext(__VA_ARGS__);         \
            return veltTryError;                              \
        }                                                     \
    } while (0)

// Evaluates a fallible expression; returns its error at once, else assigns
// its value to `var` (an existing variable).
#define VELT_TRY_ASSIGN(var, expression)            \
    do {                                            \
        auto veltTryResult = (expression);          \
        if (veltTryResult.IsError()) [[unlikely]] { \
            return veltTryResult.AcquireError();    \
        }                                           \
        var = veltTryResult.AcquireSuccess();       \
    } while (0)

// As VELT_TRY_ASSIGN, appending one context line on failure.
#define VELT_TRY_ASSIGN_CONTEXT(var, expression, ...)         \
    do {                                                      \
        auto veltTryResult = (expression);                    \
        if (veltTryResult.IsError()) [[unlikely]] {           \
            auto veltTryError = veltTryResult.AcquireError(); \
            veltTryError->AppendContext(__VA_ARGS__);         \
            return veltTryError;                              \
        }                                                     \
        var = veltTryResult.AcquireSuccess();                 \
    } while (0)

#endif  // VELT_NATIVE_ERROR_H_
