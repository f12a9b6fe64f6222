// Tracking, waiting on and delivering the events behind futures.
#include "velt/native/EventManager.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "velt/foundation/Mutex.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/Error.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// The timed-wait maximum we support; also the most descriptors one wait on
// system events polls.
constexpr uint64_t kTimedWaitAnyMaxCount = 64;

// Brings `queue` as far as it goes towards `waitSerial` without waiting
// longer than `timeoutNS`: submits the work the serial needs, waits, and
// refreshes the completed serial.
MaybeError WaitOnQueue(ExecutionQueueBase* queue,
                       QueueWaitDevice* device,
                       ExecutionSerial waitSerial,
                       uint64_t timeoutNS) {
    if (waitSerial > queue->GetLastSubmittedSerial()) {
        queue->MarkPendingCommandsForFlush();
        VELT_TRY(device->Tick());
    }
    if (queue->GetCompletedSerial() < waitSerial) {
        if (timeoutNS != 0) {
            bool completed = false;
            VELT_TRY_ASSIGN(completed, queue->WaitForQueueSerial(waitSerial, timeoutNS));
            // Whether the wait succeeded is read from the refreshed serial.
            (void)completed;
        }
        VELT_TRY(queue->RefreshCompletedSerial());
    }
    return {};
}

}  // namespace

struct EventManager::WaitRecord {
    FutureID id;
    Ref<TrackedEvent> event;
    // Position in the caller's WGPUFutureWaitInfo array (WaitAny only).
    size_t index;
    bool ready;
};

EventManagerOwner::~EventManagerOwner() = default;

bool EventManager::IsValidCallbackMode(wgpu::CallbackMode mode) {
    // Compared rather than switched: the value comes from the application.
    return mode == wgpu::CallbackMode::WaitAnyOnly ||
           mode == wgpu::CallbackMode::AllowProcessEvents ||
           mode == wgpu::CallbackMode::AllowSpontaneous;
}

QueueWaitDevice::~QueueWaitDevice() = default;

struct EventManager::PendingEvents : absl::flat_hash_map<FutureID, Ref<TrackedEvent>> {};

struct EventManager::Deliveries {
    // One entry per delivery under way (a callback may start another on its
    // thread).
    std::vector<std::thread::id> threads;
    // Notified, under the manager's lock, whenever one ends.
    std::condition_variable ended;
};

EventManager::EventManager(EventManagerOwner* owner)
    : mOwner(owner),
      mPending(std::make_unique<PendingEvents>()),
      mDeliveries(std::make_unique<Deliveries>()) {}

EventManager::~EventManager() {
    ReleaseAllEvents();
}

MaybeError EventManager::Initialize(const WGPUInstanceCapabilities& capabilities) {
    mTimedWaitsAllowed = capabilities.timedWaitAnyEnable != 0;
    mTimedWaitLimit = std::max<uint64_t>(capabilities.timedWaitAnyMaxCount, kTimedWaitAnyMaxCount);
    VELT_INVALID_IF(mTimedWaitLimit > kTimedWaitAnyMaxCount,
                    "Requested timedWaitAnyMaxCount is not supported");
    return {};
}

void EventManager::EmitError(std::string_view message) {
    mOwner->EmitLog(wgpu::LoggingType::Error, message);
}

FutureID EventManager::TrackEvent(Ref<TrackedEvent>&& event) {
    const wgpu::CallbackMode mode = event->GetCallbackMode();
    if (!IsValidCallbackMode(mode)) {
        EmitError(absl::StrFormat("Invalid callback mode: %d", static_cast<uint32_t>(mode)));
        return kNullFutureID;
    }

    const FutureID id = mFutureCounter.fetch_add(1, std::memory_order_relaxed);
    event->mId = id;

    if (mode == wgpu::CallbackMode::AllowSpontaneous && event->IsReady()) {
        event->CompleteOnce(CompletionKind::Ready);
        return id;
    }

    {
        std::lock_guard<std::mutex> lock(mPendingMutex);
        if (mPending != nullptr) {
            if (mode != wgpu::CallbackMode::WaitAnyOnly) {
                FutureID newest = mNewestPolledId.load(std::memory_order_relaxed);
                while (newest < id && !mNewestPolledId.compare_exchange_weak(newest, id)) {
                }
            }
            mPending->emplace(id, std::move(event));
            return id;
        }
    }
    // Closed. The caller's reference is usually the last one, so the event
    // is cancelled when the caller drops it; one that a worker may hold
    // longer is cancelled now, on the application's thread.
    if (event->mCompletesWithRelease) {
        event->CompleteOnce(CompletionKind::Cancelled);
    }
    return id;
}

