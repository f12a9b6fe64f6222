// The queue base of both Direct3D backends: waits for a serial on Win32 events
// that the backend's native fence signals, with a pool of idle events and the
// armed events parked under their serial.
#ifndef VELT_NATIVE_D3D_QUEUED3D_H_
#define VELT_NATIVE_D3D_QUEUED3D_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/Queue.h"
#include "velt/native/SystemEvent.h"

namespace velt::native {
class SharedFenceBase;
}  // namespace velt::native

namespace velt::native::d3d {

// At most this many idle events are kept; the others are closed.
inline constexpr size_t kMaxPooledSystemEvents = 32;

// The queue base of both Direct3D backends: its serial waits and their
// events. The pool and the pending events have a mutex each; no path holds
// both, and neither is held while waiting or while creating or resetting
// events.
class Queue : public QueueBase {
  public:
    // The events are closed with the queue, before its QueueBase part goes.
    ~Queue() override;

    // The queue's own native fence as an exportable shared fence: the one
    // the queue already holds, else a new one labelled "Internal shared DXGI
    // fence". An end of access to shared texture memory returns it.
    virtual ResultOrError<Ref<SharedFenceBase>> GetOrCreateSharedFence() = 0;

    // An idle, reset manual-reset event: the pool's last one, or a new one.
    ResultOrError<SystemEventReceiver> GetSystemEventReceiver();
    // Resets `receivers` and pools as many as fit; the others are closed. A
    // failed reset closes every one of them.
    MaybeError ReturnSystemEventReceivers(std::vector<SystemEventReceiver> receivers);
    // Returns the events parked under every serial up to `completedSerial` to
    // the pool. Fenced backends call it from CheckAndUpdateCompletedSerials
    // when the fence reports a newer completed serial, before recording it.
    MaybeError RecycleCompletedSystemEvents(ExecutionSerial completedSerial);

    // True when `serial` completed within `timeoutNS` (UINT64_MAX: no limit).
    // The event it waited on stays armed under `serial` for the next wait.
    ResultOrError<bool> WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) override;

    size_t GetPooledEventCountForTesting();
    size_t GetPendingEventCountForTesting(ExecutionSerial serial);

  protected:
    Queue(DeviceBase* device, const WGPUQueueDescriptor* descriptor);

    // Each backend replays and submits its own command buffers.
    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override = 0;

    // Makes the native fence signal `event` when its completed value reaches
    // `serial` (ID3D12Fence::SetEventOnCompletion, ID3D11Fence's).
    virtual HRESULT ArmEventForSerial(ExecutionSerial serial, HANDLE event) = 0;

  private:
    std::mutex mPoolMutex;
    std::vector<SystemEventReceiver> mEventPool;
    std::mutex mPendingEventsMutex;
    std::map<ExecutionSerial, std::vector<SystemEventReceiver>> mPendingEvents;
};

// Waits until one of the events is set or the time-out (in nanoseconds,
// rounded up to milliseconds) passes. Sets the ready flag of the event that
// ended the wait and returns true; false on time-out. A failed wait is an
// Internal error. At most MAXIMUM_WAIT_OBJECTS (64) events.
ResultOrError<bool> WaitForAnyEvent(const std::vector<std::pair<HANDLE, bool*>>& events,
                                    uint64_t timeoutNS);

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_QUEUED3D_H_
