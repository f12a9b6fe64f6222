// The Direct3D 11 queues on DXVK: the flush-event queue DXVK's adapter gets,
// its completion checks and waits on events the test controls, and the
// monitored-fence queue and the fence strategy, reached through an adapter
// that reports other fence support.
#include "velt/native/d3d11/QueueD3D11.h"

#include <string>
#include <vector>

#include "velt/native/SharedFence.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

// A manual-reset event, set or not.
SystemEventReceiver MakeEvent(bool signalled) {
    return SystemEventReceiver(SystemHandle(CreateEventA(nullptr, TRUE, signalled, nullptr)));
}

class QueueD3D11Test : public D3D11Test {
  protected:
    // A device on DXVK's adapter after `info` replaced what the adapter
    // reported, with the toggles given; null with `*message` on failure.
    WGPUDevice DeviceWithFences(bool monitored,
                                bool nonMonitored,
                                const std::vector<const char*>& enabled,
                                const std::vector<const char*>& disabled,
                                std::string* message = nullptr) {
        WGPUAdapter adapter = RequestAdapter();
        if (adapter == nullptr) {
            ADD_FAILURE() << "no adapter";
            return nullptr;
        }
        DeviceInfo info = PhysicalDeviceOf(adapter)->GetDeviceInfo();
        info.supportsMonitoredFence = monitored;
        info.supportsNonMonitoredFence = nonMonitored;
        PhysicalDeviceOf(adapter)->SetDeviceInfoForTesting(info);
        return RequestDevice(adapter, enabled, disabled, message);
    }

    static Queue* QueueOf(WGPUDevice device) { return DeviceOf(device)->GetD3D11Queue(); }

    void WaitForWorkDone(WGPUQueue queue) {
        WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Force32;
        WGPUQueueWorkDoneCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUQueueWorkDoneStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUQueueWorkDoneStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        Wait(Procs().queueOnSubmittedWorkDone(queue, info));
        EXPECT_EQ(status, WGPUQueueWorkDoneStatus_Success);
    }
};

// DXVK's adapter reports no fence flags: a SystemEventQueue without fence.
TEST_F(QueueD3D11Test, EmptySubmitsCompleteThroughFlushEvents) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    Queue* queue = QueueOf(device);
    ASSERT_NE(dynamic_cast<SystemEventQueue*>(queue), nullptr);
    EXPECT_EQ(queue->GetFenceForTesting(), nullptr);
    auto fence = queue->GetOrCreateSharedFence();
    ASSERT_FALSE(fence.IsError());
    EXPECT_EQ(fence.AcquireSuccess(), nullptr);

    WGPUQueue apiQueue = Procs().deviceGetQueue(device);
    const ExecutionSerial before = queue->GetLastSubmittedSerial();
    Procs().queueSubmit(apiQueue, 0, nullptr);
    EXPECT_EQ(queue->GetLastSubmittedSerial(), ExecutionSerial(static_cast<uint64_t>(before) + 1));
    WaitForWorkDone(apiQueue);
    EXPECT_GE(queue->GetCompletedSerial(), ExecutionSerial(static_cast<uint64_t>(before) + 1));
    // Nothing recorded since: a tick flushes nothing.
    EXPECT_FALSE(queue->HasPendingCommands());
    const ExecutionSerial submitted = queue->GetLastSubmittedSerial();
    Procs().deviceTick(device);
    EXPECT_EQ(queue->GetLastSubmittedSerial(), submitted);
    // Recording marks the queue; the next tick flushes with a new serial.
    {
        ScopedCommandRecordingContext context =
            queue->AcquireScopedPendingContext(SubmitMode::Normal);
    }
    EXPECT_TRUE(queue->HasPendingCommands());
    Procs().deviceTick(device);
    EXPECT_EQ(queue->GetLastSubmittedSerial(),
              ExecutionSerial(static_cast<uint64_t>(submitted) + 1));
    Procs().queueRelease(apiQueue);
}

