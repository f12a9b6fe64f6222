// The Direct3D 11 queues: submission on the immediate context, fence signals,
// and completion through a monitored fence or through flush events.
#include "velt/native/d3d11/QueueD3D11.h"

#include <algorithm>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velt/foundation/Log.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/SharedFence.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandBufferD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/PhysicalDeviceD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native::d3d11 {

namespace {

// Runs work on the one immediate context under a single lock and gives each signalled batch a
// serial whose completion is checked later. Taking the context for normal recording sets a pending
// flag; submission clears it and, if it was set, calls the subclass's SignalFence, which advances
// the submitted serial. Maps that must wait for the GPU are kept under their serial until a
// completion check passes it. MonitoredQueue reads completion from the fence's value,
// SystemEventQueue from one event per flush, kept in ascending serial order. Where both locks are
// needed, the context's is taken before the one of the event list.
constexpr StringView kInternalSharedFenceLabel = {"Internal shared DXGI fence", WGPU_STRLEN};

}  // namespace

// The toggles pick the completion scheme before the device's fence support is looked at. Either
// toggle gives a SystemEventQueue, which needs no fence to track completion; with
// D3d11DisableFence it has none at all and mFence stays null. Without a toggle a device lacking
// monitored fences gets an error, not a fallback. The recording context is not set up here:
// InitializeRecordingContext is a separate step.
ResultOrError<Ref<Queue>> Queue::Create(Device* device, const WGPUQueueDescriptor* descriptor) {
    const bool disableFence = device->IsToggleEnabled(Toggle::D3d11DisableFence);
    if (device->IsToggleEnabled(Toggle::D3d11UseUnmonitoredFence) || disableFence) {
        Ref<Queue> queue = AcquireRef(new SystemEventQueue(device, descriptor));
        if (!disableFence) {
            VELT_TRY(queue->CreateQueueFence(/*monitored=*/false));
        }
        return queue;
    }
    if (!device->GetDeviceInfo().supportsMonitoredFence) {
        return VELT_INTERNAL_ERROR("D3D11: fence is not supported");
    }
    Ref<Queue> queue = AcquireRef(new MonitoredQueue(device, descriptor));
    VELT_TRY(queue->CreateQueueFence(/*monitored=*/true));
    return queue;
}

Queue::Queue(Device* device, const WGPUQueueDescriptor* descriptor)
    : d3d::Queue(device, descriptor) {}

Queue::~Queue() = default;

Device* Queue::GetD3D11Device() const {
    return static_cast<Device*>(GetDevice());
}

// Creates mFence at value 0. For `monitored` false the flags depend on the device: with both kinds
// supported they are SHARED, NON_MONITORED and SHARED_CROSS_ADAPTER; with only the non-monitored
// kind, SHARED and NON_MONITORED; with neither flag available, plain SHARED, which is a monitored
// fence, after a warning.
MaybeError Queue::CreateQueueFence(bool monitored) {
    const DeviceInfo& info = GetD3D11Device()->GetDeviceInfo();
    D3D11_FENCE_FLAG flags = D3D11_FENCE_FLAG_SHARED;
    if (!monitored) {
        if (info.supportsNonMonitoredFence) {
            flags = static_cast<D3D11_FENCE_FLAG>(flags | D3D11_FENCE_FLAG_NON_MONITORED);
            if (info.supportsMonitoredFence) {
                flags =
                    static_cast<D3D11_FENCE_FLAG>(flags | D3D11_FENCE_FLAG_SHARED_CROSS_ADAPTER);
            }
        } else {
            // The device's own logging callback cannot be set before the
            // device exists: the instance's receives it.
            GetDevice()->GetInstance()->EmitLog(
                wgpu::LoggingType::Warning,
                "D3D11: non-monitored fence is not supported, fallback to monitored fence");
        }
    }
    mFence.Reset();
    ID3D11Device5* device5 = GetD3D11Device()->GetD3D11Device5();
    // Fences are made through ID3D11Device5, so a toggle that asks for an unmonitored fence fails
    // queue creation here on a device without that interface.
    if (device5 == nullptr) {
        return VELT_INTERNAL_ERROR("D3D11: the device has no ID3D11Device5 to create a fence.");
    }
    VELT_TRY(d3d::CheckHRESULTImpl(
        device5->CreateFence(0, flags, __uuidof(ID3D11Fence), &mFence),
        monitored ? "D3D11: creating monitored fence" : "D3D11: creating non-monitored fence"));

    // The shared fence is made with the fence where the runtime can export
    // it, so that every export gives the same object. A runtime that makes
    // fences through ID3D11Device5 without reporting fences on its adapter
    // may end the process in the export (DXVK does, its Vulkan device lacking
    // the semaphore export): the adapter itself is asked, not the device
    // record. One that reports them but refuses the export gets its shared
    // fence at the first export, which asks again and reports the refusal.
    const auto* physicalDevice =
        static_cast<const PhysicalDevice*>(GetDevice()->GetPhysicalDevice());
    AdapterFenceSupport reported;
    VELT_TRY_ASSIGN(reported, QueryAdapterFenceSupport(physicalDevice->GetDXGIAdapter()));
    if (reported.monitored || reported.nonMonitored) {
        VELT_TRY_ASSIGN(mSharedFence, SharedFence::CreateIfExportable(
                                          GetD3D11Device(), kInternalSharedFenceLabel, mFence));
    }
    return {};
}

