// Futures: the events behind the 64-bit future ids of asynchronous calls,
// and their delivery through WaitAny, ProcessEvents, spontaneous completion
// or cancellation.
#ifndef VELT_NATIVE_EVENTMANAGER_H_
#define VELT_NATIVE_EVENTMANAGER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <variant>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ErrorSink.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/SystemEvent.h"

struct WGPUFutureWaitInfo;
struct WGPUInstanceCapabilities;

namespace wgpu {
enum class CallbackMode : uint32_t;
enum class LoggingType : uint32_t;
enum class WaitStatus : uint32_t;
}  // namespace wgpu

namespace velt {
class Mutex;
}  // namespace velt

namespace velt::native {

using FutureID = uint64_t;
// The id of no future: never handed out, and waiting on it finds nothing.
inline constexpr FutureID kNullFutureID = 0;

// How an event is delivered: the awaited thing happened, or nothing will
// deliver the event any more.
enum class CompletionKind : uint32_t {
    Ready = 0,
    Cancelled = 1,
};

// Where the event manager's messages go (the instance's logging callback).
class EventManagerOwner {
  public:
    virtual void EmitLog(wgpu::LoggingType type, std::string_view message) = 0;

  protected:
    virtual ~EventManagerOwner();
};

// What a wait on a queue's serial needs from the device that owns the
// queue: its lock, its tick (which submits pending work) and its error
// routing. The device implements it; until then tests stand in with their
// own device.
class QueueWaitDevice : public ErrorSink {
  public:
    ~QueueWaitDevice() override;

    // The device lock, held around every wait on this device's queues; null
    // when the device has none.
    virtual Ref<Mutex> GetMutexHeldForQueueWait() = 0;
    virtual MaybeError Tick() = 0;
};

class EventManager {
  public:
    class TrackedEvent;

    // `owner` receives the Error messages of TrackEvent and WaitAny; never null.
    explicit EventManager(EventManagerOwner* owner);
    // Releases the events still tracked, as ReleaseAllEvents does.
    ~EventManager();

    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Whether `mode` is one of the three callback modes; TrackEvent refuses
    // the others.
    static bool IsValidCallbackMode(wgpu::CallbackMode mode);

    // Reads the instance's wait capabilities. A maximum above 64 futures per
    // timed wait is the validation error "Requested timedWaitAnyMaxCount is
    // not supported"; 0 asks for the default of 64.
    MaybeError Initialize(const WGPUInstanceCapabilities& capabilities);

    // Gives the event its future id and keeps it until it is delivered. A
    // spontaneous event that is already ready is delivered here, on the
    // calling thread, and not kept. An invalid callback mode logs
    // "Invalid callback mode: %d" and returns kNullFutureID without keeping
    // the event, which is then cancelled when the caller drops it; after
    // ReleaseAllEvents nothing is kept either.
    FutureID TrackEvent(Ref<TrackedEvent>&& event);

    // For the code that learns that the awaited thing happened: makes the
    // event ready and delivers it at once when it is spontaneous.
    void MarkEventReady(TrackedEvent* event);

    // wgpuInstanceWaitAny: delivers the ready ones among `futures` in
    // ascending future id and sets their `completed`. When an entry is no
    // longer tracked (delivered, cancelled, never issued) it is marked
    // completed and the call returns Success without waiting on the others.
    // Error (with a logged message) for a timed wait while timed waits are
    // off, over more futures than the timed-wait maximum, over more than one
    // completion source, or when waiting itself fails; TimedOut when nothing
    // became ready.
    wgpu::WaitStatus WaitAny(size_t count, WGPUFutureWaitInfo* futures, uint64_t timeoutNS);

    // wgpuInstanceProcessEvents: delivers every ready event that allows it
    // (all modes but WaitAnyOnly) without blocking. True when more events
    // may still complete.
    bool PollTrackedEvents();

    // Stops tracking: every kept event is released outside the manager's
    // lock, so that events nothing else holds are cancelled on this thread
    // and their callbacks may call the manager again. Later events are not
    // kept. Events that complete with the release (see TrackedEvent) are
    // completed here, in ascending id, whoever else holds them, and the
    // spontaneous deliveries under way on other threads are waited for: no
    // callback of an event tracked before the call runs after it returns,
    // except those of events an application object holds (a mapping
    // buffer), which run when the application lets go of that object.
    void ReleaseAllEvents();