void EventManager::MarkEventReady(TrackedEvent* event) {
    // Keeps the event alive past its erasure from the map, so that neither
    // delivery nor destruction happens under the lock.
    Ref<TrackedEvent> keepAlive = event;
    event->MarkReady();
    if (event->GetFutureId() == kNullFutureID ||
        event->GetCallbackMode() != wgpu::CallbackMode::AllowSpontaneous) {
        return;
    }
    Ref<TrackedEvent> erased;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mPendingMutex);
        if (mPending == nullptr) {
            // ReleaseAllEvents completes these (or TrackEvent cancelled one
            // tracked after it): completing it here could call back after
            // the instance's release returned.
            if (event->mCompletesWithRelease) {
                return;
            }
        } else if (auto it = mPending->find(event->GetFutureId()); it != mPending->end()) {
            erased = std::move(it->second);
            mPending->erase(it);
            // Out of the map but not delivered yet: ReleaseAllEvents waits
            // for this thread.
            mDeliveries->threads.push_back(self);
        }
    }
    event->CompleteOnce(CompletionKind::Ready);
    if (erased != nullptr) {
        std::lock_guard<std::mutex> lock(mPendingMutex);
        std::vector<std::thread::id>& threads = mDeliveries->threads;
        threads.erase(std::find(threads.begin(), threads.end(), self));
        // Under the lock: once it is released, the waiter may return and
        // the manager go.
        mDeliveries->ended.notify_all();
    }
}

EventManager::WaitRecordIterator EventManager::FormGroup(WaitRecordIterator begin,
                                                         WaitRecordIterator end) {
    const auto& firstSource = begin->event->mReadySource;
    if (const auto* target = std::get_if<TrackedEvent::QueueSerialTarget>(&firstSource)) {
        QueueWaitDevice* device = target->device;
        return std::partition(begin, end, [device](const WaitRecord& record) {
            const auto* other =
                std::get_if<TrackedEvent::QueueSerialTarget>(&record.event->mReadySource);
            return other != nullptr && other->device == device;
        });
    }
    return std::partition(begin, end, [](const WaitRecord& record) {
        return std::holds_alternative<Ref<SystemEvent>>(record.event->mReadySource);
    });
}

ResultOrError<bool> EventManager::WaitOnGroup(WaitRecordIterator begin,
                                              WaitRecordIterator end,
                                              uint64_t timeoutNS) {
    bool anyReady = false;
    if (const auto* first =
            std::get_if<TrackedEvent::QueueSerialTarget>(&begin->event->mReadySource)) {
        ExecutionSerial waitSerial = first->serial;
        for (auto it = begin; it != end; ++it) {
            waitSerial =
                std::min(waitSerial,
                         std::get<TrackedEvent::QueueSerialTarget>(it->event->mReadySource).serial);
        }
        QueueWaitDevice* device = first->device;
        // Held for the duration of the wait; the guard also keeps errors
        // reported below from calling back before it is released.
        DeviceLockGuard lock(device->GetMutexHeldForQueueWait());
        const bool failed =
            device->ReportIfError(WaitOnQueue(first->queue, device, waitSerial, timeoutNS));
        for (auto it = begin; it != end; ++it) {
            // After an error nothing will make these events ready any more;
            // the device has reported it and their callbacks tell the rest.
            if (failed || it->event->IsReady()) {
                it->ready = true;
                anyReady = true;
            }
        }
        return anyReady;
    }

    if (timeoutNS == 0) {
        for (auto it = begin; it != end; ++it) {
            if (it->event->IsReady()) {
                it->ready = true;
                anyReady = true;
            }
        }
        return anyReady;
    }

    std::vector<SystemEvent*> events;
    events.reserve(static_cast<size_t>(end - begin));
    for (auto it = begin; it != end; ++it) {
        events.push_back(std::get<Ref<SystemEvent>>(it->event->mReadySource).Get());
    }
    ResultOrError<std::optional<size_t>> waitResult =
        WaitOnSystemEvents(events.data(), events.size(), timeoutNS);
    if (waitResult.IsError()) {
        return waitResult.AcquireError();
    }
    const std::optional<size_t> readyIndex = waitResult.AcquireSuccess();
    if (!readyIndex.has_value()) {
        return false;
    }
    // Its descriptor became readable only after its flag was set; reading
    // the flag (an acquire) is what orders the signalling thread's work (a
    // pipeline built on a worker) before the delivery that follows.
    auto ready = begin + static_cast<std::ptrdiff_t>(*readyIndex);
    ready->ready = ready->event->IsReady();
    return ready->ready;
}

