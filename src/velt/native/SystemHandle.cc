// Owning wrapper of file descriptors.
#include "velt/native/SystemHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"

namespace velt::native {

SystemHandle::SystemHandle(Handle handle) : mHandle(handle) {}

SystemHandle::SystemHandle(SystemHandle&& other) noexcept : mHandle(other.TakeHandle()) {}

SystemHandle& SystemHandle::operator=(SystemHandle&& other) noexcept {
    if (this != &other) {
        Close();
        mHandle = other.TakeHandle();
    }
    return *this;
}

SystemHandle::~SystemHandle() {
    Close();
}

void SystemHandle::Close() {
    if (!IsValid()) {
        return;
    }
    MaybeError result = CloseHandle(TakeHandle());
    if (result.IsError()) {
        LogError() << result.AcquireError()->FormatFullMessage();
    }
}

ResultOrError<SystemHandle> SystemHandle::Duplicate() const {
    Handle duplicate = kInvalidHandle;
    VELT_TRY_ASSIGN(duplicate, DuplicateHandle(mHandle));
    return SystemHandle(duplicate);
}

SystemHandle::Handle SystemHandle::TakeHandle() {
    return std::exchange(mHandle, kInvalidHandle);
}

MaybeError CloseHandle(SystemHandle::Handle handle) {
    // A close interrupted by a signal has still released the descriptor on
    // Linux, so it is not retried: retrying could close a descriptor that
    // another thread has just been handed.
    if (::close(handle) != 0) {
        return VELT_INTERNAL_ERROR("CloseHandle failed");
    }
    return {};
}

ResultOrError<SystemHandle::Handle> DuplicateHandle(SystemHandle::Handle handle) {
    // F_DUPFD_CLOEXEC rather than dup: like the handles it copies, the new one
    // must not leak into child processes.
    const int duplicate = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        return VELT_INTERNAL_ERROR("DuplicateHandle failed");
    }
    return duplicate;
}

}  // namespace velt::native
