// The non-template part of error consumption.
#include "velt/native/ErrorSink.h"

#include <utility>

namespace velt::native {

ErrorSink::~ErrorSink() = default;

bool ErrorSink::ReportIfError(MaybeError result, InternalErrorType additionalAllowedErrors) {
    if (!result.IsError()) {
        return false;
    }
    ConsumeError(result.AcquireError(), additionalAllowedErrors);
    return true;
}

}  // namespace velt::native
