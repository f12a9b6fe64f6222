// The Direct3D 11 queues: all work runs on the one immediate context, and
// completion is learned either from a monitored ID3D11Fence
// (MonitoredQueue) or from Win32 events passed to Flush1 (SystemEventQueue).
#ifndef VELT_NATIVE_D3D11_QUEUED3D11_H_
#define VELT_NATIVE_D3D11_QUEUED3D11_H_

#include <windows.h>

#include <d3d11_4.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "velt/native/SystemEvent.h"
#include "velt/native/d3d/QueueD3D.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/SharedFenceD3D11.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::d3d11 {

class Buffer;
class Device;

// Whether taking the context counts as recording commands that the next
// SubmitPendingCommands must flush.
enum class SubmitMode {
    Normal,
    Passive,
};

class Queue : public d3d::Queue {
  public:
    // A SystemEventQueue when d3d11_use_unmonitored_fence or
    // d3d11_disable_fence is on, else a MonitoredQueue, which needs
    // monitored fences ("D3D11: fence is not supported"). Unless fences are
    // disabled the queue creates its fence.
    static ResultOrError<Ref<Queue>> Create(Device* device, const WGPUQueueDescriptor* descriptor);

    // Opens the recording context; the device calls it after
    // DeviceBase::Initialize.
    MaybeError InitializeRecordingContext();

    // The context under the queue's mutex (and Direct3D's multithread lock).
    // Normal marks the queue as having commands to flush.
    ScopedCommandRecordingContext AcquireScopedPendingContext(SubmitMode mode);
    // The guard of command-buffer execution, marking pending commands.
    ScopedSwapStateCommandRecordingContext AcquireSwapStateContext();

    // The "Internal shared DXGI fence" around the queue's fence, made on the
    // first call and kept until destruction (its creation's error is
    // returned); nothing when fences are disabled. Under the device lock, as
    // its users are.
    ResultOrError<Ref<SharedFenceBase>> GetOrCreateSharedFence() override;
    // The queue's own shared fence once exported, else null.
    Ref<SharedFence> GetSharedFence() const { return mSharedFence; }
    void SetSharedFenceForTesting(Ref<SharedFence> fence) { mSharedFence = std::move(fence); }

    ID3D11Fence* GetFenceForTesting() const { return mFence.Get(); }
    // Only while a guard on the context is held.
    CommandRecordingContext* GetRecordingContextForTesting() { return &mCommandContext; }

    // Keeps `buffer` until `serial` completes; the completion check that
    // sees it maps the buffer for `mode` (Buffer::CompleteDeferredMap).
    void DeferMapUntilSerial(Buffer* buffer, wgpu::MapMode mode, ExecutionSerial serial);

    void MarkPendingCommandsForFlush() override;
    bool HasPendingCommands() const override;
    // Signals (or flushes with an event) when commands were recorded since
    // the last flush.
    MaybeError SubmitPendingCommands() override;
    // Signals once more whatever is pending, waits for it, then refreshes
    // the completed serial; nothing when the context is not open.
    MaybeError WaitForIdleBeforeDestruction() override;

  protected:
    Queue(Device* device, const WGPUQueueDescriptor* descriptor);
    ~Queue() override;

    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override;
    MaybeError WriteBufferImpl(BufferBase* buffer,
                               uint64_t bufferOffset,
                               const void* data,
                               size_t size) override;
    // Writes straight into the texture (no staging buffer): the texture's
    // Write after its shared-access synchronisation.
    MaybeError WriteTextureImpl(const TexelCopyTextureInfo& destination,
                                const void* data,
                                size_t dataSize,
                                const TexelCopyBufferLayout& dataLayout,
                                const Extent3D& writeSize) override;
    void DestroyImpl() override;

    // Maps the deferred buffers whose serial is at most `completedSerial`,
    // in serial order; at the first error nothing is removed.
    MaybeError FinishReadyMaps(ExecutionSerial completedSerial);

    // Marks the end of the work recorded so far with the next serial and
    // advances the submitted serial.
    virtual MaybeError SignalFence() = 0;

    MaybeError CreateQueueFence(bool monitored);
    RecordingContextLock LockContext();
    Device* GetD3D11Device() const;

    Microsoft::WRL::ComPtr<ID3D11Fence> mFence;
    // Made with the fence where the adapter reports fences and the runtime
    // exports them, else at the first export; released at destruction.
    Ref<SharedFence> mSharedFence;
    bool mDestroyed = false;
    std::mutex mMutex;
    CommandRecordingContext mCommandContext;
    std::atomic<bool> mPendingCommands{false};
    // Under mMutex.
    std::map<ExecutionSerial, std::vector<std::pair<Ref<Buffer>, wgpu::MapMode>>> mPendingMaps;
};

// Completion from the serial a shared monitored fence reached.
class MonitoredQueue final : public Queue {
  public:
    MonitoredQueue(Device* device, const WGPUQueueDescriptor* descriptor);

    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override;

  private:
    ~MonitoredQueue() override;

    MaybeError SignalFence() override;
    HRESULT ArmEventForSerial(ExecutionSerial serial, HANDLE event) override;
};

// Completion from Win32 events handed to Flush1: each flush files its event
// under its serial; the newest signalled event completes everything before it.
class SystemEventQueue final : public Queue {
  public:
    SystemEventQueue(Device* device, const WGPUQueueDescriptor* descriptor);

    // Polls the 64 newest events (newest first) without waiting; a signalled
    // one retires itself and every older entry.
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override;
    // Waits on the first event filed at or after `serial`; an internal error
    // for a serial never submitted.
    ResultOrError<bool> WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) override;

    // Files `receiver` as the event of `serial` (which must be above the
    // newest one filed), as a flush would.
    void AddPendingEventForTesting(ExecutionSerial serial, SystemEventReceiver receiver);
    size_t GetFlushEventCountForTesting();

  private:
    ~SystemEventQueue() override;

    MaybeError SignalFence() override;
    HRESULT ArmEventForSerial(ExecutionSerial serial, HANDLE event) override;

    // Taken after mMutex when both are held.
    std::mutex mPendingEventsMutex;
    std::deque<std::pair<ExecutionSerial, SystemEventReceiver>> mPendingEvents;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_QUEUED3D11_H_