// Sets up the context in a local first, so a failed Initialize leaves mCommandContext as it was.
// The lock is dropped while the uniform buffer is created and taken again to install it. The guard
// comes straight from LockContext, so this set-up does not count as pending commands.
MaybeError Queue::InitializeRecordingContext() {
    CommandRecordingContext context;
    VELT_TRY(context.Initialize(GetD3D11Device()));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCommandContext = std::move(context);
    }
    Ref<BufferBase> uniforms;
    VELT_TRY_ASSIGN(uniforms, CreateInternalUniformBuffer(GetDevice()));
    ScopedCommandRecordingContext guard(LockContext());
    return mCommandContext.InstallUniformBuffer(&guard, std::move(uniforms));
}

// The way to the recording context for the rest of the queue. The mutex is not recursive, so a
// caller must let go of one lock before calling a method that takes another, such as SignalFence
// or FinishReadyMaps.
RecordingContextLock Queue::LockContext() {
    return RecordingContextLock(&mMutex, &mCommandContext);
}

ScopedCommandRecordingContext Queue::AcquireScopedPendingContext(SubmitMode mode) {
    RecordingContextLock lock = LockContext();
    // Only Normal marks the queue as having work to submit. With another mode, what is recorded
    // brings about no signal of its own at the next SubmitPendingCommands. The flag is set with
    // the lock held, so a submission cannot clear it between the marking and the recording.
    if (mode == SubmitMode::Normal) {
        mPendingCommands = true;
    }
    return ScopedCommandRecordingContext(std::move(lock));
}

// Has no mode to choose: work recorded through this context counts as pending in each case.
ScopedSwapStateCommandRecordingContext Queue::AcquireSwapStateContext() {
    RecordingContextLock lock = LockContext();
    mPendingCommands = true;
    return ScopedSwapStateCommandRecordingContext(std::move(lock));
}

ResultOrError<Ref<SharedFenceBase>> Queue::GetOrCreateSharedFence() {
    // Made here only where queue creation could not make it. Every export
    // after it gives the same object, which an import of its handle finds
    // again.
    if (mSharedFence != nullptr || mFence == nullptr) {
        return Ref<SharedFenceBase>(mSharedFence);
    }
    Ref<SharedFence> fence;
    VELT_TRY_ASSIGN(fence,
                    SharedFence::Create(GetD3D11Device(), kInternalSharedFenceLabel, mFence));
    // Once destroyed the queue keeps nothing more: the fence holds the
    // device, which would then never go.
    if (!mDestroyed) {
        mSharedFence = fence;
    }
    return Ref<SharedFenceBase>(std::move(fence));
}

// The entry holds a reference, so the buffer outlives its release by the application until
// FinishReadyMaps or DestroyImpl drops the entry. Several maps may wait on one serial.
void Queue::DeferMapUntilSerial(Buffer* buffer, wgpu::MapMode mode, ExecutionSerial serial) {
    RecordingContextLock lock = LockContext();
    mPendingMaps[serial].emplace_back(buffer, mode);
}

