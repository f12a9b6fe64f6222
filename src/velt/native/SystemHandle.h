// An owned operating-system handle: a file descriptor, or on Windows a HANDLE.
#ifndef VELT_NATIVE_SYSTEMHANDLE_H_
#define VELT_NATIVE_SYSTEMHANDLE_H_

#include "velt/native/ErrorData.h"

namespace velt::native {

// Owns one file descriptor, or none (-1); on Windows one HANDLE, or none
// (null). Moving transfers the handle and empties the source; destruction and
// move-assignment close the handle held before.
class SystemHandle {
  public:
#if defined(_WIN32)
    // HANDLE, without including <windows.h> here.
    using Handle = void*;
    static constexpr Handle kInvalidHandle = nullptr;
#else
    using Handle = int;
    static constexpr Handle kInvalidHandle = -1;
#endif

    SystemHandle() = default;
    // Takes ownership of `handle`.
    explicit SystemHandle(Handle handle);
    SystemHandle(SystemHandle&& other) noexcept;
    // Closes the current descriptor first; assigning an object to itself
    // changes nothing.
    SystemHandle& operator=(SystemHandle&& other) noexcept;
    ~SystemHandle();

    SystemHandle(const SystemHandle&) = delete;
    SystemHandle& operator=(const SystemHandle&) = delete;

    bool IsValid() const { return mHandle != kInvalidHandle; }
    Handle Get() const { return mHandle; }

    // Closes the descriptor and empties the object. A failure is written as
    // one Error log line with the error's full message; the object is empty
    // afterwards in any case.
    void Close();

    // A new descriptor for the same open file, close-on-exec
    // (`fcntl(F_DUPFD_CLOEXEC)`); on Windows a new handle to the same object,
    // with the same access and not inheritable.
    ResultOrError<SystemHandle> Duplicate() const;

    // Hands the descriptor to the caller, who must close it; the object is
    // left empty.
    [[nodiscard]] Handle TakeHandle();

  private:
    Handle mHandle = kInvalidHandle;
};

// `close` (Windows: `CloseHandle`); failure is the internal error
// "CloseHandle failed".
MaybeError CloseHandle(SystemHandle::Handle handle);
// `fcntl(F_DUPFD_CLOEXEC)`: a close-on-exec duplicate (Windows:
// `DuplicateHandle` within this process, same access, not inheritable);
// failure is the internal error "DuplicateHandle failed".
ResultOrError<SystemHandle::Handle> DuplicateHandle(SystemHandle::Handle handle);

}  // namespace velt::native

#endif  // VELT_NATIVE_SYSTEMHANDLE_H_