size_t EventManager::TakeReadyRecords(std::vector<WaitRecord>* records) {
    auto readyEnd = std::partition(records->begin(), records->end(),
                                   [](const WaitRecord& record) { return record.ready; });
    std::sort(records->begin(), readyEnd,
              [](const WaitRecord& a, const WaitRecord& b) { return a.id < b.id; });
    // The records still hold their events, so erasing destroys none of them
    // under the lock.
    std::lock_guard<std::mutex> lock(mPendingMutex);
    if (mPending != nullptr) {
        for (auto it = records->begin(); it != readyEnd; ++it) {
            mPending->erase(it->id);
        }
    }
    return static_cast<size_t>(readyEnd - records->begin());
}

wgpu::WaitStatus EventManager::WaitAny(size_t count,
                                       WGPUFutureWaitInfo* futures,
                                       uint64_t timeoutNS) {
    if (timeoutNS > 0) {
        if (!mTimedWaitsAllowed) {
            EmitError("Timeout waits are either not enabled or not supported.");
            return wgpu::WaitStatus::Error;
        }
        if (count > mTimedWaitLimit) {
            EmitError(absl::StrFormat("Number of futures to wait on (%d) exceeds maximum (%d).",
                                      count, mTimedWaitLimit));
            return wgpu::WaitStatus::Error;
        }
    }
    if (count == 0) {
        return wgpu::WaitStatus::Success;
    }

    std::vector<WaitRecord> records;
    records.reserve(count);
    bool anyAlreadyComplete = false;
    {
        std::lock_guard<std::mutex> lock(mPendingMutex);
        for (size_t i = 0; i < count; ++i) {
            const FutureID id = futures[i].future.id;
            if (mPending != nullptr) {
                auto it = mPending->find(id);
                if (it != mPending->end()) {
                    futures[i].completed = 0;
                    records.push_back(WaitRecord{id, it->second, i, /*ready=*/false});
                    continue;
                }
            }
            // Delivered already, cancelled, or never issued.
            futures[i].completed = 1;
            anyAlreadyComplete = true;
        }
    }
    if (anyAlreadyComplete) {
        return wgpu::WaitStatus::Success;
    }

    bool anyReady = false;
    auto groupBegin = records.begin();
    while (groupBegin != records.end()) {
        auto groupEnd = FormGroup(groupBegin, records.end());
        // A time-out can bound the wait on one source only.
        if (groupBegin == records.begin() && groupEnd != records.end() && timeoutNS != 0) {
            EmitError("Mixed source waits with timeouts are not currently supported.");
            return wgpu::WaitStatus::Error;
        }
        ResultOrError<bool> groupResult = WaitOnGroup(groupBegin, groupEnd, timeoutNS);
        if (groupResult.IsError()) {
            EmitError(groupResult.AcquireError()->FormatFullMessage());
            return wgpu::WaitStatus::Error;
        }
        anyReady |= groupResult.AcquireSuccess();
        groupBegin = groupEnd;
    }
    if (!anyReady) {
        return wgpu::WaitStatus::TimedOut;
    }

    const size_t readyCount = TakeReadyRecords(&records);
    for (size_t i = 0; i < readyCount; ++i) {
        futures[records[i].index].completed = 1;
        records[i].event->CompleteOnce(CompletionKind::Ready);
    }
    return wgpu::WaitStatus::Success;
}