MaybeError Queue::FinishReadyMaps(ExecutionSerial completedSerial) {
    // Dropped after the lock: the last reference to a buffer may go here,
    // and its destruction takes the context again.
    std::vector<std::pair<Ref<Buffer>, wgpu::MapMode>> done;
    {
        ScopedCommandRecordingContext context(LockContext());
        // The map is ordered by serial and the bound is inclusive: with maps waiting on 3, 5 and 7
        // and a completed serial of 5, those of 3 and 5 are finished and 7 stays.
        auto end = mPendingMaps.upper_bound(completedSerial);
        for (auto it = mPendingMaps.begin(); it != end; ++it) {
            for (const auto& [buffer, mode] : it->second) {
                VELT_TRY(buffer->CompleteDeferredMap(&context, completedSerial, mode));
            }
        }
        // The references are moved out before the erase, which would otherwise drop them with the
        // context still locked.
        for (auto it = mPendingMaps.begin(); it != end; ++it) {
            for (auto& entry : it->second) {
                done.push_back(std::move(entry));
            }
        }
        mPendingMaps.erase(mPendingMaps.begin(), end);
    }
    return {};
}

MaybeError Queue::WriteBufferImpl(BufferBase* buffer,
                                  uint64_t bufferOffset,
                                  const void* data,
                                  size_t size) {
    // Returns before the context is taken, so an empty write neither waits for the lock nor marks
    // commands as pending.
    if (size == 0) {
        return {};
    }
    ScopedCommandRecordingContext context = AcquireScopedPendingContext(SubmitMode::Normal);
    return static_cast<Buffer*>(buffer)->Write(&context, bufferOffset, data, size);
}

MaybeError Queue::WriteTextureImpl(const TexelCopyTextureInfo& destination,
                                   const void* data,
                                   size_t,
                                   const TexelCopyBufferLayout& dataLayout,
                                   const Extent3D& writeSize) {
    // A write with any zero dimension touches no texel and, like an empty buffer write, leaves the
    // pending flag alone.
    if (writeSize.width == 0 || writeSize.height == 0 || writeSize.depthOrArrayLayers == 0) {
        return {};
    }
    ScopedCommandRecordingContext context = AcquireScopedPendingContext(SubmitMode::Normal);
    Texture* texture = static_cast<Texture*>(FromAPI(destination.texture));
    // The copy is filled in only to work out which subresources the write touches; nothing is
    // copied through it.
    TextureCopy copy;
    copy.texture = texture;
    copy.mipLevel = destination.mipLevel;
    copy.origin = destination.origin;
    copy.aspect = SelectFormatAspects(texture->GetFormat().aspects,
                                      static_cast<wgpu::TextureAspect>(destination.aspect));
    const SubresourceRange range = GetSubresourcesAffectedByCopy(copy, writeSize);
    // Comes before the write because the texture may be shared: the wait must be on the context
    // ahead of the commands that change the contents.
    VELT_TRY(texture->WaitForSharedAccess(&context));
    return texture->Write(&context, range, destination.origin, writeSize,
                          static_cast<const uint8_t*>(data) + dataLayout.offset,
                          dataLayout.bytesPerRow, dataLayout.rowsPerImage);
}

// Nothing to do: the pending flag is already set when the context is taken for recording.
void Queue::MarkPendingCommandsForFlush() {}

bool Queue::HasPendingCommands() const {
    // Read without the context's lock, so the answer may be out of date by the time the caller
    // acts on it.
    return mPendingCommands;
}

MaybeError Queue::SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) {
    {
        VELT_TRACE_SCOPE(GetDevice()->GetPlatform(), Recording, "CommandBufferD3D11::Execute");
        // The scope ends before SubmitPendingCommands, which takes the same lock and would
        // otherwise block on it. Taking this context sets the pending flag, so a submit of zero
        // command buffers still signals and advances the serial. If a command buffer fails, the
        // method returns without signalling and the flag stays set.
        ScopedSwapStateCommandRecordingContext context = AcquireSwapStateContext();
        for (uint32_t i = 0; i < commandCount; ++i) {
            VELT_TRY(static_cast<CommandBuffer*>(commands[i])->Execute(&context));
        }
    }
    return SubmitPendingCommands();
}

