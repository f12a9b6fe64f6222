// The Direct3D 12 queue on vkd3d: serials signalled and completed through
// the fence, ticks without work, passive work, the command-allocator pool
// with the GPU held back, destruction with unsubmitted work, and fence
// export on a runtime without it.
#include "velt/native/d3d12/QueueD3D12.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "velt/native/SharedFence.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

class QueueD3D12Test : public D3D12Fixture {
  protected:
    void SetUp() override {
        SetUpDevice();
        mQueue = Procs().deviceGetQueue(mDevice);
    }
    void TearDown() override {
        if (mQueue != nullptr) {
            Procs().queueRelease(mQueue);
        }
        D3D12Fixture::TearDown();
    }

    WGPUQueueWorkDoneStatus WaitForWorkDone() {
        WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Force32;
        WGPUQueueWorkDoneCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUQueueWorkDoneStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUQueueWorkDoneStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        Wait(Procs().queueOnSubmittedWorkDone(mQueue, info));
        return status;
    }

    WGPUQueue mQueue = nullptr;
};

TEST_F(QueueD3D12Test, EmptySubmitTakesOneSerial) {
    Queue* queue = GetQueue();
    const ExecutionSerial before = queue->GetLastSubmittedSerial();
    Procs().queueSubmit(mQueue, 0, nullptr);
    const ExecutionSerial after = queue->GetLastSubmittedSerial();
    EXPECT_EQ(uint64_t(after), uint64_t(before) + 1);
    EXPECT_FALSE(queue->HasPendingCommands());

    // Completed through the fence's event.
    EXPECT_EQ(WaitForWorkDone(), WGPUQueueWorkDoneStatus_Success);
    EXPECT_GE(queue->GetFence()->GetCompletedValue(), uint64_t(after));
    EXPECT_GE(queue->GetCompletedSerial(), after);
    // Nothing newer to report now.
    ResultOrError<ExecutionSerial> check = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(check.IsError());
    EXPECT_EQ(uint64_t(check.AcquireSuccess()), 0u);
    // The command list it used went back to the pool; no new one was made.
    EXPECT_EQ(queue->GetAllocatorCountForTesting(), 2u);
}

TEST_F(QueueD3D12Test, TickWithoutWorkSignalsNothing) {
    Queue* queue = GetQueue();
    Procs().queueSubmit(mQueue, 0, nullptr);
    ASSERT_EQ(WaitForWorkDone(), WGPUQueueWorkDoneStatus_Success);
    const ExecutionSerial submitted = queue->GetLastSubmittedSerial();
    const uint64_t fenceValue = queue->GetFence()->GetCompletedValue();
    for (int i = 0; i < 3; ++i) {
        Procs().deviceTick(mDevice);
    }
    ASSERT_FALSE(GetDevice()->Tick().IsError());
    EXPECT_EQ(queue->GetLastSubmittedSerial(), submitted);
    EXPECT_EQ(queue->GetFence()->GetCompletedValue(), fenceValue);
}

// Passive work is not submitted by a tick: it goes out with the next
// submission made for another reason.
TEST_F(QueueD3D12Test, PassiveWorkRidesWithNextSubmission) {
    Queue* queue = GetQueue();
    const ExecutionSerial before = queue->GetLastSubmittedSerial();
    CommandRecordingContext* context = queue->AcquirePendingContext(SubmitMode::Passive);
    ASSERT_NE(context->GetCommandList(), nullptr);
    EXPECT_FALSE(queue->HasPendingCommands());
    ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
    EXPECT_EQ(queue->GetLastSubmittedSerial(), before);

    EXPECT_EQ(queue->AcquirePendingContext(SubmitMode::Normal), context);
    EXPECT_TRUE(queue->HasPendingCommands());
    ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
    EXPECT_EQ(uint64_t(queue->GetLastSubmittedSerial()), uint64_t(before) + 1);
    EXPECT_FALSE(queue->HasPendingCommands());
    // A new list is open for the next work.
    EXPECT_NE(context->GetCommandList(), nullptr);
}

// With the GPU held on a fence of the test's, each submission needs a new
// allocator until the pool holds 32; the next submission waits for the
// oldest one, which completes only once the test fence is signalled.
TEST_F(QueueD3D12Test, FullPoolWaitsForOldestSubmission) {
    Queue* queue = GetQueue();
    ComPtr<ID3D12Fence> gate;
    ASSERT_TRUE(SUCCEEDED(GetDevice()->GetD3D12Device()->CreateFence(
        0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), &gate)));
    ASSERT_TRUE(SUCCEEDED(queue->GetCommandQueue()->Wait(gate.Get(), 1)));

    const uint32_t initial = queue->GetAllocatorCountForTesting();
    ASSERT_EQ(initial, 1u);
    for (uint32_t i = 0; i < kMaxCommandAllocators - 1; ++i) {
        Procs().queueSubmit(mQueue, 0, nullptr);
        EXPECT_EQ(queue->GetAllocatorCountForTesting(), initial + i + 1);
    }
    EXPECT_EQ(queue->GetFence()->GetCompletedValue(), 0u);

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        gate->Signal(1);
    });
    Procs().queueSubmit(mQueue, 0, nullptr);
    EXPECT_TRUE(released.load());
    releaser.join();
    EXPECT_EQ(queue->GetAllocatorCountForTesting(), kMaxCommandAllocators);
    EXPECT_GE(uint64_t(queue->GetCompletedSerial()), 1u);
    EXPECT_EQ(WaitForWorkDone(), WGPUQueueWorkDoneStatus_Success);
}

// Recorded but unsubmitted work is dropped; one more serial is signalled
// and waited for.
TEST_F(QueueD3D12Test, IdleBeforeDestructionDropsUnsubmittedWork) {
    Queue* queue = GetQueue();
    queue->AcquirePendingContext(SubmitMode::Normal);
    ASSERT_TRUE(queue->HasPendingCommands());
    const ExecutionSerial before = queue->GetLastSubmittedSerial();
    ASSERT_FALSE(queue->WaitForIdleBeforeDestruction().IsError());
    EXPECT_FALSE(queue->HasPendingCommands());
    EXPECT_EQ(uint64_t(queue->GetLastSubmittedSerial()), uint64_t(before) + 1);
    EXPECT_EQ(queue->GetCompletedSerial(), queue->GetLastSubmittedSerial());
    EXPECT_EQ(queue->GetFence()->GetCompletedValue(), uint64_t(queue->GetLastSubmittedSerial()));
}

// vkd3d cannot share fences: the queue runs without the handle, and an
// export reports why.
TEST_F(QueueD3D12Test, FenceExportNotImplementedByRuntime) {
    Queue* queue = GetQueue();
    EXPECT_FALSE(queue->HasFenceSharedHandleForTesting());
    ResultOrError<Ref<SharedFenceBase>> fence = queue->GetOrCreateSharedFence();
    ASSERT_TRUE(fence.IsError());
    EXPECT_EQ(fence.AcquireError()->GetMessage(),
              "D3D12 create fence handle failed with E_NOTIMPL (0x80004001)");
}

}  // namespace
}  // namespace velt::native::d3d12
