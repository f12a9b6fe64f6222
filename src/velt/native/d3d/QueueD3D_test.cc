// Tests of the Direct3D queue's serial waits on real Win32 events armed by a
// real ID3D12Fence: parked events, the pool, recycling, and the failures of
// arming and of the wait itself. The queue belongs to a null device.
#include "velt/native/d3d/QueueD3D.h"

#include <windows.h>
// Defines the IIDs of d3d12.h in this file.
#include <initguid.h>

#include <d3d12.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Error.h"
#include "velt/native/SharedFence.h"

namespace velt::native::d3d {
namespace {

// A queue over a D3D12 fence whose value is the completed serial; the test
// signals the fence from the CPU.
class FenceQueue : public Queue {
  public:
    // Borrows the fence without adding a reference, so the fixture must drop the queue before it
    // releases the fence.
    FenceQueue(DeviceBase* device, ID3D12Fence* fence) : Queue(device, nullptr), mFence(fence) {}

    // Arming fails with this result instead of reaching the fence.
    HRESULT armFailure = S_OK;
    // Atomic because waiters on two threads arm events while the test thread polls the count.
    std::atomic<int> armCount{0};

    void MarkPendingCommandsForFlush() override {}
    MaybeError WaitForIdleBeforeDestruction() override { return {}; }
    bool HasPendingCommands() const override { return false; }
    MaybeError SubmitPendingCommands() override { return {}; }
    ResultOrError<Ref<SharedFenceBase>> GetOrCreateSharedFence() override {
        return VELT_INTERNAL_ERROR("No shared fences in queue tests.");
    }
    // Recycles before it returns the new value, since the base class has not recorded it yet: the
    // comparison with GetCompletedSerial tells whether there is anything new to recycle.
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override {
        const ExecutionSerial completed = ExecutionSerial(mFence->GetCompletedValue());
        if (completed > GetCompletedSerial()) {
            VELT_TRY(RecycleCompletedSystemEvents(completed));
        }
        return completed;
    }

  protected:
    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override {
        return {};
    }
    // Counts attempts, including those that `armFailure` makes fail. The failure path leaves the
    // event unregistered with the fence, as a refused SetEventOnCompletion would.
    HRESULT ArmEventForSerial(ExecutionSerial serial, HANDLE event) override {
        ++armCount;
        if (FAILED(armFailure)) {
            return armFailure;
        }
        return mFence->SetEventOnCompletion(static_cast<uint64_t>(serial), event);
    }

  private:
    ID3D12Fence* mFence;
};

// Joins two devices: the null device that owns the queue and a D3D12 device that exists to make
// the fence. The fence starts at 0, so serial 1 is the first that is still outstanding.
class QueueD3DTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        mVeltDevice = RequestDevice(nullptr);
        ASSERT_NE(mVeltDevice, nullptr);
        ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device,
                                    reinterpret_cast<void**>(&mDevice)),
                  S_OK);
        ASSERT_EQ(mDevice->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence,
                                       reinterpret_cast<void**>(&mFence)),
                  S_OK);
        mQueue = AcquireRef(new FenceQueue(FromAPI(mVeltDevice), mFence));
    }
    // The queue goes first because it holds a raw pointer to the fence. The null checks cover a
    // SetUp that stopped at one of its assertions.
    void TearDown() override {
        mQueue = nullptr;
        if (mFence != nullptr) {
            mFence->Release();
        }
        if (mDevice != nullptr) {
            mDevice->Release();
        }
        if (mVeltDevice != nullptr) {
            Procs().deviceRelease(mVeltDevice);
        }
        NullDeviceTest::TearDown();
    }

    // An error is reported as a test failure and then read as false, so callers that expect false
    // for a time-out still notice a failed wait.
    bool Wait(uint64_t serial, uint64_t timeoutNS) {
        ResultOrError<bool> result = mQueue->WaitForQueueSerial(ExecutionSerial(serial), timeoutNS);
        EXPECT_TRUE(result.IsSuccess());
        return result.IsSuccess() && result.AcquireSuccess();
    }
    // Signals from the CPU and then refreshes, because the signal alone sets armed events but does
    // not move them to the pool. Waits compare against the recorded serial, which the refresh
    // updates.
    void Complete(uint64_t serial) {
        ASSERT_EQ(mFence->Signal(serial), S_OK);
        MaybeError refreshed = mQueue->RefreshCompletedSerial();
        ASSERT_TRUE(refreshed.IsSuccess());
    }
    // The events belong to the returned vector and are counted neither as pooled nor as pending
    // until they are handed back.
    std::vector<SystemEventReceiver> MakeEvents(size_t count) {
        std::vector<SystemEventReceiver> events;
        for (size_t i = 0; i < count; ++i) {
            ResultOrError<SystemEventReceiver> event = mQueue->GetSystemEventReceiver();
            EXPECT_TRUE(event.IsSuccess());
            events.push_back(event.AcquireSuccess());
        }
        return events;
    }

    WGPUDevice mVeltDevice = nullptr;
    ID3D12Device* mDevice = nullptr;
    ID3D12Fence* mFence = nullptr;
    Ref<FenceQueue> mQueue;
};