MaybeError Queue::SubmitPendingCommands() {
    bool hadPendingCommands;
    {
        RecordingContextLock lock = LockContext();
        // The mutexes' releases reach the context ahead of the signal.
        mCommandContext.ReleaseHeldKeyedMutexes();
        // Read and cleared in one step. SignalFence runs after the lock is released because it
        // takes the lock itself; work recorded in between is covered by that signal and sets the
        // flag again, which costs one more signal later.
        hadPendingCommands = mPendingCommands.exchange(false);
    }
    if (hadPendingCommands) {
        return SignalFence();
    }
    return {};
}

MaybeError Queue::WaitForIdleBeforeDestruction() {
    bool open;
    {
        // Held just for the question, since SignalFence below takes the same mutex. A context that
        // is not open cannot be signalled on, so there is nothing to wait for.
        std::lock_guard<std::mutex> lock(mMutex);
        open = mCommandContext.IsOpen();
    }
    if (!open) {
        return {};
    }
    // Signalled even with nothing pending: work recorded outside the queue's
    // bookkeeping still ends before the device goes.
    VELT_TRY(SignalFence());
    // Whether the wait ended in time does not matter: it has no limit.
    ResultOrError<bool> waited = WaitForQueueSerial(GetLastSubmittedSerial(), UINT64_MAX);
    if (waited.IsError()) {
        return waited.AcquireError();
    }
    return RefreshCompletedSerial();
}

void Queue::DestroyImpl() {
    // Set before the shared fence is dropped, so that GetOrCreateSharedFence does not store a new
    // one in its place.
    mDestroyed = true;
    mSharedFence = nullptr;
    std::map<ExecutionSerial, std::vector<std::pair<Ref<Buffer>, wgpu::MapMode>>> pendingMaps;
    // Released after the lock, as the waiting maps are.
    Ref<Buffer> uniforms;
    std::vector<Ref<GPUUsableBuffer>> buffersToSync;
    {
        RecordingContextLock lock = LockContext();
        // Taken out before Destroy so that the references end up in the locals above, which
        // outlive the lock's scope. Maps still waiting are dropped here without being completed.
        uniforms = mCommandContext.TakeUniformBuffer();
        buffersToSync = mCommandContext.TakeBuffersToSync();
        mCommandContext.Destroy();
        mPendingCommands = false;
        pendingMaps = std::move(mPendingMaps);
        mPendingMaps.clear();
    }
    d3d::Queue::DestroyImpl();
}

MonitoredQueue::MonitoredQueue(Device* device, const WGPUQueueDescriptor* descriptor)
    : Queue(device, descriptor) {}

MonitoredQueue::~MonitoredQueue() = default;

// Queued buffer syncs are recorded ahead of the signal, so the serial covers them too. The serial
// itself is the fence value, and it advances only once Signal has succeeded. The lock is held from
// reading the serial to advancing it, so two signals cannot use the same value.
MaybeError MonitoredQueue::SignalFence() {
    // Released after the guard.
    std::vector<Ref<GPUUsableBuffer>> synced;
    ScopedCommandRecordingContext context(LockContext());
    VELT_TRY(context.SyncQueuedBuffersToCpu(&synced));
    const uint64_t serial = static_cast<uint64_t>(GetNextSubmitSerial());
    {
        VELT_TRACE_SCOPE(GetDevice()->GetPlatform(), Recording, "D3D11Device::SignalFence");
        VELT_TRY(d3d::CheckHRESULTImpl(context.Signal(mFence.Get(), serial),
                                       "D3D11 command queue signal fence"));
    }
    AdvanceSubmittedSerial();
    return {};
}

// Works because serials are the values signalled on the fence: the event is set once the fence
// reaches `serial`.
HRESULT MonitoredQueue::ArmEventForSerial(ExecutionSerial serial, HANDLE event) {
    return mFence->SetEventOnCompletion(static_cast<uint64_t>(serial), event);
}

