// Keeps the backend's GPU memory within the budget DXGI grants the process:
// least-recently-used lists of heaps per memory segment, eviction before new
// memory is made, residency again before a command list that needs it.
#ifndef VELT_NATIVE_D3D12_RESIDENCYMANAGERD3D12_H_
#define VELT_NATIVE_D3D12_RESIDENCYMANAGERD3D12_H_

#include <windows.h>

#include <dxgi1_4.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "velt/foundation/LinkedList.h"
#include "velt/native/Error.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/HeapD3D12.h"

namespace velt::native::d3d12 {

class Device;

// The three native calls residency makes. The device's forward to the
// adapter and the ID3D12Device; tests give their own to choose the budget
// and watch what is made resident and evicted.
class ResidencyNativeCalls {
  public:
    virtual ~ResidencyNativeCalls();
    virtual HRESULT QueryVideoMemoryInfo(DXGI_MEMORY_SEGMENT_GROUP group,
                                         DXGI_QUERY_VIDEO_MEMORY_INFO* info) = 0;
    virtual HRESULT MakeResident(UINT count, ID3D12Pageable* const* objects) = 0;
    virtual HRESULT Evict(UINT count, ID3D12Pageable* const* objects) = 0;
};

// The calls on the device's own adapter and ID3D12Device.
std::unique_ptr<ResidencyNativeCalls> CreateDeviceResidencyNativeCalls(Device* device);

// One memory segment: its DXGI group, its resident unlocked objects (least
// recently used at the head) and what DXGI last said of it.
struct MemorySegmentState {
    DXGI_MEMORY_SEGMENT_GROUP group = DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
    LinkedList<Pageable> lruList;
    uint64_t budget = 0;
    uint64_t usage = 0;
};

// Every call is made with the device's residency mutex held, one call at a
// time. With use_d3d12_residency_management off every operation succeeds
// and does nothing (the budgets are still read once).
class ResidencyManager {
  public:
    // `calls` null means the device's own.
    explicit ResidencyManager(Device* device, std::unique_ptr<ResidencyNativeCalls> calls = {});
    ~ResidencyManager();

    // Evicts least recently used objects of `segment` until `size` more
    // bytes fit in its budget, or until the next one is used by the pending
    // command list (the caller then goes on over budget).
    MaybeError EnsureBudgetFor(uint64_t size, MemorySegment segment);
    // A new, resident object joins the tail of its segment's list.
    void TrackResident(Pageable* object);
    // Makes an evicted object resident again and keeps it out of the lists
    // until as many UnlockResident calls.
    MaybeError LockResident(Pageable* object);
    void UnlockResident(Pageable* object);
    // Marks `heaps` used by the command list about to be submitted (at the
    // tail of their lists, with the pending serial) and makes the evicted
    // ones resident, per segment.
    MaybeError MakeHeapsResidentForSubmit(Heap* const* heaps, size_t count);

    bool IsEnabled() const { return mEnabled; }
    const MemorySegmentState& GetSegmentStateForTesting(MemorySegment segment) const;

  private:
    MemorySegmentState& State(MemorySegment segment);
    // A failing query keeps the last budget and usage (logged once) and
    // answers false.
    bool RefreshBudget(MemorySegmentState& state);
    ResultOrError<uint64_t> EvictUntilFits(uint64_t size, MemorySegmentState& state);
    ResultOrError<Pageable*> TakeLeastRecentlyUsed(MemorySegmentState& state);
    MaybeError MakeAllocationsResident(MemorySegmentState& state,
                                       uint64_t size,
                                       uint32_t count,
                                       ID3D12Pageable* const* pageables);

    Device* mDevice;
    std::unique_ptr<ResidencyNativeCalls> mCalls;
    bool mEnabled;
    // Whether a failed budget query was already logged.
    bool mLoggedQueryFailure = false;
    MemorySegmentState mLocal;
    MemorySegmentState mNonLocal;
};

// The residency manager behind its mutex. Callers that also hold the
// resource allocator's mutex take this one second.
class GuardedResidencyManager {
  public:
    template <typename... Args>
    explicit GuardedResidencyManager(Args&&... args) : mManager(std::forward<Args>(args)...) {}

    // Runs `function` (ResidencyManager*) with the mutex held.
    template <typename F>
    auto Use(F&& function) {
        std::lock_guard<std::mutex> lock(mMutex);
        return function(&mManager);
    }

  private:
    std::mutex mMutex;
    ResidencyManager mManager;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_RESIDENCYMANAGERD3D12_H_
