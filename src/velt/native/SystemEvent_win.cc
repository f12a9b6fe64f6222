// System events over Win32 manual-reset events, waited on with
// WaitForMultipleObjects.
#include "velt/native/SystemEvent.h"

#include <windows.h>

#include <array>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"

namespace velt::native {

namespace {

// MAXIMUM_WAIT_OBJECTS: WaitForMultipleObjects takes at most 64 handles, which
// is also the event manager's limit on timed waits.
constexpr size_t kMaxWaitObjects = MAXIMUM_WAIT_OBJECTS;

// The largest finite wait in milliseconds; INFINITE (0xFFFFFFFF) is the next.
constexpr uint64_t kMaxFiniteWaitMs = 0xFFFFFFFE;

// A manual-reset event is never reset here: once set, every later wait on it
// returns at once.
MaybeError SetEventObject(SystemHandle::Handle handle) {
    if (!::SetEvent(handle)) {
        return VELT_INTERNAL_ERROR("SetEvent failed (Windows Error: %u)", GetLastError());
    }
    return {};
}

}  // namespace

SystemEventReceiver::SystemEventReceiver(SystemHandle handle) : mHandle(std::move(handle)) {}

SystemEvent::SystemEvent(uint64_t payload) : RefCounted(payload) {}

SystemEvent::~SystemEvent() = default;

Ref<SystemEvent> SystemEvent::MakeSignalled() {
    Ref<SystemEvent> event = Make();
    event->Signal();
    return event;
}

Ref<SystemEvent> SystemEvent::MakeIdle() {
    return AcquireRef(new SystemEvent(kIdlePayload));
}

Ref<SystemEvent> SystemEvent::Make() {
    return AcquireRef(new SystemEvent(0));
}

void SystemEvent::Signal() {
    if (mFired.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    std::lock_guard<std::mutex> lock(mEventObjectMutex);
    if (!mEventObject.has_value() || !mEventObject->signalHandle.IsValid()) {
        return;
    }
    MaybeError result = SetEventObject(mEventObject->signalHandle.Get());
    if (result.IsError()) {
        // Signal has no caller to report to; pollers still see the flag.
        LogError() << result.AcquireError()->FormatFullMessage();
    }
    mEventObject->signalHandle.Close();
}

ResultOrError<SystemHandle::Handle> SystemEvent::GetWaitHandle() {
    std::lock_guard<std::mutex> lock(mEventObjectMutex);
    if (!mEventObject.has_value()) {
        // Manual reset, initially unset, unnamed, not inheritable.
        HANDLE event = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE,
                                    nullptr);
        if (event == nullptr) {
            return VELT_INTERNAL_ERROR("CreateEventA failed (Windows Error: %u)",
                                       GetLastError());
        }
        SystemHandle waitHandle(event);
        SystemHandle signalHandle;
        VELT_TRY_ASSIGN(signalHandle, waitHandle.Duplicate());
        // Read under the lock: a Signal that set the flag before this point
        // found no pair to set, so the new pair is set here; a later Signal
        // finds the pair and sets it itself.
        if (mFired.load(std::memory_order_acquire)) {
            VELT_TRY(SetEventObject(signalHandle.Get()));
            signalHandle.Close();
        }
        mEventObject.emplace(
            HandlePair{std::move(signalHandle), SystemEventReceiver(std::move(waitHandle))});
    }
    return mEventObject->waitHandle.GetHandle().Get();
}

uint64_t ToWaitMilliseconds(uint64_t timeoutNS) {
    if (timeoutNS == 0) {
        return 0;
    }
    const uint64_t milliseconds = (timeoutNS - 1) / 1'000'000 + 1;
    if (milliseconds > kMaxFiniteWaitMs) {
        return kInfiniteWaitMilliseconds;
    }
    return milliseconds;
}

ResultOrError<std::optional<size_t>> WaitOnSystemEvents(SystemEvent* const* events,
                                                        size_t count,
                                                        uint64_t timeoutNS) {
    if (count == 0) {
        return std::optional<size_t>();
    }
    if (count > kMaxWaitObjects) {
        return VELT_INTERNAL_ERROR("Cannot wait on %u system events at once (the maximum is %u).",
                                   count, kMaxWaitObjects);
    }

    std::array<HANDLE, kMaxWaitObjects> handles;
    for (size_t i = 0; i < count; ++i) {
        VELT_TRY_ASSIGN(handles[i], events[i]->GetWaitHandle());
    }

    const uint64_t milliseconds = ToWaitMilliseconds(timeoutNS);
    const DWORD waitMs = milliseconds == kInfiniteWaitMilliseconds
                             ? INFINITE
                             : static_cast<DWORD>(milliseconds);
    // Wait-any: the result names the lowest index among the signalled handles.
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), /*bWaitAll=*/FALSE,
                               waitMs);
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