TEST_F(QueueD3DTest, CompletedSerialReturnsAtOnceUntouched) {
    // The fence stands at 3, so 2 lies below the completed serial and 3 is exactly on it. With
    // UINT64_MAX a wrongly started wait would hang instead of failing, and the zero counters show
    // that no event was created or armed.
    Complete(3);
    EXPECT_TRUE(Wait(2, 0));
    EXPECT_TRUE(Wait(3, UINT64_MAX));
    EXPECT_EQ(mQueue->armCount, 0);
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), 0u);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(3)), 0u);
}

TEST_F(QueueD3DTest, TimedOutWaitParksOneArmedEventThatTheNextWaitReuses) {
    // A time-out of 0 polls once. It is a plain false and not an error, and the event stays armed
    // because the fence will still signal it.
    EXPECT_FALSE(Wait(1, 0));
    EXPECT_EQ(mQueue->armCount, 1);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(1)), 1u);

    // The second wait takes the parked event, arms nothing new, and parks it again.
    EXPECT_FALSE(Wait(1, 1'500'000));
    EXPECT_EQ(mQueue->armCount, 1);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(1)), 1u);
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), 0u);

    // The fence sets the armed event: a waiter without limit wakes up.
    std::thread signaller([this] {
        // The delay gives the main thread time to enter the wait. The outcome does not depend on
        // it: a manual-reset event stays set, so a wait that starts late returns at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mFence->Signal(1);
    });
    EXPECT_TRUE(Wait(1, UINT64_MAX));
    signaller.join();
    EXPECT_EQ(mQueue->armCount, 1);

    // Its completion sends the event to the pool, reset.
    Complete(1);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(1)), 0u);
    ASSERT_EQ(mQueue->GetPooledEventCountForTesting(), 1u);
    ResultOrError<SystemEventReceiver> pooled = mQueue->GetSystemEventReceiver();
    ASSERT_TRUE(pooled.IsSuccess());
    // A wait of 0 reads the state without blocking: WAIT_TIMEOUT means that the event set by the
    // fence was reset on its way into the pool.
    EXPECT_EQ(WaitForSingleObject(pooled.AcquireSuccess().GetHandle().Get(), 0),
              static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(QueueD3DTest, PoolKeepsAtMost32) {
    // 40 events meet an empty pool, so room is 32: indexes 0 to 31 are kept and the last 8 are
    // closed.
    std::vector<SystemEventReceiver> events = MakeEvents(40);
    std::vector<HANDLE> handles;
    for (const SystemEventReceiver& event : events) {
        // The raw values are noted because the vector is moved away below. Each event is set
        // first, so that finding it unset later proves a reset.
        handles.push_back(event.GetHandle().Get());
        SetEvent(event.GetHandle().Get());
    }
    ASSERT_TRUE(mQueue->ReturnSystemEventReceivers(std::move(events)).IsSuccess());
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), kMaxPooledSystemEvents);
    size_t open = 0;
    for (size_t i = 0; i < handles.size(); ++i) {
        DWORD flags = 0;
        // GetHandleInformation fails for a closed handle, which tells the closed events from the
        // pooled ones without touching the pool.
        if (GetHandleInformation(handles[i], &flags)) {
            ++open;
            EXPECT_LT(i, 32u) << "the first 32 are kept";
            EXPECT_EQ(WaitForSingleObject(handles[i], 0), static_cast<DWORD>(WAIT_TIMEOUT))
                << "pooled events are reset";
        }
    }
    EXPECT_EQ(open, 32u);

    // A full pool closes everything returned to it.
    std::vector<SystemEventReceiver> more;
    more.push_back(SystemEventReceiver(SystemHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr))));
    ASSERT_TRUE(mQueue->ReturnSystemEventReceivers(std::move(more)).IsSuccess());
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), kMaxPooledSystemEvents);
}

// A handle that is no event cannot be reset: every returned event is closed
// and none is pooled.
TEST_F(QueueD3DTest, FailedResetClosesEveryReturnedEvent) {
    // The good event comes first, so its reset succeeds before the process handle fails. Its
    // closure shows that a failure discards events that were already reset too.
    std::vector<SystemEventReceiver> events = MakeEvents(1);
    const HANDLE event = events[0].GetHandle().Get();
    HANDLE process = nullptr;
    // GetCurrentProcess gives a pseudo handle. The duplicate is a real one, so closing it can be
    // observed afterwards.
    ASSERT_TRUE(::DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                                  &process, 0, FALSE, DUPLICATE_SAME_ACCESS));
    events.push_back(SystemEventReceiver(SystemHandle(process)));

    MaybeError result = mQueue->ReturnSystemEventReceivers(std::move(events));
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), "ResetEvent failed");
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), 0u);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(event, &flags)) << "the event was closed";
    EXPECT_FALSE(GetHandleInformation(process, &flags));
}

