// Tests of futures through the event manager: tracking, WaitAny,
// ProcessEvents, spontaneous delivery, cancellation, and delivery order
// and uniqueness across threads.
#include "velt/native/EventManager.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/foundation/Mutex.h"
#include "velt/native/Error.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Mode = wgpu::CallbackMode;

// Stands in for the instance: keeps the logged messages.
class EventTestOwner : public EventManagerOwner {
  public:
    void EmitLog(wgpu::LoggingType type, std::string_view message) override {
        EXPECT_EQ(type, wgpu::LoggingType::Error);
        std::lock_guard<std::mutex> lock(mMutex);
        messages.emplace_back(message);
    }
    std::vector<std::string> messages;

  private:
    std::mutex mMutex;
};

// One delivered callback.
struct Delivery {
    FutureID id;
    CompletionKind kind;
    bool operator==(const Delivery& other) const { return id == other.id && kind == other.kind; }
};
void PrintTo(const Delivery& delivery, std::ostream* os) {
    *os << "{" << delivery.id << ", "
        << (delivery.kind == CompletionKind::Ready ? "Ready" : "Cancelled") << "}";
}

// Records every delivery; thread-safe so that the many-thread test can share it.
class DeliveryLog {
  public:
    void Add(Delivery delivery) {
        std::lock_guard<std::mutex> lock(mMutex);
        mDeliveries.push_back(delivery);
    }
    std::vector<Delivery> Get() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDeliveries;
    }

  private:
    std::mutex mMutex;
    std::vector<Delivery> mDeliveries;
};

// An event whose callback records its delivery and then runs `onComplete`.
class TestEvent : public EventManager::TrackedEvent {
  public:
    template <typename... Source>
    TestEvent(DeliveryLog* log, Mode mode, Source&&... source)
        : TrackedEvent(mode, std::forward<Source>(source)...), mLog(log) {}

    std::function<void(CompletionKind)> onComplete;

    // As an event a worker holds (an asynchronous pipeline's).
    void CompleteWithRelease() { CompleteWithInstanceRelease(); }

  protected:
    ~TestEvent() override { CompleteOnce(CompletionKind::Cancelled); }

    void Complete(CompletionKind kind) override {
        mLog->Add({GetFutureId(), kind});
        if (onComplete) {
            onComplete(kind);
        }
    }

  private:
    DeliveryLog* mLog;
};

class FakeQueue;

// Stands in for the device of a queue: its lock, its tick and its errors.
class FakeDevice : public QueueWaitDevice {
  public:
    FakeDevice() : mMutex(AcquireRef(new Mutex())) {}

    void ConsumeError(std::unique_ptr<ErrorData> error, InternalErrorType) override {
        consumed.push_back(error->GetMessage());
    }
    Ref<Mutex> GetMutexHeldForQueueWait() override {
        ++lockCount;
        return mMutex;
    }
    MaybeError Tick() override;

    FakeQueue* queue = nullptr;
    std::unique_ptr<ErrorData> tickError;
    std::vector<std::string> consumed;
    int lockCount = 0;

  private:
    Ref<Mutex> mMutex;
};

// A queue whose GPU completes what the test says; a timed wait on a serial
// completes it.
class FakeQueue : public RefCounted, public ExecutionQueueBase {
  public:
    explicit FakeQueue(FakeDevice* device) : mDevice(device) { device->queue = this; }

    QueueWaitDevice* GetQueueWaitDevice() { return mDevice; }

    void MarkPendingCommandsForFlush() override { ++flushMarks; }
    MaybeError WaitForIdleBeforeDestruction() override { return {}; }
    ResultOrError<bool> WaitForQueueSerial(ExecutionSerial serial, uint64_t) override {
        ++timedWaits;
        gpuCompleted = std::max(gpuCompleted, serial);
        return true;
    }
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override {
        return gpuCompleted;
    }
    bool HasPendingCommands() const override { return pendingCommands; }
    MaybeError SubmitPendingCommands() override {
        if (pendingCommands) {
            pendingCommands = false;
            AdvanceSubmittedSerial();
        }
        return {};
    }