bool EventManager::PollTrackedEvents() {
    std::vector<WaitRecord> records;
    FutureID newestPolledBefore = kNullFutureID;
    bool anyCanProgress = false;
    {
        std::lock_guard<std::mutex> lock(mPendingMutex);
        newestPolledBefore = mNewestPolledId.load(std::memory_order_acquire);
        if (mPending != nullptr) {
            for (const auto& [id, event] : *mPending) {
                if (event->GetCallbackMode() == wgpu::CallbackMode::WaitAnyOnly) {
                    continue;
                }
                records.push_back(WaitRecord{id, event, 0, /*ready=*/false});
                if (const auto* systemEvent = std::get_if<Ref<SystemEvent>>(&event->mReadySource)) {
                    anyCanProgress |= (*systemEvent)->CountsAsProgress();
                } else {
                    anyCanProgress = true;
                }
            }
        }
    }
    if (records.empty()) {
        return false;
    }

    bool anyReady = false;
    auto groupBegin = records.begin();
    while (groupBegin != records.end()) {
        auto groupEnd = FormGroup(groupBegin, records.end());
        // Without a time-out no system-event wait is made, so nothing can fail.
        ResultOrError<bool> groupResult = WaitOnGroup(groupBegin, groupEnd, /*timeoutNS=*/0);
        anyReady |= groupResult.IsSuccess() && groupResult.AcquireSuccess();
        groupBegin = groupEnd;
    }
    if (!anyReady) {
        return anyCanProgress;
    }

    const size_t readyCount = TakeReadyRecords(&records);
    for (size_t i = 0; i < readyCount; ++i) {
        records[i].event->CompleteOnce(CompletionKind::Ready);
    }
    if (readyCount < records.size()) {
        return true;
    }
    return mNewestPolledId.load(std::memory_order_acquire) != newestPolledBefore;
}

void EventManager::ReleaseAllEvents() {
    std::unique_ptr<PendingEvents> released;
    {
        std::lock_guard<std::mutex> lock(mPendingMutex);
        released.swap(mPending);
    }
    // Outside the lock, since their callbacks may call the manager: the
    // events a worker may still hold are completed now rather than whenever
    // the worker delivers or drops them.
    if (released != nullptr) {
        std::vector<Ref<TrackedEvent>> completedNow;
        for (const auto& [id, event] : *released) {
            if (event->mCompletesWithRelease) {
                completedNow.push_back(event);
            }
        }
        std::sort(completedNow.begin(), completedNow.end(),
                  [](const Ref<TrackedEvent>& a, const Ref<TrackedEvent>& b) {
                      return a->GetFutureId() < b->GetFutureId();
                  });
        for (const Ref<TrackedEvent>& event : completedNow) {
            // A spontaneous event would have been delivered as soon as it was
            // ready; any other needed a wait or a poll that cannot come now.
            const bool ready = event->GetCallbackMode() == wgpu::CallbackMode::AllowSpontaneous &&
                               event->IsReady();
            event->CompleteOnce(ready ? CompletionKind::Ready : CompletionKind::Cancelled);
        }
    }
    // The spontaneous deliveries other threads took out of the map before it
    // closed. This thread's own (a callback releasing the instance) are not
    // waited for: they end after this call.
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mPendingMutex);
        mDeliveries->ended.wait(lock, [this, self] {
            return std::all_of(mDeliveries->threads.begin(), mDeliveries->threads.end(),
                               [self](std::thread::id thread) { return thread == self; });
        });
    }
    // Dropped here, outside the lock: the cancelled callbacks of events that
    // nothing else holds run now and may track new events, which find the
    // map closed.
    released.reset();
}

EventManager::TrackedEvent::TrackedEvent(wgpu::CallbackMode mode, QueueSerialTarget target)
    : mMode(mode), mReadySource(std::move(target)) {}

EventManager::TrackedEvent::TrackedEvent(wgpu::CallbackMode mode, Ref<SystemEvent> systemEvent)
    : mMode(mode), mReadySource(std::move(systemEvent)) {}

EventManager::TrackedEvent::TrackedEvent(wgpu::CallbackMode mode, AlreadyReadyTag)
    : mMode(mode), mReadySource(SystemEvent::MakeSignalled()) {}

EventManager::TrackedEvent::~TrackedEvent() = default;

void EventManager::TrackedEvent::CompleteOnce(CompletionKind kind) {
    if (!mDone.exchange(true, std::memory_order_acq_rel)) {
        Complete(kind);
    }
}

bool EventManager::TrackedEvent::IsReady() const {
    if (const auto* target = std::get_if<QueueSerialTarget>(&mReadySource)) {
        return target->queue->GetCompletedSerial() >= target->serial;
    }
    return std::get<Ref<SystemEvent>>(mReadySource)->IsSignalled();
}

void EventManager::TrackedEvent::MarkReady() {
    if (auto* systemEvent = std::get_if<Ref<SystemEvent>>(&mReadySource)) {
        (*systemEvent)->Signal();
    }
}

}  // namespace velt::native
