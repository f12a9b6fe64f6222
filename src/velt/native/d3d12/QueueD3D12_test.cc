// The Direct3D 12 queue on vkd3d: serials signalled and completed through
// the fence, ticks without work, passive work, the command-allocator pool
// with the GPU held back, destruction with unsubmitted work, and fence
// export on a runtime without it.
#include "velt/native/d3d12/QueueD3D12.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "velt/native/SharedFence.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/platform/TracingTestPlatform.h"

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

// Work marked once the queue went idle for destruction finds no open list:
// an error, not a call through a null list.
TEST_F(QueueD3D12Test, WorkAfterIdleHasNoListToExecute) {
    Queue* queue = GetQueue();
    ASSERT_FALSE(queue->WaitForIdleBeforeDestruction().IsError());
    EXPECT_EQ(queue->AcquirePendingContext(SubmitMode::Normal)->GetCommandList(), nullptr);
    MaybeError submitted = queue->SubmitPendingCommands();
    ASSERT_TRUE(submitted.IsError());
    EXPECT_EQ(submitted.AcquireError()->GetMessage(), "No command list is open to execute.");
    EXPECT_FALSE(queue->HasPendingCommands());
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

// A fence that reads as a removed device's: UINT64_MAX.
class RemovedDeviceFence final : public ID3D12Fence {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override { return --mCount; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void**) override { return E_NOTIMPL; }
    UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return UINT64_MAX; }
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64, HANDLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Signal(UINT64) override { return E_NOTIMPL; }

  private:
    ULONG mCount = 1;
};

// The runtime's device is not removed, so the removed reason is S_OK and
// the loss carries the plain text.
TEST_F(QueueD3D12Test, FenceAtMaximumIsDeviceLoss) {
    Queue* queue = GetQueue();
    RemovedDeviceFence removed;
    ComPtr<ID3D12Fence> original = queue->ReplaceFenceForTesting(&removed);
    ResultOrError<ExecutionSerial> check = queue->CheckAndUpdateCompletedSerials();
    queue->ReplaceFenceForTesting(std::move(original));
    ASSERT_TRUE(check.IsError());
    std::unique_ptr<ErrorData> error = check.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::DeviceLost);
    EXPECT_EQ(error->GetMessage(), "Device lost");
}

// Submission is traced: the recording of the command buffers in the
// recording category and the fence signal in the general one, each with the
// serial, and with record_detailed_timing_in_trace_events the clocks at
// execution.
TEST(QueueD3D12TraceTest, SubmitAndSignalTraced) {
    platform::TracingTestPlatform tracing;
    tracing.SetAllTraced(true);
    WGPUVeltInstanceDescriptor velt = {};
    velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
    velt.platform = &tracing;
    WGPUInstanceDescriptor descriptor = {};
    descriptor.nextInChain = &velt.chain;
    descriptor.capabilities.timedWaitAnyEnable = 1;
    WGPUInstance instance = Procs().createInstance(&descriptor);
    ASSERT_NE(instance, nullptr);
    WGPUAdapter adapter = nullptr;
    WGPURequestAdapterOptions options = {};
    options.backendType = WGPUBackendType_D3D12;
    options.featureLevel = WGPUFeatureLevel_Core;
    WGPURequestAdapterCallbackInfo adapterCallback = {};
    adapterCallback.mode = WGPUCallbackMode_AllowSpontaneous;
    adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter result, WGPUStringView,
                                  void* userdata1,
                                  void*) { *static_cast<WGPUAdapter*>(userdata1) = result; };
    adapterCallback.userdata1 = &adapter;
    Procs().instanceRequestAdapter(instance, &options, adapterCallback);
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = nullptr;
    WGPURequestDeviceCallbackInfo deviceCallback = {};
    deviceCallback.mode = WGPUCallbackMode_AllowSpontaneous;
    deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice result, WGPUStringView,
                                 void* userdata1,
                                 void*) { *static_cast<WGPUDevice*>(userdata1) = result; };
    deviceCallback.userdata1 = &device;
    const char* enabled[] = {"record_detailed_timing_in_trace_events"};
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = enabled;
    WGPUDeviceDescriptor deviceDescriptor = {};
    deviceDescriptor.nextInChain = &toggles.chain;
    Procs().adapterRequestDevice(adapter, &deviceDescriptor, deviceCallback);
    ASSERT_NE(device, nullptr);

    WGPUQueue queue = Procs().deviceGetQueue(device);
    tracing.events.clear();
    Procs().queueSubmit(queue, 0, nullptr);
    auto count = [&](char phase, platform::TraceCategory category, const char* name) {
        return std::count_if(
            tracing.events.begin(), tracing.events.end(), [&](const platform::TracedEvent& event) {
                return event.phase == phase && event.category == category && event.name == name;
            });
    };
    using platform::TraceCategory;
    EXPECT_EQ(count('B', TraceCategory::Recording, "CommandBufferD3D12::RecordCommands"), 1);
    EXPECT_EQ(count('E', TraceCategory::Recording, "CommandBufferD3D12::RecordCommands"), 1);
    EXPECT_EQ(count('B', TraceCategory::General, "D3D12Device::SignalFence"), 1);
    EXPECT_EQ(count('E', TraceCategory::General, "D3D12Device::SignalFence"), 1);
    EXPECT_EQ(count('I', TraceCategory::General,
                    "d3d12::CommandRecordingContext::ExecuteCommandList Detailed Timing"),
              1);

    Procs().queueRelease(queue);
    Procs().deviceRelease(device);
    Procs().adapterRelease(adapter);
    Procs().instanceRelease(instance);
}

}  // namespace
}  // namespace velt::native::d3d12
