// One Velt error: its type, message, the context lines it gathers on the way
// to the API boundary, and the site that created it.
#ifndef VELT_NATIVE_ERRORDATA_H_
#define VELT_NATIVE_ERRORDATA_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velt/native/Result.h"

namespace wgpu {
enum class ErrorType : uint32_t;
}  // namespace wgpu

namespace velt::native {

// A set of error kinds. An error carries exactly one bit; the "allowed
// errors" of an operation combine several.
enum class InternalErrorType : uint32_t {
    None = 0,
    Validation = 1,
    DeviceLost = 2,
    Internal = 4,
    OutOfMemory = 8,
};

constexpr InternalErrorType operator|(InternalErrorType a, InternalErrorType b) {
    return static_cast<InternalErrorType>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr InternalErrorType operator&(InternalErrorType a, InternalErrorType b) {
    return static_cast<InternalErrorType>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr InternalErrorType& operator|=(InternalErrorType& a, InternalErrorType b) {
    return a = a | b;
}
// True when `set` holds any bit of `types`.
constexpr bool HasAny(InternalErrorType set, InternalErrorType types) {
    return (set & types) != InternalErrorType::None;
}

// The `%s` text of an error type set: "None" for 0, a single name, or the
// names (in bit order) joined by "|" in parentheses; unknown bits print
// nothing.
std::string InternalErrorTypeToString(InternalErrorType type);

// The API error type of an error: Validation, OutOfMemory and Internal map to
// their namesakes, anything else (DeviceLost, None, sets) to Unknown.
wgpu::ErrorType ToApiErrorType(InternalErrorType type);
// Validation and OutOfMemory map to their namesakes, every other value to
// Internal.
InternalErrorType ToInternalErrorType(wgpu::ErrorType type);

class [[nodiscard]] ErrorData {
  public:
    // The site that created the error. The texts are string literals of the
    // build (__FILE__, __func__), so pointers are enough.
    struct BacktraceRecord {
        const char* file;
        const char* function;
        int line;
    };

    // The one way to make an error. Reads "VELT_DEBUG_BREAK_ON_ERROR" on
    // every call: when it is set to anything but "" or "0", the message is
    // logged at Error severity and a debugger breakpoint is raised here.
    static std::unique_ptr<ErrorData> Create(InternalErrorType type,
                                             std::string message,
                                             const char* file,
                                             const char* function,
                                             int line);

    ErrorData(InternalErrorType type, std::string message);
    ~ErrorData();

    ErrorData(const ErrorData&) = delete;
    ErrorData& operator=(const ErrorData&) = delete;

    void AppendBacktrace(const char* file, const char* function, int line);
    void AppendContext(std::string context);
    // Formats a context line; when the format does not accept the arguments
    // the line is "[Failed to format error: \"<format>\"]" instead. Defined
    // in velt/native/Error.h, which callers include to build messages.
    template <typename... Args>
    void AppendContext(const char* format, const Args&... args);
    void AppendDebugGroup(std::string_view label);
    void AppendBackendMessage(std::string message);

    InternalErrorType GetType() const { return mType; }
    const std::string& GetMessage() const { return mMessage; }
    const std::vector<BacktraceRecord>& GetBacktrace() const { return mBacktrace; }
    const std::vector<std::string>& GetContexts() const { return mContexts; }
    const std::vector<std::string>& GetDebugGroups() const { return mDebugGroups; }
    const std::vector<std::string>& GetBackendMessages() const { return mBackendMessages; }

    // The message, its contexts, the creation site (left out for a
    // validation error that has a context: the context already tells the
    // user where), then the debug-group and backend-message sections.
    std::string FormatFullMessage() const;

  private:
    InternalErrorType mType;
    std::string mMessage;
    std::vector<BacktraceRecord> mBacktrace;
    std::vector<std::string> mContexts;
    std::vector<std::string> mDebugGroups;
    std::vector<std::string> mBackendMessages;
};

// A fallible operation's result: a value of T or one owned error.
template <typename T>
using ResultOrError = Result<T, ErrorData>;
// A fallible operation without a value: success or one owned error.
using MaybeError = Result<void, ErrorData>;

}  // namespace velt::native

#endif  // VELT_NATIVE_ERRORDATA_H_
