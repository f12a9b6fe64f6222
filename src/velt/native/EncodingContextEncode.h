// The template half of EncodingContext: consuming a call's result with its
// context line, and one attempt of an encoder call. Included by the .cc files
// of the encoders only (it brings the message formatters).
#ifndef VELT_NATIVE_ENCODINGCONTEXTENCODE_H_
#define VELT_NATIVE_ENCODINGCONTEXTENCODE_H_

#include <utility>

#include "velt/native/EncodingContext.h"
#include "velt/native/Error.h"

namespace velt::native {

template <typename... Args>
bool EncodingContext::ConsumedError(MaybeError result, const char* format, const Args&... args) {
    if (!result.IsError()) [[likely]] {
        return false;
    }
    std::unique_ptr<ErrorData> error = result.AcquireError();
    if (error->GetType() == InternalErrorType::Validation) {
        std::string context;
        if (!detail::TryFormat(&context, format, args...)) {
            context = absl::StrFormat("[Failed to format error message: \"%s\"].", format);
        }
        error->AppendContext(std::move(context));
    }
    HandleError(std::move(error));
    return true;
}

template <typename EncodeFn, typename... Args>
bool EncodingContext::TryEncode(const ApiObjectBase* encoder,
                                EncodeFn&& encode,
                                const char* format,
                                const Args&... args) {
    if (ConsumedError(ValidateCanEncodeOn(encoder), format, args...)) {
        return false;
    }
    return !ConsumedError(std::forward<EncodeFn>(encode)(&mPendingCommands), format, args...);
}

// Allocates a record of type T in `allocator`, or the out-of-memory error a
// failed allocation means.
template <typename T, typename E>
ResultOrError<T*> AllocateCommand(CommandAllocator* allocator, E commandId) {
    T* command = allocator->Allocate<T>(commandId);
    if (command == nullptr) [[unlikely]] {
        return VELT_OUT_OF_MEMORY_ERROR("Failed to allocate memory for a recorded command.");
    }
    return command;
}

}  // namespace velt::native

#endif  // VELT_NATIVE_ENCODINGCONTEXTENCODE_H_