    ExecutionSerial gpuCompleted = kBeginningOfGPUTime;
    bool pendingCommands = false;
    int flushMarks = 0;
    int timedWaits = 0;

  protected:
    ~FakeQueue() override = default;

  private:
    FakeDevice* mDevice;
};

MaybeError FakeDevice::Tick() {
    if (tickError != nullptr) {
        return std::move(tickError);
    }
    return queue->SubmitPendingCommands();
}

WGPUFutureWaitInfo WaitInfo(FutureID id) {
    WGPUFutureWaitInfo info = {};
    info.future.id = id;
    return info;
}

class EventManagerTest : public ::testing::Test {
  protected:
    void InitializeManager(bool timedWaits) {
        WGPUInstanceCapabilities capabilities = {};
        capabilities.timedWaitAnyEnable = timedWaits;
        ASSERT_TRUE(mManager.Initialize(capabilities).IsSuccess());
    }

    Ref<TestEvent> MakeReadyEvent(Mode mode) {
        return AcquireRef(new TestEvent(&mLog, mode, EventManager::TrackedEvent::kAlreadyReady));
    }
    Ref<TestEvent> MakeSystemEvent(Mode mode, Ref<SystemEvent> systemEvent) {
        return AcquireRef(new TestEvent(&mLog, mode, std::move(systemEvent)));
    }
    Ref<TestEvent> MakeQueueEvent(Mode mode, FakeQueue* queue, uint64_t serial) {
        return AcquireRef(new TestEvent(&mLog, mode, queue, ExecutionSerial(serial)));
    }
    FutureID Track(Ref<TestEvent> event) { return mManager.TrackEvent(std::move(event)); }

    wgpu::WaitStatus Wait(std::vector<WGPUFutureWaitInfo>* infos, uint64_t timeoutNS) {
        return mManager.WaitAny(infos->size(), infos->data(), timeoutNS);
    }

    EventTestOwner mOwner;
    DeliveryLog mLog;
    EventManager mManager{&mOwner};
};

TEST_F(EventManagerTest, InitializeAcceptsAtMost64TimedFutures) {
    struct Case {
        size_t maxCount;
        bool valid;
    };
    for (const Case& c : {Case{0, true}, Case{64, true}, Case{65, false}}) {
        EventManager manager(&mOwner);
        WGPUInstanceCapabilities capabilities = {};
        capabilities.timedWaitAnyMaxCount = c.maxCount;
        MaybeError result = manager.Initialize(capabilities);
        ASSERT_EQ(result.IsSuccess(), c.valid) << c.maxCount;
        if (!c.valid) {
            std::unique_ptr<ErrorData> error = result.AcquireError();
            EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
            EXPECT_EQ(error->GetMessage(), "Requested timedWaitAnyMaxCount is not supported");
        }
    }
}

TEST_F(EventManagerTest, WaitOnNothing) {
    InitializeManager(/*timedWaits=*/false);
    EXPECT_EQ(mManager.WaitAny(0, nullptr, 0), wgpu::WaitStatus::Success);
    EXPECT_THAT(mOwner.messages, IsEmpty());

    EXPECT_EQ(mManager.WaitAny(0, nullptr, 1), wgpu::WaitStatus::Error);
    EXPECT_THAT(mOwner.messages,
                ElementsAre("Timeout waits are either not enabled or not supported."));
}