ResultOrError<ExecutionSerial> MonitoredQueue::CheckAndUpdateCompletedSerials() {
    const uint64_t completed = mFence->GetCompletedValue();
    // A removed device reports every bit set.
    if (completed == UINT64_MAX) {
        // The removal reason is returned when it is a failure; the general device-lost error
        // covers a reason that reads as success.
        VELT_TRY(d3d::CheckHRESULTImpl(GetD3D11Device()->GetD3D11Device()->GetDeviceRemovedReason(),
                                       "ID3D11Device::GetDeviceRemovedReason"));
        return VELT_DEVICE_LOST_ERROR("Device lost");
    }
    // Zero stands for no progress. With 5 already recorded as completed, a fence value of 5
    // returns 0 and one of 6 goes on to finish the maps.
    if (ExecutionSerial(completed) <= GetCompletedSerial()) {
        return ExecutionSerial(0);
    }
    VELT_TRY(FinishReadyMaps(ExecutionSerial(completed)));
    VELT_TRY(RecycleCompletedSystemEvents(ExecutionSerial(completed)));
    return ExecutionSerial(completed);
}

SystemEventQueue::SystemEventQueue(Device* device, const WGPUQueueDescriptor* descriptor)
    : Queue(device, descriptor) {}

SystemEventQueue::~SystemEventQueue() {
    std::lock_guard<std::mutex> lock(mPendingEventsMutex);
    mPendingEvents.clear();
}

MaybeError SystemEventQueue::SignalFence() {
    // Released after the guard.
    std::vector<Ref<GPUUsableBuffer>> synced;
    ScopedCommandRecordingContext context(LockContext());
    VELT_TRY(context.SyncQueuedBuffersToCpu(&synced));
    const ExecutionSerial serial = GetNextSubmitSerial();
    // The fence is signalled only when the context was asked for it, since completion is tracked
    // by the flush event. The request is taken even if there is no fence, so it does not linger.
    // The signal precedes the flush, which therefore carries it.
    if (mCommandContext.TakeFenceRequest() && mFence != nullptr) {
        VELT_TRACE_SCOPE(GetDevice()->GetPlatform(), Recording, "D3D11Device::SignalFence");
        VELT_TRY(d3d::CheckHRESULTImpl(context.Signal(mFence.Get(), static_cast<uint64_t>(serial)),
                                       "D3D11 command queue signal fence"));
    }
    SystemEventReceiver receiver;
    VELT_TRY_ASSIGN(receiver, GetSystemEventReceiver());
    // Set when the GPU has finished everything flushed so far.
    context.Flush1(D3D11_CONTEXT_TYPE_ALL, receiver.GetHandle().Get());
    {
        // Taken while the context is still locked, so entries are appended in serial order; the
        // searches and retirements below rely on that.
        std::lock_guard<std::mutex> lock(mPendingEventsMutex);
        mPendingEvents.emplace_back(serial, std::move(receiver));
    }
    AdvanceSubmittedSerial();
    return {};
}

HRESULT SystemEventQueue::ArmEventForSerial(ExecutionSerial serial, HANDLE event) {
    // Waits go through this queue's own WaitForQueueSerial.
    return E_NOTIMPL;
}

ResultOrError<ExecutionSerial> SystemEventQueue::CheckAndUpdateCompletedSerials() {
    ExecutionSerial completed;
    std::vector<SystemEventReceiver> done;
    {
        std::lock_guard<std::mutex> lock(mPendingEventsMutex);
        if (mPendingEvents.empty()) {
            // No event outstanding means every flush so far has been retired.
            completed = GetLastSubmittedSerial();
        } else {
            // Events finish in flush order: the newest signalled one retires
            // every older entry, so only the newest MAXIMUM_WAIT_OBJECTS
            // need looking at.
            const size_t count = std::min<size_t>(mPendingEvents.size(), MAXIMUM_WAIT_OBJECTS);
            // Filled newest first. When several events are signalled, WaitForMultipleObjects
            // returns the lowest index, which is then the newest finished flush.
            absl::InlinedVector<HANDLE, MAXIMUM_WAIT_OBJECTS> handles;
            for (size_t i = 0; i < count; ++i) {
                handles.push_back(
                    mPendingEvents[mPendingEvents.size() - 1 - i].second.GetHandle().Get());
            }
            const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(),
                                                        /*bWaitAll=*/FALSE, /*dwMilliseconds=*/0);
            if (result == WAIT_FAILED) {
                return VELT_INTERNAL_ERROR("WaitForMultipleObjects() failed");
            }
            if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
                return VELT_INTERNAL_ERROR("WaitForMultipleObjects() get abandoned event");
            }
            // None of the events looked at is set, so the serial already known stands; the zero
            // timeout makes this a poll that never blocks.
            if (result == WAIT_TIMEOUT) {
                completed = GetCompletedSerial();
            } else {
                const size_t newestIndex = result - WAIT_OBJECT_0;
                // Turns the newest-first index into a count from the front. With serials 10 to 14
                // pending and index 2 returned, 5 - 2 = 3 entries retire: 10, 11 and 12, and
                // `completed` is 12. It is read before the loop pops the entries.
                const size_t retired = mPendingEvents.size() - newestIndex;
                completed = mPendingEvents[retired - 1].first;
                for (size_t i = 0; i < retired; ++i) {
                    done.push_back(std::move(mPendingEvents.front().second));
                    mPendingEvents.pop_front();
                }
            }
        }
    }
    // Runs after the event lock is released: it takes the context's lock, while SignalFence takes
    // the event lock with the context locked, so nesting them here could deadlock.
    VELT_TRY(FinishReadyMaps(completed));
    VELT_TRY(ReturnSystemEventReceivers(std::move(done)));
    return completed;
}

