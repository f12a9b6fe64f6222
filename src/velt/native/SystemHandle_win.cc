// Owning wrapper of Win32 handles.
#include "velt/native/SystemHandle.h"

#include <windows.h>

#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"

namespace velt::native {

SystemHandle::SystemHandle(Handle handle) : mHandle(handle) {}

SystemHandle::SystemHandle(SystemHandle&& other) noexcept : mHandle(other.TakeHandle()) {}

SystemHandle& SystemHandle::operator=(SystemHandle&& other) noexcept {
    if (this != &other) {
        // The old handle is closed before the new one is stored, or it would leak. Without the
        // self check, this would close the very handle that is to be kept.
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
    // The member is emptied before the close is tried, so after a failure the destructor does not
    // close the same value again.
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
    // The leading :: selects the Win32 function; without it this function would call itself.
    if (!::CloseHandle(handle)) {
        return VELT_INTERNAL_ERROR("CloseHandle failed");
    }
    return {};
}

ResultOrError<SystemHandle::Handle> DuplicateHandle(SystemHandle::Handle handle) {
    HANDLE duplicate = nullptr;
    // A pseudo-handle for the current process, which needs no closing. It serves as both source
    // and target, so the duplicate belongs to this process.
    const HANDLE process = GetCurrentProcess();
    if (!::DuplicateHandle(process, handle, process, &duplicate, 0, /*bInheritHandle=*/FALSE,
                           DUPLICATE_SAME_ACCESS) ||
        duplicate == nullptr) {
        return VELT_INTERNAL_ERROR("DuplicateHandle failed");
    }
    return duplicate;
}

}  // namespace velt::native