TEST_F(EventManagerTest, DeliveredFutureReturnsAtOnceWithoutWaitingOnOthers) {
    InitializeManager(/*timedWaits=*/true);
    const FutureID delivered = Track(MakeReadyEvent(Mode::WaitAnyOnly));
    std::vector<WGPUFutureWaitInfo> infos = {WaitInfo(delivered)};
    ASSERT_EQ(Wait(&infos, 0), wgpu::WaitStatus::Success);
    EXPECT_TRUE(infos[0].completed);

    // `stillPending` is ready too, but an already complete entry ends the
    // call before anything is waited on or delivered, even with an infinite
    // time-out.
    const FutureID stillPending = Track(MakeReadyEvent(Mode::WaitAnyOnly));
    infos = {WaitInfo(stillPending), WaitInfo(delivered), WaitInfo(kNullFutureID)};
    EXPECT_EQ(Wait(&infos, UINT64_MAX), wgpu::WaitStatus::Success);
    EXPECT_FALSE(infos[0].completed);
    EXPECT_TRUE(infos[1].completed);
    EXPECT_TRUE(infos[2].completed);
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{delivered, CompletionKind::Ready}));
}

TEST_F(EventManagerTest, QueueFuturesCompleteInIdOrder) {
    InitializeManager(/*timedWaits=*/true);
    FakeDevice device;
    Ref<FakeQueue> queue = AcquireRef(new FakeQueue(&device));
    queue->pendingCommands = true;

    // The later future waits on the earlier serial, so it is ready first.
    const FutureID first = Track(MakeQueueEvent(Mode::WaitAnyOnly, queue.Get(), 2));
    const FutureID second = Track(MakeQueueEvent(Mode::WaitAnyOnly, queue.Get(), 1));
    std::vector<WGPUFutureWaitInfo> infos = {WaitInfo(second), WaitInfo(first)};

    queue->gpuCompleted = ExecutionSerial(1);
    ASSERT_EQ(Wait(&infos, 0), wgpu::WaitStatus::Success);
    EXPECT_TRUE(infos[0].completed);
    EXPECT_FALSE(infos[1].completed);
    // Serial 2 was not submitted yet: the wait flushed and ticked.
    EXPECT_EQ(queue->flushMarks, 1);
    EXPECT_EQ(queue->GetLastSubmittedSerial(), ExecutionSerial(1));
    EXPECT_EQ(device.lockCount, 1);

    // Both at once: delivered by id, not by position in the array.
    queue->AdvanceSubmittedSerial();
    queue->AdvanceSubmittedSerial();
    const FutureID third = Track(MakeQueueEvent(Mode::WaitAnyOnly, queue.Get(), 3));
    infos = {WaitInfo(third), WaitInfo(first)};
    queue->gpuCompleted = ExecutionSerial(3);
    ASSERT_EQ(Wait(&infos, 0), wgpu::WaitStatus::Success);
    EXPECT_TRUE(infos[0].completed);
    EXPECT_TRUE(infos[1].completed);
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{second, CompletionKind::Ready},
                                        Delivery{first, CompletionKind::Ready},
                                        Delivery{third, CompletionKind::Ready}));
}

TEST_F(EventManagerTest, TimedQueueWaitWaitsForTheSmallestSerial) {
    InitializeManager(/*timedWaits=*/true);
    FakeDevice device;
    Ref<FakeQueue> queue = AcquireRef(new FakeQueue(&device));
    queue->AdvanceSubmittedSerial();
    queue->AdvanceSubmittedSerial();
    const FutureID late = Track(MakeQueueEvent(Mode::WaitAnyOnly, queue.Get(), 2));
    const FutureID early = Track(MakeQueueEvent(Mode::WaitAnyOnly, queue.Get(), 1));
    std::vector<WGPUFutureWaitInfo> infos = {WaitInfo(late), WaitInfo(early)};

    EXPECT_EQ(Wait(&infos, 1000), wgpu::WaitStatus::Success);
    EXPECT_EQ(queue->timedWaits, 1);
    EXPECT_FALSE(infos[0].completed);
    EXPECT_TRUE(infos[1].completed);
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{early, CompletionKind::Ready}));
}

