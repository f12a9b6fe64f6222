// Event objects over Win32 manual-reset events, waited on with
// WaitForMultipleObjects.
#include "velt/native/SystemEventObject.h"

#include <windows.h>

#include "velt/native/Error.h"
#include "velt/native/SystemEvent.h"

namespace velt::native {

static_assert(kMaxEventObjectWaitCount == MAXIMUM_WAIT_OBJECTS);

ResultOrError<SystemHandle> CreateEventObject() {
    // Manual reset, initially unset, unnamed, not inheritable.
    HANDLE event = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
    if (event == nullptr) {
        return VELT_INTERNAL_ERROR("CreateEventA failed (Windows Error: %u)", GetLastError());
    }
    return SystemHandle(event);
}

// A manual-reset event is never reset here: once set, every later wait on it
// returns at once.
MaybeError SetEventObject(SystemHandle::Handle handle) {
    if (!::SetEvent(handle)) {
        return VELT_INTERNAL_ERROR("SetEvent failed (Windows Error: %u)", GetLastError());
    }
    return {};
}

ResultOrError<std::optional<size_t>> WaitOnEventObjects(const SystemHandle::Handle* handles,
                                                        size_t count,
                                                        uint64_t milliseconds) {
    // The largest finite wait is 0xFFFFFFFE ms; INFINITE (0xFFFFFFFF) is the
    // next.
    const DWORD waitMs =
        milliseconds == kInfiniteWaitMilliseconds ? INFINITE : static_cast<DWORD>(milliseconds);
    // Wait-any: the result names the lowest index among the signalled handles.
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(count), handles, /*bWaitAll=*/FALSE, waitMs);
    if (result == WAIT_TIMEOUT) {
        return std::optional<size_t>();
    }
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
        return std::optional<size_t>(result - WAIT_OBJECT_0);
    }
    // WAIT_FAILED, or WAIT_ABANDONED_0 + i, which only mutexes give.
    return VELT_INTERNAL_ERROR("WaitForMultipleObjects failed (result 0x%x, Windows Error: %u)",
                               result, GetLastError());
}

}  // namespace velt::native
