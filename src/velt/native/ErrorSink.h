// The objects that consume errors at the API boundary (the device and the
// instance).
#ifndef VELT_NATIVE_ERRORSINK_H_
#define VELT_NATIVE_ERRORSINK_H_

#include <memory>

#include "velt/native/ErrorData.h"

namespace velt::native {

class ErrorSink {
  public:
    virtual ~ErrorSink();

    // Takes ownership of `error` and routes it (error scopes, callbacks,
    // device loss). `additionalAllowedErrors` are the types besides
    // Validation and DeviceLost that the failing operation may produce.
    virtual void ConsumeError(std::unique_ptr<ErrorData> error,
                              InternalErrorType additionalAllowedErrors) = 0;

    // False when `result` holds no error; otherwise consumes it and returns
    // true.
    bool ReportIfError(MaybeError result,
                       InternalErrorType additionalAllowedErrors = InternalErrorType::None);

    // As ReportIfError, for a result of any form, after appending one context
    // line formatted from `format` and `args` to errors of an allowed type or
    // Validation (others are consumed as they are). A context whose format
    // does not accept the arguments becomes
    // "[Failed to format error: \"<format>\"]". These two are defined in
    // velt/native/Error.h.
    template <typename T, typename... Args>
    bool ConsumedError(Result<T, ErrorData> result,
                       InternalErrorType additionalAllowedErrors,
                       const char* format,
                       const Args&... args);
    // The same, moving a successful value into `*out` (which is left
    // unchanged on error).
    template <typename T, typename... Args>
    bool ConsumedError(Result<T, ErrorData> result,
                       T* out,
                       InternalErrorType additionalAllowedErrors,
                       const char* format,
                       const Args&... args);
};

}  // namespace velt::native

#endif  // VELT_NATIVE_ERRORSINK_H_