TEST_F(EventManagerTest, QueueErrorGoesToTheDeviceAndCompletesTheGroup) {
    InitializeManager(/*timedWaits=*/false);
    FakeDevice device;
    Ref<FakeQueue> queue = AcquireRef(new FakeQueue(&device));
    device.tickError = VELT_INTERNAL_ERROR("tick failed");
    const FutureID id = Track(MakeQueueEvent(Mode::AllowProcessEvents, queue.Get(), 1));

    EXPECT_FALSE(mManager.PollTrackedEvents());
    EXPECT_THAT(device.consumed, ElementsAre("tick failed"));
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{id, CompletionKind::Ready}));
}

TEST_F(EventManagerTest, TimedWaitLimits) {
    InitializeManager(/*timedWaits=*/true);
    FakeDevice device;
    Ref<FakeQueue> queue = AcquireRef(new FakeQueue(&device));
    Ref<SystemEvent> never = SystemEvent::Make();

    // One queue future and one request that is already answered.
    std::vector<WGPUFutureWaitInfo> infos = {
        WaitInfo(Track(MakeQueueEvent(Mode::WaitAnyOnly, queue.Get(), 1))),
        WaitInfo(Track(MakeReadyEvent(Mode::WaitAnyOnly)))};
    EXPECT_EQ(Wait(&infos, 1), wgpu::WaitStatus::Error);
    EXPECT_THAT(mOwner.messages,
                ElementsAre("Mixed source waits with timeouts are not currently supported."));
    EXPECT_THAT(mLog.Get(), IsEmpty());
    EXPECT_EQ(Wait(&infos, 0), wgpu::WaitStatus::Success);
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{infos[1].future.id, CompletionKind::Ready}));

    std::vector<WGPUFutureWaitInfo> many;
    for (int i = 0; i < 65; ++i) {
        many.push_back(WaitInfo(Track(MakeSystemEvent(Mode::WaitAnyOnly, never))));
    }
    mOwner.messages.clear();
    EXPECT_EQ(Wait(&many, 1), wgpu::WaitStatus::Error);
    EXPECT_THAT(mOwner.messages,
                ElementsAre("Number of futures to wait on (65) exceeds maximum (64)."));
    // Without a time-out the count is not limited.
    EXPECT_EQ(Wait(&many, 0), wgpu::WaitStatus::TimedOut);
}

TEST_F(EventManagerTest, TimedWaitOnSystemEvents) {
    InitializeManager(/*timedWaits=*/true);
    Ref<SystemEvent> never = SystemEvent::Make();
    Ref<SystemEvent> later = SystemEvent::Make();
    std::vector<WGPUFutureWaitInfo> infos = {
        WaitInfo(Track(MakeSystemEvent(Mode::WaitAnyOnly, never))),
        WaitInfo(Track(MakeSystemEvent(Mode::WaitAnyOnly, later)))};

    EXPECT_EQ(Wait(&infos, 1), wgpu::WaitStatus::TimedOut);

    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        later->Signal();
    });
    EXPECT_EQ(Wait(&infos, UINT64_MAX), wgpu::WaitStatus::Success);
    signaller.join();
    EXPECT_FALSE(infos[0].completed);
    EXPECT_TRUE(infos[1].completed);
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{infos[1].future.id, CompletionKind::Ready}));
}