TEST_F(QueueD3D11Test, CompletionChecksRetireUpToTheNewestSignalledEvent) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    auto* queue = static_cast<SystemEventQueue*>(QueueOf(device));
    const uint64_t base = static_cast<uint64_t>(queue->GetLastSubmittedSerial());

    // Seventy flushes not yet checked, only the newest signalled: the check
    // looks at the 64 newest and the newest retires all seventy.
    for (uint64_t i = 1; i <= 70; ++i) {
        queue->AddPendingEventForTesting(ExecutionSerial(base + i), MakeEvent(i == 70));
    }
    auto completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(completed.IsError());
    EXPECT_EQ(completed.AcquireSuccess(), ExecutionSerial(base + 70));
    EXPECT_EQ(queue->GetFlushEventCountForTesting(), 0u);

    // The middle one of three is signalled: it and the older one retire.
    std::vector<HANDLE> handles;
    for (uint64_t i = 71; i <= 73; ++i) {
        SystemEventReceiver receiver = MakeEvent(i == 72);
        handles.push_back(receiver.GetHandle().Get());
        queue->AddPendingEventForTesting(ExecutionSerial(base + i), std::move(receiver));
    }
    completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(completed.IsError());
    EXPECT_EQ(completed.AcquireSuccess(), ExecutionSerial(base + 72));
    EXPECT_EQ(queue->GetFlushEventCountForTesting(), 1u);
    // Nothing signalled: the completed serial stays, nothing retires.
    completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(completed.IsError());
    EXPECT_EQ(completed.AcquireSuccess(), queue->GetCompletedSerial());
    EXPECT_EQ(queue->GetFlushEventCountForTesting(), 1u);
    SetEvent(handles[2]);
    completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(completed.IsError());
    EXPECT_EQ(completed.AcquireSuccess(), ExecutionSerial(base + 73));
    EXPECT_EQ(queue->GetFlushEventCountForTesting(), 0u);
}

TEST_F(QueueD3D11Test, WaitsOnFlushEvents) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    auto* queue = static_cast<SystemEventQueue*>(QueueOf(device));
    WGPUQueue apiQueue = Procs().deviceGetQueue(device);
    Procs().queueSubmit(apiQueue, 0, nullptr);
    Procs().queueRelease(apiQueue);

    const uint64_t last = static_cast<uint64_t>(queue->GetLastSubmittedSerial());
    auto beyond = queue->WaitForQueueSerial(ExecutionSerial(last + 1), 0);
    ASSERT_TRUE(beyond.IsError());
    EXPECT_EQ(beyond.AcquireError()->GetMessage(),
              "Wait a serial (" + std::to_string(last + 1) +
                  ") which is greater than last submitted command serial (" + std::to_string(last) +
                  ").");

    // The real flush event: a wait without limit sees it set.
    auto waited = queue->WaitForQueueSerial(ExecutionSerial(last), UINT64_MAX);
    ASSERT_FALSE(waited.IsError());
    EXPECT_TRUE(waited.AcquireSuccess());

    // A submitted serial whose event is not set yet: time-outs of 0 (a poll)
    // and 1 ns (1 ms) give false and leave it filed; once set, the wait
    // retires it.
    queue->AdvanceSubmittedSerial();
    const ExecutionSerial pending = queue->GetLastSubmittedSerial();
    SystemEventReceiver receiver = MakeEvent(false);
    HANDLE handle = receiver.GetHandle().Get();
    queue->AddPendingEventForTesting(pending, std::move(receiver));
    for (uint64_t timeout : {0ull, 1ull}) {
        waited = queue->WaitForQueueSerial(pending, timeout);
        ASSERT_FALSE(waited.IsError());
        EXPECT_FALSE(waited.AcquireSuccess());
    }
    EXPECT_EQ(queue->GetFlushEventCountForTesting(), 1u);
    SetEvent(handle);
    waited = queue->WaitForQueueSerial(pending, 0);
    ASSERT_FALSE(waited.IsError());
    EXPECT_TRUE(waited.AcquireSuccess());
    EXPECT_EQ(queue->GetFlushEventCountForTesting(), 0u);
}

// A fence strategy case: the adapter's fence support, the toggles the
// application sets, and what the queue becomes.
struct FenceCase {
    const char* name;
    bool monitored;
    bool nonMonitored;
    std::vector<const char*> enabled;
    std::vector<const char*> disabled;
    const char* deviceError;  // null: the device is made
    bool systemEventQueue;
    bool hasFence;
    bool fallbackWarning;
};

