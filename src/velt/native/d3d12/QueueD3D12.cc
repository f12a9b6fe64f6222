// Submission and serial keeping of the Direct3D 12 queue.
#include "velt/native/d3d12/QueueD3D12.h"

#include <utility>

#include "velt/native/CommandBuffer.h"
#include "velt/native/Error.h"
#include "velt/native/SharedFence.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/CommandBufferD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/platform/Tracing.h"

namespace velt::native::d3d12 {

namespace {

// WGPU_STRLEN as the length means the text runs to its terminating null.
constexpr StringView kSharedFenceLabel = {"Internal shared DXGI fence", WGPU_STRLEN};

// A begin event at construction and its end at destruction, with the serial
// as argument, while `category` is traced.
class SerialTraceScope {
  public:
    SerialTraceScope(platform::Platform* platform,
                     platform::TraceCategory category,
                     const char* name,
                     ExecutionSerial serial)
        : mPlatform(platform),
          mEnabled(platform::GetTraceCategoryFlag(platform, category)),
          mName(name) {
        Emit(platform::kTracePhaseBegin, serial);
    }
    ~SerialTraceScope() { Emit(platform::kTracePhaseEnd, mSerial); }

  private:
    // Serves both ends of the scope. The constructor passes the serial in, and the destructor
    // passes back the one stored here, so both events carry the same number even if the queue's
    // serials move on in between.
    void Emit(char phase, ExecutionSerial serial) {
        // Stored before the early return, so an end event has the right serial even when tracing
        // was off at the begin.
        mSerial = serial;
        // The platform is tested first, so the flag is not read through the pointer when there is
        // no platform.
        if (mPlatform == nullptr || *mEnabled == 0) {
            return;
        }
        const char* argNames[] = {"serial"};
        // Argument type 2: an unsigned integer.
        const unsigned char argTypes[] = {2};
        const uint64_t argValues[] = {uint64_t(serial)};
        platform::EmitTraceEvent(mPlatform, phase, mEnabled, mName, 0, 1, argNames, argTypes,
                                 argValues, 0);
    }

    platform::Platform* mPlatform;
    // Points at the category's flag instead of copying it: each Emit reads its current value.
    const unsigned char* mEnabled;
    const char* mName;
    ExecutionSerial mSerial = ExecutionSerial(0);
};

}  // namespace

ResultOrError<Ref<Queue>> Queue::Create(Device* device, const WGPUQueueDescriptor* descriptor) {
    Ref<Queue> queue = AcquireRef(new Queue(device, descriptor));
    VELT_TRY(queue->Initialize());
    return queue;
}

Queue::Queue(Device* device, const WGPUQueueDescriptor* descriptor)
    : d3d::Queue(device, descriptor) {}

Queue::~Queue() {
    // UINT64_MAX takes in every serial, so no pool index stays listed as in flight while the pool
    // is emptied below.
    mInFlightAllocators.ClearUpTo(ExecutionSerial(UINT64_MAX));
    for (PoolEntry& entry : mAllocatorPool) {
        // Each list goes before the allocator that backs its recorded commands.
        entry.commandList.Reset();
        entry.allocator.Reset();
    }
    mSharingContract.Reset();
    mCommandQueue.Reset();
    mContext.Reset();
    mSharedFence = nullptr;
    mFence.Reset();
}

ID3D12Device* Queue::GetD3D12Device() const {
    return static_cast<Device*>(GetDevice())->GetD3D12Device();
}

MaybeError Queue::Initialize() {
    // All 32 entries start free. OpenCommandList at the end needs this: with no bit set it would
    // look for an oldest submission that does not exist yet.
    mFreeAllocators.set();
    ID3D12Device* d3d12Device = GetD3D12Device();

    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    queueDesc.Priority = 0;
    queueDesc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
    queueDesc.NodeMask = 0;
    VELT_TRY(d3d::CheckHRESULTImpl(
        d3d12Device->CreateCommandQueue(&queueDesc, __uuidof(ID3D12CommandQueue), &mCommandQueue),
        "D3D12 create command queue"));
    SetLabelImpl();

    // The interface is optional and is normally there only under a graphics capture tool, so a
    // failed query leaves null and is not an error.
    if (FAILED(mCommandQueue.As(&mSharingContract))) {
        mSharingContract.Reset();
    }

    // The fence starts at 0 and is signaled with queue serials, so its value reads directly as the
    // last completed serial. The shared flag is what allows a handle to be exported later.
    VELT_TRY(d3d::CheckHRESULTImpl(
        d3d12Device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, __uuidof(ID3D12Fence), &mFence),
        "D3D12 create fence"));
    // Runtimes without fence export still run every queue: only an export
    // needs the handle, and it asks again.
    VELT_TRY_ASSIGN(mSharedFence, SharedFence::CreateIfExportable(static_cast<Device*>(GetDevice()),
                                                                  kSharedFenceLabel, mFence));
    // Leaves a list open, so that recording can start as soon as the queue exists.
    return OpenCommandList();
}