TEST_F(EventManagerTest, FailedSystemEventWaitIsAnErrorStatus) {
    InitializeManager(/*timedWaits=*/true);
    // The same wait, and an error logged to the owner, once while descriptors are free: the
    // sanitizer runtime checks a dynamic type the first time it meets it, and that check opens a
    // pipe, so with none left it would report a bad vptr when this test runs first in its
    // process.
    std::vector<WGPUFutureWaitInfo> warmUp = {
        WaitInfo(Track(MakeSystemEvent(Mode::WaitAnyOnly, SystemEvent::Make())))};
    ASSERT_EQ(Wait(&warmUp, 1), wgpu::WaitStatus::TimedOut);
    ASSERT_EQ(Track(MakeReadyEvent(static_cast<Mode>(7))), kNullFutureID);
    mOwner.messages.clear();
    const size_t deliveriesBefore = mLog.Get().size();
    std::vector<WGPUFutureWaitInfo> infos = {
        WaitInfo(Track(MakeSystemEvent(Mode::WaitAnyOnly, SystemEvent::Make())))};
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const wgpu::WaitStatus status = Wait(&infos, 1000);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(status, wgpu::WaitStatus::Error);
    ASSERT_EQ(mOwner.messages.size(), 1u);
    EXPECT_THAT(mOwner.messages[0], ::testing::StartsWith("eventfd failed"));
    EXPECT_FALSE(infos[0].completed);
    EXPECT_EQ(mLog.Get().size(), deliveriesBefore);
}

TEST_F(EventManagerTest, SpontaneousReadyEventCompletesInsideTrackEvent) {
    InitializeManager(/*timedWaits=*/false);
    const FutureID id = Track(MakeReadyEvent(Mode::AllowSpontaneous));
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{id, CompletionKind::Ready}));
    // It never entered the map.
    EXPECT_FALSE(mManager.PollTrackedEvents());
    std::vector<WGPUFutureWaitInfo> infos = {WaitInfo(id)};
    EXPECT_EQ(Wait(&infos, 0), wgpu::WaitStatus::Success);
    EXPECT_TRUE(infos[0].completed);
    EXPECT_EQ(mLog.Get().size(), 1u);
}

TEST_F(EventManagerTest, MarkEventReadyDeliversOnlySpontaneousEvents) {
    InitializeManager(/*timedWaits=*/false);
    Ref<TestEvent> spontaneous = MakeSystemEvent(Mode::AllowSpontaneous, SystemEvent::Make());
    Ref<TestEvent> polled = MakeSystemEvent(Mode::AllowProcessEvents, SystemEvent::Make());
    const FutureID spontaneousId = Track(spontaneous);
    const FutureID polledId = Track(polled);

    mManager.MarkEventReady(polled.Get());
    mManager.MarkEventReady(spontaneous.Get());
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{spontaneousId, CompletionKind::Ready}));
    EXPECT_FALSE(mManager.PollTrackedEvents());
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{spontaneousId, CompletionKind::Ready},
                                        Delivery{polledId, CompletionKind::Ready}));
}

TEST_F(EventManagerTest, ProcessEventsIgnoresWaitAnyOnlyEvents) {
    InitializeManager(/*timedWaits=*/false);
    const FutureID waitOnly = Track(MakeReadyEvent(Mode::WaitAnyOnly));
    const FutureID polled = Track(MakeReadyEvent(Mode::AllowProcessEvents));

    EXPECT_FALSE(mManager.PollTrackedEvents());
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{polled, CompletionKind::Ready}));

    std::vector<WGPUFutureWaitInfo> infos = {WaitInfo(waitOnly)};
    EXPECT_EQ(Wait(&infos, 0), wgpu::WaitStatus::Success);
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{polled, CompletionKind::Ready},
                                        Delivery{waitOnly, CompletionKind::Ready}));
}

TEST_F(EventManagerTest, ProcessEventsTellsWhetherMoreMayComplete) {
    InitializeManager(/*timedWaits=*/false);
    // An idle event (device loss) does not keep polling alive.
    Ref<SystemEvent> deviceLost = SystemEvent::MakeIdle();
    Track(MakeSystemEvent(Mode::AllowProcessEvents, deviceLost));
    EXPECT_FALSE(mManager.PollTrackedEvents());

    Ref<SystemEvent> mapDone = SystemEvent::Make();
    Track(MakeSystemEvent(Mode::AllowProcessEvents, mapDone));
    EXPECT_TRUE(mManager.PollTrackedEvents());

    // One completes, the idle one stays pending.
    mapDone->Signal();
    EXPECT_TRUE(mManager.PollTrackedEvents());

    // The last one completes and its callback asks for another future.
    Ref<TestEvent> last = MakeReadyEvent(Mode::AllowProcessEvents);
    last->onComplete = [&](CompletionKind) {
        Track(MakeSystemEvent(Mode::AllowProcessEvents, SystemEvent::Make()));
    };
    deviceLost->Signal();
    Track(last);
    EXPECT_TRUE(mManager.PollTrackedEvents());
    EXPECT_TRUE(mManager.PollTrackedEvents());
    EXPECT_EQ(mLog.Get().size(), 3u);
}

