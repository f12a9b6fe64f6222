// Serial waits of the Direct3D queues on pooled Win32 events.
#include "velt/native/d3d/QueueD3D.h"

#include <algorithm>

#include "absl/container/inlined_vector.h"
#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"

namespace velt::native::d3d {

Queue::Queue(DeviceBase* device, const WGPUQueueDescriptor* descriptor)
    : QueueBase(device, descriptor) {}

Queue::~Queue() = default;

// Takes the most recently pooled event, or creates one. Pooled events need no reset here because
// ReturnSystemEventReceivers resets them before they enter the pool. The inner block releases the
// mutex before CreateEventA runs.
ResultOrError<SystemEventReceiver> Queue::GetSystemEventReceiver() {
    {
        std::lock_guard<std::mutex> lock(mPoolMutex);
        if (!mEventPool.empty()) {
            SystemEventReceiver receiver = std::move(mEventPool.back());
            mEventPool.pop_back();
            return receiver;
        }
    }
    // Manual reset, not signalled, unnamed.
    HANDLE event = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
    if (event == nullptr) {
        return VELT_INTERNAL_ERROR("CreateEvent failed");
    }
    return SystemEventReceiver(SystemHandle(event));
}

// Resets everything before it pools anything, so one failure leaves the pool as it was.
MaybeError Queue::ReturnSystemEventReceivers(std::vector<SystemEventReceiver> receivers) {
    for (const SystemEventReceiver& receiver : receivers) {
        if (!ResetEvent(receiver.GetHandle().Get())) {
            // `receivers` closes every event when it goes.
            return VELT_INTERNAL_ERROR("ResetEvent failed");
        }
    }
    std::lock_guard<std::mutex> lock(mPoolMutex);
    // The min keeps the unsigned subtraction from wrapping. With 30 pooled events and 5 returned,
    // room is 2: two are kept and three are closed. With 32 pooled, room is 0.
    const size_t room =
        kMaxPooledSystemEvents - std::min(mEventPool.size(), kMaxPooledSystemEvents);
    const size_t count = std::min(room, receivers.size());
    for (size_t i = 0; i < count; ++i) {
        mEventPool.push_back(std::move(receivers[i]));
    }
    // The rest close with `receivers`.
    return {};
}

// The map is ordered by serial, so the walk stops at the first one above `completedSerial`: with
// events under 3, 5 and 6, a call with 5 takes those of 3 and 5. They are collected first and
// returned after the block, so that resetting them and locking the pool happen without the pending
// mutex.
MaybeError Queue::RecycleCompletedSystemEvents(ExecutionSerial completedSerial) {
    std::vector<SystemEventReceiver> completed;
    {
        std::lock_guard<std::mutex> lock(mPendingEventsMutex);
        auto it = mPendingEvents.begin();
        while (it != mPendingEvents.end() && it->first <= completedSerial) {
            for (SystemEventReceiver& receiver : it->second) {
                completed.push_back(std::move(receiver));
            }
            it = mPendingEvents.erase(it);
        }
    }
    return ReturnSystemEventReceivers(std::move(completed));
}

// Uses an event already armed for the serial if one is parked, else arms another, then waits and
// parks it.
ResultOrError<bool> Queue::WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) {
    if (serial <= GetCompletedSerial()) {
        return true;
    }

    SystemEventReceiver receiver;
    bool armed = false;
    {
        std::lock_guard<std::mutex> lock(mPendingEventsMutex);
        auto it = mPendingEvents.find(serial);
        if (it != mPendingEvents.end() && !it->second.empty()) {
            // Taking the event out of the map makes this thread its sole user. A second waiter for
            // the serial arms its own, and recycling cannot reset this one during the wait.
            receiver = std::move(it->second.back());
            it->second.pop_back();
            if (it->second.empty()) {
                mPendingEvents.erase(it);
            }
            armed = true;
        }
    }
    if (!armed) {
        VELT_TRY_ASSIGN(receiver, GetSystemEventReceiver());
        // An event that was never armed would never be set: the wait would
        // last forever. It goes back to the pool and the failure is reported.
        MaybeError arming = CheckHRESULTImpl(ArmEventForSerial(serial, receiver.GetHandle().Get()),
                                             "SetEventOnCompletion");
        if (arming.IsError()) {
            std::vector<SystemEventReceiver> unused;
            unused.push_back(std::move(receiver));
            MaybeError returned = ReturnSystemEventReceivers(std::move(unused));
            // The arming error is the one the caller gets; a second error from returning the event
            // is taken and dropped.
            if (returned.IsError()) {
                returned.AcquireError();
            }
            return arming.AcquireError();
        }
    }

    // The returned bool already tells the outcome. The flag exists because WaitForAnyEvent wants
    // one for each handle.
    bool ready = false;
    ResultOrError<bool> waited = WaitForAnyEvent({{receiver.GetHandle().Get(), &ready}}, timeoutNS);

    {
        std::lock_guard<std::mutex> lock(mPendingEventsMutex);
        // Parks the event after a success, a time-out or a failed wait alike. operator[] creates
        // the entry again if taking the last event erased it. The event stays until a later wait
        // takes it or a recycling reaches its serial.
        mPendingEvents[serial].push_back(std::move(receiver));
    }
    return waited;
}

size_t Queue::GetPooledEventCountForTesting() {
    std::lock_guard<std::mutex> lock(mPoolMutex);
    return mEventPool.size();
}

size_t Queue::GetPendingEventCountForTesting(ExecutionSerial serial) {
    std::lock_guard<std::mutex> lock(mPendingEventsMutex);
    auto it = mPendingEvents.find(serial);
    return it == mPendingEvents.end() ? 0 : it->second.size();
}

ResultOrError<bool> WaitForAnyEvent(const std::vector<std::pair<HANDLE, bool*>>& events,
                                    uint64_t timeoutNS) {
    // Win32 accepts between 1 and MAXIMUM_WAIT_OBJECTS handles, so other counts are refused before
    // the call.
    if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) {
        return VELT_INTERNAL_ERROR("WaitForMultipleObjects given %u events", events.size());
    }
    absl::InlinedVector<HANDLE, 4> handles;
    for (const auto& [handle, ready] : events) {
        handles.push_back(handle);
    }
    // The infinite value is translated to INFINITE explicitly; other values are passed on as a
    // DWORD.
    const uint64_t milliseconds = ToWaitMilliseconds(timeoutNS);
    const DWORD waitMs =
        milliseconds == kInfiniteWaitMilliseconds ? INFINITE : static_cast<DWORD>(milliseconds);
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                /*bWaitAll=*/FALSE, waitMs);
    if (result == WAIT_TIMEOUT) {
        return false;
    }
    // The result encodes the index of the handle that ended the wait: WAIT_OBJECT_0 + 1 sets the
    // flag of events[1]. If several are set, Win32 reports the lowest index, and the other flags
    // stay untouched.
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size()) {
        *events[result - WAIT_OBJECT_0].second = true;
        return true;
    }
    // WAIT_FAILED (an invalid handle, ...) or an abandoned mutex: no outcome
    // to report but the failure.
    return VELT_INTERNAL_ERROR("WaitForMultipleObjects failed with %u (Windows Error: %u)", result,
                               GetLastError());
}

}  // namespace velt::native::d3d