TEST_F(QueueD3D11Test, FenceStrategyFollowsAdapterAndToggles) {
    const FenceCase cases[] = {
        // Monitored fences: a MonitoredQueue on a real ID3D11Fence (flags 2).
        {"Monitored", true, false, {}, {}, nullptr, false, true, false},
        // Non-monitored asked for where only monitored ones exist: the
        // warning, and a monitored fence under the event queue.
        {"UnmonitoredFallback",
         true,
         false,
         {"d3d11_use_unmonitored_fence"},
         {},
         nullptr,
         true,
         true,
         true},
        // Only non-monitored fences, and the application refuses them.
        {"NoFenceLeft",
         false,
         true,
         {},
         {"d3d11_use_unmonitored_fence"},
         "D3D11: fence is not supported",
         false,
         false,
         false},
        // Fences off: no fence at all.
        {"Disabled", true, false, {"d3d11_disable_fence"}, {}, nullptr, true, false, false},
    };
    for (const FenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        mLog.clear();
        std::string message;
        WGPUDevice device =
            DeviceWithFences(c.monitored, c.nonMonitored, c.enabled, c.disabled, &message);
        if (c.deviceError != nullptr) {
            EXPECT_EQ(device, nullptr);
            EXPECT_NE(message.find(c.deviceError), std::string::npos) << message;
            continue;
        }
        ASSERT_NE(device, nullptr) << message;
        Queue* queue = QueueOf(device);
        EXPECT_EQ(dynamic_cast<SystemEventQueue*>(queue) != nullptr, c.systemEventQueue);
        EXPECT_EQ(queue->GetFenceForTesting() != nullptr, c.hasFence);
        // The adapter itself reports no fences, whatever the record says: no
        // export was tried with the queue (DXVK's ends the process), so the
        // shared fence waits for the first export.
        EXPECT_EQ(queue->GetSharedFence(), nullptr);
        const std::vector<std::string> warnings = LogOf(WGPULoggingType_Warning);
        EXPECT_EQ(warnings.size(), c.fallbackWarning ? 1u : 0u);
        if (c.fallbackWarning && !warnings.empty()) {
            EXPECT_EQ(warnings[0],
                      "D3D11: non-monitored fence is not supported, fallback to monitored fence");
        }
        // Work completes whichever way the queue learns of it.
        WGPUQueue apiQueue = Procs().deviceGetQueue(device);
        Procs().queueSubmit(apiQueue, 0, nullptr);
        WaitForWorkDone(apiQueue);
        Procs().queueRelease(apiQueue);
    }
}

TEST_F(QueueD3D11Test, MonitoredQueueSignalsItsFenceWithEachSerial) {
    WGPUDevice device = DeviceWithFences(true, false, {}, {});
    ASSERT_NE(device, nullptr);
    Queue* queue = QueueOf(device);
    ASSERT_NE(dynamic_cast<MonitoredQueue*>(queue), nullptr);
    ID3D11Fence* fence = queue->GetFenceForTesting();
    ASSERT_NE(fence, nullptr);

    WGPUQueue apiQueue = Procs().deviceGetQueue(device);
    for (int i = 0; i < 3; ++i) {
        Procs().queueSubmit(apiQueue, 0, nullptr);
    }
    const ExecutionSerial last = queue->GetLastSubmittedSerial();
    // The shared wait: SetEventOnCompletion on the fence.
    auto waited = queue->WaitForQueueSerial(last, UINT64_MAX);
    ASSERT_FALSE(waited.IsError());
    EXPECT_TRUE(waited.AcquireSuccess());
    EXPECT_GE(fence->GetCompletedValue(), static_cast<uint64_t>(last));
    auto completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(completed.IsError());
    WaitForWorkDone(apiQueue);
    EXPECT_EQ(queue->GetCompletedSerial(), last);
    // Nothing new completed: the check reports 0 and the frontend keeps its
    // serial.
    completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(completed.IsError());
    EXPECT_EQ(completed.AcquireSuccess(), ExecutionSerial(0));
    Procs().queueRelease(apiQueue);
}

}  // namespace
}  // namespace velt::native::d3d11
