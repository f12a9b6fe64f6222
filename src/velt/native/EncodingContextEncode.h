// The template half of EncodingContext: consuming a call's result with its
// context line, and one attempt of an encoder call. Included by the .cc files
// of the encoders only (it brings the message formatters).
#ifndef VELT_NATIVE_ENCODINGCONTEXTENCODE_H_
#define VELT_NATIVE_ENCODINGCONTEXTENCODE_H_

#include <memory>
#include <string>
#include <utility>

#include "velt/native/EncodingContext.h"
#include "velt/native/Error.h"

namespace velt::native {

namespace encoding_detail {

// The failure half of ConsumedError, kept out of line so that the success
// path of every encoder call inlines to one test.
template <typename... Args>
[[gnu::noinline]] void AddContextAndHandle(EncodingContext* context,
                                           std::unique_ptr<ErrorData> error,
                                           const char* format,
                                           const Args&... args) {
    if (error->GetType() == InternalErrorType::Validation) {
        std::string line;
        if (!detail::TryFormat(&line, format, args...)) {
            line = absl::StrFormat("[Failed to format error message: \"%s\"].", format);
        }
        error->AppendContext(std::move(line));
    }
    context->HandleError(std::move(error));
}

// The out-of-memory error of a command that could not be allocated.
std::unique_ptr<ErrorData> CommandAllocationError();

}  // namespace encoding_detail

template <typename... Args>
inline bool EncodingContext::ConsumedError(MaybeError result,
                                           const char* format,
                                           const Args&... args) {
    if (!result.IsError()) [[likely]] {
        return false;
    }
    encoding_detail::AddContextAndHandle(this, result.AcquireError(), format, args...);
    return true;
}

template <typename EncodeFn, typename... Args>
inline bool EncodingContext::TryEncode(const ApiObjectBase* encoder,
                                       EncodeFn&& encode,
                                       const char* format,
                                       const Args&... args) {
    // The current encoder may always record; only another one needs the
    // full check and its message.
    if (encoder != mCurrentEncoder) [[unlikely]] {
        if (ConsumedError(ValidateCanEncodeOn(encoder), format, args...)) {
            return false;
        }
    }
    return !ConsumedError(std::forward<EncodeFn>(encode)(&mPendingCommands), format, args...);
}

// Allocates a record of type T in `allocator`, or the out-of-memory error a
// failed allocation means.
template <typename T, typename E>
inline ResultOrError<T*> AllocateCommand(CommandAllocator* allocator, E commandId) {
    T* command = allocator->Allocate<T>(commandId);
    if (command == nullptr) [[unlikely]] {
        return encoding_detail::CommandAllocationError();
    }
    return command;
}

// Makes room for a record of type T and the data block of `count` elements of
// D that follows it, before either is allocated: a record whose data block
// failed would leave the stream unreadable. The out-of-memory error when the
// room cannot be had.
template <typename T, typename D>
inline MaybeError ReserveCommandWithData(CommandAllocator* allocator, size_t count) {
    if (count > SIZE_MAX / sizeof(D) ||
        !allocator->ReserveRecordAndData(sizeof(T), count * sizeof(D))) [[unlikely]] {
        return encoding_detail::CommandAllocationError();
    }
    return {};
}

}  // namespace velt::native

#endif  // VELT_NATIVE_ENCODINGCONTEXTENCODE_H_
