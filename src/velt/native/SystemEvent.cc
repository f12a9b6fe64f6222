// System events: the flag, the lazily made kernel object and the wait over
// several events, on top of the platform's event objects.
#include "velt/native/SystemEvent.h"

#include <array>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"
#include "velt/native/SystemEventObject.h"

namespace velt::native {

namespace {

// The largest finite wait in milliseconds; longer ones wait without limit.
constexpr uint64_t kMaxFiniteWaitMilliseconds = 0xFFFFFFFE;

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
        SystemHandle waitHandle;
        VELT_TRY_ASSIGN(waitHandle, CreateEventObject());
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
    // 0xFFFFFFFF ms is itself the infinite wait of the 32-bit millisecond
    // time-outs that applications size their waits against.
    if (milliseconds > kMaxFiniteWaitMilliseconds) {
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
    if (count > kMaxEventObjectWaitCount) {
        return VELT_INTERNAL_ERROR("Cannot wait on %u system events at once (the maximum is %u).",
                                   count, kMaxEventObjectWaitCount);
    }
    std::array<SystemHandle::Handle, kMaxEventObjectWaitCount> handles;
    for (size_t i = 0; i < count; ++i) {
        VELT_TRY_ASSIGN(handles[i], events[i]->GetWaitHandle());
    }
    return WaitOnEventObjects(handles.data(), count, ToWaitMilliseconds(timeoutNS));
}

}  // namespace velt::native