ResultOrError<Ref<SharedFenceBase>> Queue::GetOrCreateSharedFence() {
    if (mSharedFence != nullptr) {
        return Ref<SharedFenceBase>(mSharedFence);
    }
    Ref<SharedFence> fence;
    VELT_TRY_ASSIGN(
        fence, SharedFence::Create(static_cast<Device*>(GetDevice()), kSharedFenceLabel, mFence));
    return Ref<SharedFenceBase>(std::move(fence));
}

CommandRecordingContext* Queue::AcquirePendingContext(SubmitMode mode) {
    if (mode == SubmitMode::Normal) {
        mContext.SetHasWork();
    }
    return &mContext;
}

// Takes the lowest free pool entry and makes its list the one being recorded. Entries are created
// on first use: the first call finds index 0 with a count of 0 and creates it; if entry 0 is still
// in flight at the next call, index 1 equals the count of 1 and is created too. Once entry 0 is
// free again, it is reused.
MaybeError Queue::OpenCommandList() {
    if (mFreeAllocators.none()) {
        // Every entry is in flight: the oldest submission's come back first.
        VELT_TRY(WaitForSerial(mInFlightAllocators.FirstSerial()));
        // The wait has refreshed the completed serial, so this frees at least the oldest
        // submission's entry and the search below ends inside the pool.
        VELT_TRY(ResetCompletedCommandAllocators());
    }
    uint32_t index = 0;
    while (!mFreeAllocators.test(index)) {
        ++index;
    }
    mFreeAllocators.reset(index);

    PoolEntry& entry = mAllocatorPool[index];
    if (index < mAllocatorCount) {
        // Only the list is reset here. Its allocator was already reset before its free bit was
        // set, in ResetCompletedCommandAllocators.
        VELT_TRY(d3d::CheckHRESULTImpl(entry.commandList->Reset(entry.allocator.Get(), nullptr),
                                       "D3D12 resetting command list"));
    } else {
        ++mAllocatorCount;
        ID3D12Device* d3d12Device = GetD3D12Device();
        VELT_TRY(d3d::CheckHRESULTImpl(
            d3d12Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                __uuidof(ID3D12CommandAllocator), &entry.allocator),
            "D3D12 create command allocator"));
        // Direct3D 12 creates a command list already open, so this branch needs no Reset.
        VELT_TRY(d3d::CheckHRESULTImpl(
            d3d12Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, entry.allocator.Get(),
                                           nullptr, __uuidof(ID3D12GraphicsCommandList),
                                           &entry.commandList),
            "D3D12 creating direct command list"));
    }
    // Remembered so that SubmitPendingCommands can file the entry under the serial it is submitted
    // with.
    mCurrentAllocator = index;
    mContext.AttachCommandList(entry.commandList);
    return {};
}

// Direct3D 12 forbids resetting an allocator while the GPU still runs its commands, so only
// entries up to the completed serial are touched. With entries under serials 4, 5 and 6 and 5
// completed, those of 4 and 5 become free and the loop stops at 6. It relies on the serial already
// known and does not read the fence.
MaybeError Queue::ResetCompletedCommandAllocators() {
    const ExecutionSerial completed = GetCompletedSerial();
    while (!mInFlightAllocators.Empty() && mInFlightAllocators.FirstSerial() <= completed) {
        // The entry leaves the list only once all its allocators were reset:
        // a failure leaves the list as it was.
        for (uint32_t index : mInFlightAllocators.FirstItems()) {
            VELT_TRY(d3d::CheckHRESULTImpl(mAllocatorPool[index].allocator->Reset(),
                                           "D3D12 reset command allocator"));
        }
        for (uint32_t index : mInFlightAllocators.FirstItems()) {
            mFreeAllocators.set(index);
        }
        mInFlightAllocators.PopFirst();
    }
    return {};
}

MaybeError Queue::SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) {
    // Set even for zero command buffers, so an empty submission still executes the open list,
    // taking Passive work along, and signals a serial.
    mContext.SetHasWork();
    {
        // The submitted serial has not advanced yet, so the next one is the serial this work will
        // complete under.
        SerialTraceScope trace(GetDevice()->GetPlatform(), platform::TraceCategory::Recording,
                               "CommandBufferD3D12::RecordCommands", GetNextSubmitSerial());
        for (uint32_t i = 0; i < commandCount; ++i) {
            VELT_TRY(static_cast<CommandBuffer*>(commands[i])->RecordCommands(&mContext));
        }
    }
    return SubmitPendingCommands();
}