  private:
    struct WaitRecord;
    // The tracked events by id (a hash map defined in the .cc, so that the
    // many files including this header do not parse it).
    struct PendingEvents;
    // The threads delivering events that MarkEventReady took out of the
    // map, and the wake-up of ReleaseAllEvents when one finishes (defined in
    // the .cc with the map).
    struct Deliveries;
    using WaitRecordIterator = std::vector<WaitRecord>::iterator;

    // Partitions [begin, end) so that the records that can be waited on
    // together with *begin come first; returns the end of that group.
    static WaitRecordIterator FormGroup(WaitRecordIterator begin, WaitRecordIterator end);
    // Waits on one group and marks its ready records; true when one became
    // ready. Queue errors go to the device and mark the whole group ready;
    // the error returned is a failed system-event wait.
    static ResultOrError<bool> WaitOnGroup(WaitRecordIterator begin,
                                           WaitRecordIterator end,
                                           uint64_t timeoutNS);
    // Moves the ready records to the front in ascending id, stops tracking
    // them, and returns how many there are. Callbacks are not run.
    size_t TakeReadyRecords(std::vector<WaitRecord>* records);
    void EmitError(std::string_view message);

    EventManagerOwner* mOwner;
    bool mTimedWaitsAllowed = false;
    uint64_t mTimedWaitLimit = 64;
    std::atomic<FutureID> mFutureCounter{1};
    std::mutex mPendingMutex;
    // Null once the manager stopped tracking.
    std::unique_ptr<PendingEvents> mPending;
    // Guarded by mPendingMutex; never null.
    std::unique_ptr<Deliveries> mDeliveries;
    std::atomic<FutureID> mNewestPolledId{0};
};

// Base of every event behind a future. Each concrete event calls
// CompleteOnce(CompletionKind::Cancelled) first thing in its destructor, so
// that an event that dies undelivered still calls back, cancelled.
class EventManager::TrackedEvent : public RefCounted {
  public:
    struct AlreadyReadyTag {};
    static constexpr AlreadyReadyTag kAlreadyReady = {};

    // Ready when `queue`'s completed serial reaches `serial`. The event keeps
    // the queue alive. `Queue` is a RefCounted object with an
    // ExecutionQueueBase part and a GetQueueWaitDevice() returning the
    // QueueWaitDevice of its device.
    template <typename Queue>
    TrackedEvent(wgpu::CallbackMode mode, Queue* queue, ExecutionSerial serial)
        : TrackedEvent(mode,
                       QueueSerialTarget{Ref<RefCounted>(queue), queue, queue->GetQueueWaitDevice(),
                                         serial}) {}
    // Ready when `systemEvent` is signalled.
    TrackedEvent(wgpu::CallbackMode mode, Ref<SystemEvent> systemEvent);
    // Ready from birth.
    TrackedEvent(wgpu::CallbackMode mode, AlreadyReadyTag tag);

    // Runs Complete(kind) unless the event was completed before; of racing
    // callers exactly one runs it.
    void CompleteOnce(CompletionKind kind);

    FutureID GetFutureId() const { return mId; }
    wgpu::CallbackMode GetCallbackMode() const { return mMode; }
    // The system event is signalled, or the queue's completed serial reached
    // the event's serial.
    bool IsReady() const;
    // Signals the system event; a queue-serial event needs nothing.
    void MarkReady();

  protected:
    ~TrackedEvent() override;

    // For events that a worker thread holds while it works for them, and
    // that it would otherwise deliver, or drop and so cancel, at any time
    // after the application released the instance: the manager's
    // ReleaseAllEvents completes them itself, a spontaneous event that is
    // ready with its result and every other one as cancelled, and an event
    // tracked after that is cancelled at once. Called by the event's
    // constructor.
    void CompleteWithInstanceRelease() { mCompletesWithRelease = true; }

    // Settles the event's own state and hands the user callback, with the
    // status that `kind` and that state give, to DeliverCallback (which runs
    // it once no API entry of this thread is under way). Called at most once.
    virtual void Complete(CompletionKind kind) = 0;

  private:
    friend class EventManager;

    struct QueueSerialTarget {
        Ref<RefCounted> queueObject;
        ExecutionQueueBase* queue;
        QueueWaitDevice* device;
        ExecutionSerial serial;
    };
    TrackedEvent(wgpu::CallbackMode mode, QueueSerialTarget target);

    wgpu::CallbackMode mMode;
    FutureID mId = kNullFutureID;
    std::variant<QueueSerialTarget, Ref<SystemEvent>> mReadySource;
    std::atomic<bool> mDone{false};
    bool mCompletesWithRelease = false;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_EVENTMANAGER_H_
