// The Direct3D 12 device's only queue: the direct command queue, the fence
// whose value is the queue serial, the pending command list and a pool of at
// most 32 command allocators reused once the GPU has passed them.
#ifndef VELT_NATIVE_D3D12_QUEUED3D12_H_
#define VELT_NATIVE_D3D12_QUEUED3D12_H_

#include <windows.h>

#include <array>
#include <bitset>
#include <cstdint>

#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d/QueueD3D.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/SerialOrderedList.h"
#include "velt/native/d3d12/SharedFenceD3D12.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

// How recorded work reaches the GPU: Normal work is submitted at the next
// tick or flush; Passive work only rides along with the next submission made
// for another reason.
enum class SubmitMode : uint32_t {
    Normal = 0,
    Passive = 1,
};

inline constexpr uint32_t kMaxCommandAllocators = 32;

class Queue final : public d3d::Queue {
  public:
    static ResultOrError<Ref<Queue>> Create(Device* device, const WGPUQueueDescriptor* descriptor);

    // The context with its open command list. Normal marks it as having
    // work; Passive leaves the flag as it is.
    CommandRecordingContext* AcquirePendingContext(SubmitMode mode);

    ID3D12CommandQueue* GetCommandQueue() const { return mCommandQueue.Get(); }
    // Null when the command queue has no sharing contract.
    ID3D12SharingContract* GetSharingContract() const { return mSharingContract.Get(); }
    ID3D12Fence* GetFence() const { return mFence.Get(); }

    // Advances the submitted serial and has the command queue signal the
    // fence with it ("D3D12 command queue signal fence").
    MaybeError SignalFence();
    // Blocks until `serial` completed, then refreshes the completed serial.
    MaybeError WaitForSerial(ExecutionSerial serial);

    void MarkPendingCommandsForFlush() override;
    // Drops unsubmitted work, signals one more serial and waits for it.
    MaybeError WaitForIdleBeforeDestruction() override;
    // 0 when the fence tells nothing new; the fence reading UINT64_MAX (the
    // device was removed) is the removed reason's error, or "Device lost".
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override;
    bool HasPendingCommands() const override;
    // Executes the open list when it has work, signals its serial, recycles
    // completed allocators and opens the next list.
    MaybeError SubmitPendingCommands() override;

    // The fence made shared at creation ("Internal shared DXGI fence"). A
    // runtime that could not export it then (vkd3d answers E_NOTIMPL) is
    // asked again here, and its failure returned; a fence made here is not
    // kept.
    ResultOrError<Ref<SharedFenceBase>> GetOrCreateSharedFence() override;

    uint32_t GetAllocatorCountForTesting() const { return mAllocatorCount; }
    // Puts `fence` in the place of the queue's fence; returns the one it held.
    ComPtr<ID3D12Fence> ReplaceFenceForTesting(ComPtr<ID3D12Fence> fence) {
        mFence.Swap(fence);
        return fence;
    }
    bool HasFenceSharedHandleForTesting() const { return mSharedFence != nullptr; }

  private:
    Queue(Device* device, const WGPUQueueDescriptor* descriptor);
    ~Queue() override;

    MaybeError Initialize();
    MaybeError OpenCommandList();
    MaybeError ResetCompletedCommandAllocators();

    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override;
    HRESULT ArmEventForSerial(ExecutionSerial serial, HANDLE event) override;
    void DestroyImpl() override;
    void SetLabelImpl() override;

    ID3D12Device* GetD3D12Device() const;

    ComPtr<ID3D12Fence> mFence;
    Ref<SharedFence> mSharedFence;
    CommandRecordingContext mContext;
    ComPtr<ID3D12CommandQueue> mCommandQueue;
    ComPtr<ID3D12SharingContract> mSharingContract;
    uint32_t mAllocatorCount = 0;
    struct PoolEntry {
        ComPtr<ID3D12CommandAllocator> allocator;
        ComPtr<ID3D12GraphicsCommandList> commandList;
    };
    std::array<PoolEntry, kMaxCommandAllocators> mAllocatorPool;
    std::bitset<kMaxCommandAllocators> mFreeAllocators;
    uint32_t mCurrentAllocator = kMaxCommandAllocators;
    SerialOrderedList<uint32_t> mInFlightAllocators;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_QUEUED3D12_H_