// The order matters: the list is executed, its allocator is filed under the next serial, and only
// then does SignalFence advance to that serial and signal it. If 7 was submitted last, the
// allocator is filed under 8 and the fence is signaled with 8. Filing it after the signal would
// put it under 9 and hold it back one submission too long.
MaybeError Queue::SubmitPendingCommands() {
    if (!mContext.HasWork()) {
        return {};
    }
    VELT_TRY(mContext.ExecuteCommandList(static_cast<Device*>(GetDevice()), mCommandQueue.Get()));
    mInFlightAllocators.Enqueue(mCurrentAllocator, GetNextSubmitSerial());
    // One past the last pool index: no entry is current until OpenCommandList picks one.
    mCurrentAllocator = kMaxCommandAllocators;
    VELT_TRY(SignalFence());
    // Done before opening the next list, so that completed entries are reused before the pool
    // grows or the queue has to wait.
    VELT_TRY(ResetCompletedCommandAllocators());
    return OpenCommandList();
}

MaybeError Queue::SignalFence() {
    AdvanceSubmittedSerial();
    const ExecutionSerial serial = GetLastSubmittedSerial();
    SerialTraceScope trace(GetDevice()->GetPlatform(), platform::TraceCategory::General,
                           "D3D12Device::SignalFence", serial);
    // The signal is queued behind the lists executed before it, so the fence reaches this value
    // only after the GPU has finished them.
    return d3d::CheckHRESULTImpl(mCommandQueue.Get()->Signal(mFence.Get(), uint64_t(serial)),
                                 "D3D12 command queue signal fence");
}

ResultOrError<ExecutionSerial> Queue::CheckAndUpdateCompletedSerials() {
    const uint64_t value = mFence->GetCompletedValue();
    if (value == UINT64_MAX) {
        // A removed device reads every fence as UINT64_MAX.
        const HRESULT reason = GetD3D12Device()->GetDeviceRemovedReason();
        VELT_TRY(d3d::CheckHRESULTImpl(reason, "ID3D12Device::GetDeviceRemovedReason"));
        // Reached when the removed reason is itself a success code; UINT64_MAX must not pass as a
        // completed serial.
        return VELT_DEVICE_LOST_ERROR("Device lost");
    }
    const ExecutionSerial completed = ExecutionSerial(value);
    // With 5 already known, a fence at 5 gives 0, while a fence at 7 goes on to recycle and
    // returns 7.
    if (completed <= GetCompletedSerial()) {
        return ExecutionSerial(0);
    }
    VELT_TRY(RecycleCompletedSystemEvents(completed));
    // Application memory waits for nothing else: it goes back as soon as the
    // serial is seen completed, also when no tick follows.
    static_cast<Device*>(GetDevice())->ReleaseCompletedHostMemory(completed);
    return completed;
}

MaybeError Queue::WaitForSerial(ExecutionSerial serial) {
    if (GetCompletedSerial() >= serial) {
        return {};
    }
    bool completed = false;
    VELT_TRY_ASSIGN(completed, WaitForQueueSerial(serial, UINT64_MAX));
    // There is no time-out to run into, so a wait that ends without completion is reported as an
    // error.
    if (!completed) {
        return VELT_INTERNAL_ERROR("Waiting for serial %u without a time-out ended before it.",
                                   uint64_t(serial));
    }
    // Callers such as OpenCommandList go on to use the completed serial, so it has to be current
    // on return.
    return RefreshCompletedSerial();
}

MaybeError Queue::WaitForIdleBeforeDestruction() {
    mContext.Reset();
    // Nothing is executed with this serial, but it follows all earlier work on the queue, so
    // waiting for it alone waits for everything submitted.
    VELT_TRY(SignalFence());
    VELT_TRY(WaitForSerial(GetLastSubmittedSerial()));
    return ResetCompletedCommandAllocators();
}

void Queue::MarkPendingCommandsForFlush() {
    // Work recorded as Passive also goes out with the next SubmitPendingCommands from here on.
    mContext.SetHasWork();
}

bool Queue::HasPendingCommands() const {
    return mContext.HasWork();
}

HRESULT Queue::ArmEventForSerial(ExecutionSerial serial, HANDLE event) {
    // If the fence has already reached the serial, the event is set at once, so arming late does
    // not lose the wake-up.
    return mFence->SetEventOnCompletion(uint64_t(serial), event);
}

void Queue::DestroyImpl() {
    // mFence is not released here but in the destructor, so its value can still be read after
    // this.
    mContext.Reset();
    mCommandQueue.Reset();
    // The fence refers to the device, which holds this queue.
    mSharedFence = nullptr;
}

void Queue::SetLabelImpl() {
    AttachDebugName(static_cast<Device*>(GetDevice()), mCommandQueue.Get(), "Velt_Queue",
                    GetLabel());
}

}  // namespace velt::native::d3d12