TEST_F(EventManagerTest, InvalidCallbackModeIsLoggedAndCancelled) {
    InitializeManager(/*timedWaits=*/false);
    EXPECT_EQ(Track(MakeReadyEvent(static_cast<Mode>(7))), kNullFutureID);
    EXPECT_THAT(mOwner.messages, ElementsAre("Invalid callback mode: 7"));
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{kNullFutureID, CompletionKind::Cancelled}));
}

TEST_F(EventManagerTest, ReleaseAllEventsCancelsPendingEvents) {
    InitializeManager(/*timedWaits=*/false);
    const FutureID pending = Track(MakeSystemEvent(Mode::WaitAnyOnly, SystemEvent::Make()));
    // Held elsewhere (an adapter's request): cancelled when that holder lets go.
    Ref<TestEvent> held = MakeSystemEvent(Mode::AllowProcessEvents, SystemEvent::Make());
    const FutureID heldId = Track(held);

    // A cancelled callback that asks for a new future must not deadlock on
    // the manager's lock; the new event finds the manager closed.
    Ref<TestEvent> chaining = MakeSystemEvent(Mode::AllowProcessEvents, SystemEvent::Make());
    FutureID chainedId = kNullFutureID;
    chaining->onComplete = [&](CompletionKind) {
        chainedId = Track(MakeReadyEvent(Mode::AllowProcessEvents));
    };
    const FutureID chainingId = Track(std::move(chaining));

    mManager.ReleaseAllEvents();
    std::vector<Delivery> deliveries = mLog.Get();
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_NE(chainedId, kNullFutureID);
    // The map has no defined order; compare as sets.
    std::sort(deliveries.begin(), deliveries.end(),
              [](const Delivery& a, const Delivery& b) { return a.id < b.id; });
    EXPECT_THAT(deliveries, ElementsAre(Delivery{pending, CompletionKind::Cancelled},
                                        Delivery{chainingId, CompletionKind::Cancelled},
                                        Delivery{chainedId, CompletionKind::Cancelled}));

    held = nullptr;
    EXPECT_EQ(mLog.Get().back(), (Delivery{heldId, CompletionKind::Cancelled}));

    // Nothing is tracked any more.
    const FutureID after = Track(MakeReadyEvent(Mode::AllowProcessEvents));
    EXPECT_EQ(mLog.Get().back(), (Delivery{after, CompletionKind::Cancelled}));
    EXPECT_FALSE(mManager.PollTrackedEvents());
}

