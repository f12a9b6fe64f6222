// The error scopes of one thread of a device: the stack behind
// wgpuDevicePushErrorScope and wgpuDevicePopErrorScope.
#ifndef VELT_NATIVE_ERRORSCOPE_H_
#define VELT_NATIVE_ERRORSCOPE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wgpu {
enum class ErrorFilter : uint32_t;
enum class ErrorType : uint32_t;
}  // namespace wgpu

namespace velt::native {

// One scope: the error type it captures, and the first error of that type it
// saw while it was the innermost scope of that type.
struct ErrorScope {
    // A scope that captures `matchingType` and has captured nothing yet.
    explicit ErrorScope(wgpu::ErrorType matchingType);
    // A stand-alone result with both types set to `type` (a pop on a device
    // that is no longer alive answers NoError this way).
    ErrorScope(wgpu::ErrorType type, std::string message);

    wgpu::ErrorType matchingType;
    // NoError until the scope captures an error.
    wgpu::ErrorType capturedType;
    std::string errorMessage;
};

// Not locked: the device calls it under its device lock, or the application
// serialises its calls when the device has none.
class ErrorScopeStack {
  public:
    ErrorScopeStack();
    ~ErrorScopeStack();

    // Pushes a scope for a filter already validated by the caller: Validation
    // and OutOfMemory capture their namesakes, every other value Internal.
    void Push(wgpu::ErrorFilter filter);
    // Removes and returns the innermost scope; nothing when the stack is empty (the pop then
    // answers "No error scopes to pop").
    std::optional<ErrorScope> Pop();
    bool IsEmpty() const { return mScopes.empty(); }

    // Offers an error to the scopes from the innermost outward. The first
    // scope matching `type` takes it (keeping only its first error) and true
    // is returned; false when no scope matches. Unknown never matches.
    bool HandleError(wgpu::ErrorType type, std::string_view message);

  private:
    std::vector<ErrorScope> mScopes;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_ERRORSCOPE_H_