TEST_F(QueueD3DTest, RecyclingReturnsTheEventsOfCompletedSerialsOnly) {
    // Four waits arm three events, for 3, 5 and 6, because the second wait for 5 finds one parked.
    for (uint64_t serial : {3, 5, 5, 6}) {
        EXPECT_FALSE(Wait(serial, 0));
    }
    // The second wait for 5 reused the event parked by the first.
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(5)), 1u);
    EXPECT_EQ(mQueue->armCount, 3);

    // Calls the recycling directly while the fence is still at 0, which isolates the choice by
    // serial. The bound is inclusive: 5 goes with 3, and 6 stays.
    ASSERT_TRUE(mQueue->RecycleCompletedSystemEvents(ExecutionSerial(5)).IsSuccess());
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), 2u);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(3)), 0u);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(5)), 0u);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(6)), 1u);
}

// Two threads waiting for one serial never share an event: each arms its own,
// both wake on the fence, and both events end up parked under the serial.
TEST_F(QueueD3DTest, ConcurrentWaitersForOneSerialUseAnEventEach) {
    std::atomic<int> woken{0};
    // Runs on both threads and records the outcome in an atomic, which the main thread checks
    // after the joins.
    auto waiter = [this, &woken] {
        ResultOrError<bool> result = mQueue->WaitForQueueSerial(ExecutionSerial(7), UINT64_MAX);
        if (result.IsSuccess() && result.AcquireSuccess()) {
            ++woken;
        }
    };
    std::thread first(waiter);
    std::thread second(waiter);
    // Both are armed before the fence moves.
    for (int i = 0; i < 5000 && mQueue->armCount < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(mQueue->armCount, 2);
    // One signal must wake both, since each thread armed a separate event for the same value.
    ASSERT_EQ(mFence->Signal(7), S_OK);
    first.join();
    second.join();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(mQueue->armCount, 2);
    // Each waiter parks its event after waking, so both are under 7 although the fence has already
    // passed it. The refresh in Complete then collects them together.
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(7)), 2u);

    Complete(7);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(7)), 0u);
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), 2u);
}

TEST_F(QueueD3DTest, FailedArmingIsAnErrorAndPoolsTheEvent) {
    mQueue->armFailure = E_INVALIDARG;
    // With no time limit, a wait on the event that was not armed would hang the test, so returning
    // at all is part of the check.
    ResultOrError<bool> result = mQueue->WaitForQueueSerial(ExecutionSerial(1), UINT64_MAX);
    ASSERT_TRUE(result.IsError()) << "an event never armed would be waited on forever";
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), "SetEventOnCompletion failed with E_INVALIDARG (0x80070057)");
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(1)), 0u);
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), 1u);

    // Arming works again: the pooled event is used.
    mQueue->armFailure = S_OK;
    // The event pooled by the failure is taken, armed and parked: the pool goes from 1 to 0 and
    // the pending count from 0 to 1.
    EXPECT_FALSE(Wait(1, 0));
    EXPECT_EQ(mQueue->GetPooledEventCountForTesting(), 0u);
    EXPECT_EQ(mQueue->GetPendingEventCountForTesting(ExecutionSerial(1)), 1u);
}

TEST(WaitForAnyEventTest, ReadyFlagTimeOutAndFailure) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool firstReady = false;
    bool secondReady = false;
    // Neither event is set and the time-out is 0, so this is a pure poll that must leave both
    // flags false.
    ResultOrError<bool> timedOut =
        WaitForAnyEvent({{first, &firstReady}, {second, &secondReady}}, 0);
    ASSERT_TRUE(timedOut.IsSuccess());
    EXPECT_FALSE(timedOut.AcquireSuccess());

    SetEvent(second);
    // The second handle is the one that is set, so the flag must follow the index of the result
    // and not simply the first entry.
    ResultOrError<bool> set = WaitForAnyEvent({{first, &firstReady}, {second, &secondReady}}, 1);
    ASSERT_TRUE(set.IsSuccess());
    EXPECT_TRUE(set.AcquireSuccess());
    EXPECT_FALSE(firstReady);
    EXPECT_TRUE(secondReady);

    // A closed handle makes the wait fail: an error, not a time-out or a success.
    ::CloseHandle(first);
    ::CloseHandle(second);
    // The flag must stay false on failure too, and the unlimited time-out shows that the error
    // ends the wait at once.
    bool ready = false;
    ResultOrError<bool> failed = WaitForAnyEvent({{first, &ready}}, UINT64_MAX);
    ASSERT_TRUE(failed.IsError());
    std::unique_ptr<ErrorData> error = failed.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage().rfind("WaitForMultipleObjects failed", 0), 0u)
        << error->GetMessage();
    EXPECT_FALSE(ready);
}

}  // namespace
}  // namespace velt::native::d3d