// Events a worker still holds are completed by the release itself, in id
// order: a spontaneous one that is ready with its result, the others
// cancelled; what the worker does with them afterwards calls back no more.
// Events an application object holds keep waiting for that object.
TEST_F(EventManagerTest, ReleaseCompletesTheEventsAWorkerHolds) {
    InitializeManager(/*timedWaits=*/false);
    auto workerEvent = [&](Mode mode, Ref<SystemEvent> systemEvent) {
        Ref<TestEvent> event = MakeSystemEvent(mode, std::move(systemEvent));
        event->CompleteWithRelease();
        return event;
    };
    // Still being worked on.
    Ref<TestEvent> unfinished = workerEvent(Mode::AllowSpontaneous, SystemEvent::Make());
    const FutureID unfinishedId = Track(unfinished);
    // Finished, its delivery not begun.
    Ref<SystemEvent> finishedSignal = SystemEvent::Make();
    Ref<TestEvent> finished = workerEvent(Mode::AllowSpontaneous, finishedSignal);
    const FutureID finishedId = Track(finished);
    finishedSignal->Signal();
    // Finished, waiting for a poll or a wait that cannot come any more.
    Ref<TestEvent> polled = workerEvent(Mode::AllowProcessEvents, SystemEvent::MakeSignalled());
    const FutureID polledId = Track(polled);
    Ref<TestEvent> waited = workerEvent(Mode::WaitAnyOnly, SystemEvent::MakeSignalled());
    const FutureID waitedId = Track(waited);
    // Held by an application object (a mapping buffer).
    Ref<TestEvent> held = MakeSystemEvent(Mode::AllowSpontaneous, SystemEvent::Make());
    const FutureID heldId = Track(held);

    mManager.ReleaseAllEvents();
    EXPECT_THAT(mLog.Get(), ElementsAre(Delivery{unfinishedId, CompletionKind::Cancelled},
                                        Delivery{finishedId, CompletionKind::Ready},
                                        Delivery{polledId, CompletionKind::Cancelled},
                                        Delivery{waitedId, CompletionKind::Cancelled}));

    // The workers finish and let go: nothing more.
    mManager.MarkEventReady(unfinished.Get());
    mManager.MarkEventReady(finished.Get());
    unfinished = nullptr;
    finished = nullptr;
    polled = nullptr;
    waited = nullptr;
    EXPECT_EQ(mLog.Get().size(), 4u);

    // A worker event tracked from now on is cancelled at once, before its
    // worker lets go of it.
    Ref<TestEvent> late = workerEvent(Mode::AllowSpontaneous, SystemEvent::Make());
    const FutureID lateId = Track(late);
    EXPECT_EQ(mLog.Get().back(), (Delivery{lateId, CompletionKind::Cancelled}));
    mManager.MarkEventReady(late.Get());
    late = nullptr;
    EXPECT_EQ(mLog.Get().size(), 5u);

    // The application's object calls back when it lets go.
    mManager.MarkEventReady(held.Get());
    EXPECT_EQ(mLog.Get().back(), (Delivery{heldId, CompletionKind::Ready}));
    EXPECT_EQ(mLog.Get().size(), 6u);
}