// Waits on the flush event of the serial, not on the fence, which may not exist. A wait that runs
// out returns false without an error. Maps waiting on the serial are not finished here but in
// CheckAndUpdateCompletedSerials.
ResultOrError<bool> SystemEventQueue::WaitForQueueSerial(ExecutionSerial serial,
                                                         uint64_t timeoutNS) {
    if (GetCompletedSerial() >= serial) {
        return true;
    }
    // A serial not yet submitted has no event, so waiting for it could never end.
    if (GetLastSubmittedSerial() < serial) {
        return VELT_INTERNAL_ERROR(
            "Wait a serial (%llu) which is greater than last submitted command serial (%llu).",
            static_cast<unsigned long long>(serial),
            static_cast<unsigned long long>(GetLastSubmittedSerial()));
    }

    bool completed = false;
    std::vector<SystemEventReceiver> done;
    {
        std::lock_guard<std::mutex> lock(mPendingEventsMutex);
        // Finds the first entry whose serial is at least the wanted one, which needs the list in
        // ascending order.
        auto it = std::lower_bound(
            mPendingEvents.begin(), mPendingEvents.end(), serial,
            [](const auto& entry, ExecutionSerial wanted) { return entry.first < wanted; });
        if (it == mPendingEvents.end()) {
            // Retired by an earlier check or wait.
            return true;
        }
        const uint64_t milliseconds = ToWaitMilliseconds(timeoutNS);
        const DWORD waitMs =
            milliseconds == kInfiniteWaitMilliseconds ? INFINITE : static_cast<DWORD>(milliseconds);
        // The event lock is held through the wait, which keeps `it` valid and its receiver in the
        // list until the entry is retired below.
        const DWORD result = WaitForSingleObject(it->second.GetHandle().Get(), waitMs);
        if (result == WAIT_FAILED) {
            return VELT_INTERNAL_ERROR("WaitForSingleObject() failed");
        }
        if (result == WAIT_OBJECT_0) {
            completed = true;
            // Flushes finish in order, so the entry waited on retires the older ones with it. With
            // 7, 8 and 9 pending, a wait for 8 finds index 1, retires two entries and leaves 9.
            const size_t retired = static_cast<size_t>(it - mPendingEvents.begin()) + 1;
            for (size_t i = 0; i < retired; ++i) {
                done.push_back(std::move(mPendingEvents.front().second));
                mPendingEvents.pop_front();
            }
        }
    }
    VELT_TRY(ReturnSystemEventReceivers(std::move(done)));
    return completed;
}

// Appends without flushing or advancing the submitted serial. The caller must keep serials
// ascending, as SignalFence does.
void SystemEventQueue::AddPendingEventForTesting(ExecutionSerial serial,
                                                 SystemEventReceiver receiver) {
    std::lock_guard<std::mutex> lock(mPendingEventsMutex);
    mPendingEvents.emplace_back(serial, std::move(receiver));
}

// Counts flushes not yet retired by a check or a wait, including those whose event is already set.
size_t SystemEventQueue::GetFlushEventCountForTesting() {
    std::lock_guard<std::mutex> lock(mPendingEventsMutex);
    return mPendingEvents.size();
}

}  // namespace velt::native::d3d11