// A spontaneous delivery that another thread took out of the map before the
// release: the release returns only once its callback has returned.
TEST_F(EventManagerTest, ReleaseWaitsForADeliveryUnderWayOnAnotherThread) {
    InitializeManager(/*timedWaits=*/false);
    Ref<TestEvent> event = MakeSystemEvent(Mode::AllowSpontaneous, SystemEvent::Make());
    event->CompleteWithRelease();
    Track(event);

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    std::atomic<bool> released{false};
    bool releasedDuringCallback = false;
    event->onComplete = [&](CompletionKind kind) {
        EXPECT_EQ(kind, CompletionKind::Ready);
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered = true;
        }
        changed.notify_all();
        // Long enough for the release to begin: it must not end meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        releasedDuringCallback = released.load();
    };
    std::thread worker([&] { mManager.MarkEventReady(event.Get()); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    mManager.ReleaseAllEvents();
    released = true;
    worker.join();
    EXPECT_FALSE(releasedDuringCallback);
    EXPECT_EQ(mLog.Get().size(), 1u);
}

// A callback delivered spontaneously on a worker may release the instance
// itself: the release does not wait for the delivery it is part of.
TEST_F(EventManagerTest, ReleaseInsideASpontaneousCallbackReturns) {
    InitializeManager(/*timedWaits=*/false);
    Ref<TestEvent> event = MakeSystemEvent(Mode::AllowSpontaneous, SystemEvent::Make());
    event->CompleteWithRelease();
    Track(event);
    Ref<TestEvent> other = MakeSystemEvent(Mode::AllowProcessEvents, SystemEvent::Make());
    other->CompleteWithRelease();
    const FutureID otherId = Track(other);
    event->onComplete = [&](CompletionKind) { mManager.ReleaseAllEvents(); };
    std::thread worker([&] { mManager.MarkEventReady(event.Get()); });
    worker.join();
    EXPECT_EQ(mLog.Get().size(), 2u);
    EXPECT_EQ(mLog.Get().back(), (Delivery{otherId, CompletionKind::Cancelled}));
}

// Many threads track events of every mode, signal them and deliver them
// through WaitAny and ProcessEvents at once. Every callback runs exactly once;
// within one delivering call in ascending id; and outside the manager's
// lock, which a callback proves by calling into the manager.
TEST_F(EventManagerTest, ConcurrentDeliveryRunsEachCallbackOnceInIdOrder) {
    InitializeManager(/*timedWaits=*/true);
    constexpr int kThreads = 8;
    constexpr int kEventsPerThread = 200;

    std::atomic<int> callbacks{0};
    std::atomic<int> outOfOrder{0};
    thread_local std::vector<FutureID>* currentDelivery = nullptr;

    auto onComplete = [&](FutureID id) {
        callbacks.fetch_add(1);
        if (currentDelivery != nullptr) {
            if (!currentDelivery->empty() && currentDelivery->back() >= id) {
                outOfOrder.fetch_add(1);
            }
            currentDelivery->push_back(id);
        }
        // Takes the manager's lock: deadlocks if a caller still holds it.
        std::vector<WGPUFutureWaitInfo> none = {WaitInfo(kNullFutureID)};
        EXPECT_EQ(mManager.WaitAny(1, none.data(), 0), wgpu::WaitStatus::Success);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Ref<SystemEvent>> signals;
            std::vector<Ref<TestEvent>> events;
            std::vector<WGPUFutureWaitInfo> mine;
            for (int i = 0; i < kEventsPerThread; ++i) {
                const Mode mode = static_cast<Mode>(1 + (i + t) % 3);
                signals.push_back(SystemEvent::Make());
                Ref<TestEvent> event = MakeSystemEvent(mode, signals.back());
                TestEvent* raw = event.Get();
                event->onComplete = [&onComplete, raw](CompletionKind kind) {
                    EXPECT_EQ(kind, CompletionKind::Ready);
                    onComplete(raw->GetFutureId());
                };
                events.push_back(event);
                mine.push_back(WaitInfo(Track(event)));
            }
            std::vector<FutureID> delivery;
            currentDelivery = &delivery;
            for (int i = 0; i < kEventsPerThread; ++i) {
                // Spontaneous events are delivered here, others by whichever
                // thread polls or waits first.
                mManager.MarkEventReady(events[i].Get());
                if (i % 16 == 15) {
                    delivery.clear();
                    mManager.PollTrackedEvents();
                    delivery.clear();
                    std::vector<WGPUFutureWaitInfo> batch(mine.begin() + (i - 15),
                                                          mine.begin() + i + 1);
                    (void)mManager.WaitAny(batch.size(), batch.data(), 0);
                }
                delivery.clear();
            }
            // Until every future of this thread is done.
            for (WGPUFutureWaitInfo& info : mine) {
                delivery.clear();
                std::vector<WGPUFutureWaitInfo> one = {info};
                EXPECT_EQ(mManager.WaitAny(1, one.data(), UINT64_MAX), wgpu::WaitStatus::Success);
            }
            currentDelivery = nullptr;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(callbacks.load(), kThreads * kEventsPerThread);
    EXPECT_EQ(outOfOrder.load(), 0);
    // No callback ran twice: every recorded delivery id is unique.
    std::vector<Delivery> deliveries = mLog.Get();
    std::vector<FutureID> ids;
    for (const Delivery& delivery : deliveries) {
        ids.push_back(delivery.id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEventsPerThread));
}

}  // namespace
}  // namespace velt::native
