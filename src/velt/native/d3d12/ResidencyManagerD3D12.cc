/*
 * Keeps the process inside its video memory budget by evicting least recently used D3D12 heaps and
 * bringing them back before the GPU needs them. Each memory segment has its own usage, budget and
 * LRU list; an unlocked object is in its list while it counts as resident, and a locked one is in
 * no list, so eviction cannot reach it. Submits, locks and budget requests all go through
 * EvictUntilFits, which refreshes the figures and takes objects from the head of the list. When
 * the toggle is off, the public entry points that change residency return at once.
 */
#include "velt/native/d3d12/ResidencyManagerD3D12.h"

#include <vector>

#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"

namespace velt::native::d3d12 {

namespace {

// What one more MakeResident attempt evicts first.
constexpr uint64_t kResidencyRetryEvictionSize = 50000000;

// Forwards residency calls to the real adapter and device. It holds the device as a raw pointer,
// so the device must outlive it.
class DeviceResidencyNativeCalls final : public ResidencyNativeCalls {
  public:
    explicit DeviceResidencyNativeCalls(Device* device) : mDevice(device) {}
    ~DeviceResidencyNativeCalls() override = default;

    HRESULT QueryVideoMemoryInfo(DXGI_MEMORY_SEGMENT_GROUP group,
                                 DXGI_QUERY_VIDEO_MEMORY_INFO* info) override {
        IDXGIAdapter3* adapter =
            static_cast<const PhysicalDevice*>(mDevice->GetPhysicalDevice())->GetDXGIAdapter();
        // A missing adapter is reported as a failed query, which RefreshBudget handles by keeping
        // its previous figures.
        if (adapter == nullptr) {
            return E_FAIL;
        }
        return adapter->QueryVideoMemoryInfo(0, group, info);
    }
    HRESULT MakeResident(UINT count, ID3D12Pageable* const* objects) override {
        return mDevice->GetD3D12Device()->MakeResident(count, objects);
    }
    HRESULT Evict(UINT count, ID3D12Pageable* const* objects) override {
        return mDevice->GetD3D12Device()->Evict(count, objects);
    }

  private:
    Device* mDevice;
};

}  // namespace

ResidencyNativeCalls::~ResidencyNativeCalls() = default;

std::unique_ptr<ResidencyNativeCalls> CreateDeviceResidencyNativeCalls(Device* device) {
    return std::make_unique<DeviceResidencyNativeCalls>(device);
}

// Null calls select the device-backed implementation; a caller can pass its own to replace the
// D3D12 and DXGI calls. Budgets are queried here even when the toggle is off.
ResidencyManager::ResidencyManager(Device* device, std::unique_ptr<ResidencyNativeCalls> calls)
    : mDevice(device),
      mCalls(calls != nullptr ? std::move(calls) : CreateDeviceResidencyNativeCalls(device)),
      mEnabled(device->IsToggleEnabled(Toggle::UseD3d12ResidencyManagement)) {
    mLocal.group = DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
    mNonLocal.group = DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL;
    RefreshBudget(mLocal);
    // A UMA adapter has one memory: DXGI's non-local figures say nothing.
    if (!device->GetDeviceInfo().isUMA) {
        RefreshBudget(mNonLocal);
    }
}

ResidencyManager::~ResidencyManager() = default;

MemorySegmentState& ResidencyManager::State(MemorySegment segment) {
    return segment == MemorySegment::Local ? mLocal : mNonLocal;
}

const MemorySegmentState& ResidencyManager::GetSegmentStateForTesting(MemorySegment segment) const {
    return segment == MemorySegment::Local ? mLocal : mNonLocal;
}

// Returns false and leaves the state untouched when the query fails. The warning is logged once
// per manager, whichever segment fails first.
bool ResidencyManager::RefreshBudget(MemorySegmentState& state) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info = {};
    const HRESULT result = mCalls->QueryVideoMemoryInfo(state.group, &info);
    if (FAILED(result)) {
        // Figures from a failed query would be garbage; the last ones (zero
        // before any success) keep eviction from acting on them.
        if (!mLoggedQueryFailure) {
            mLoggedQueryFailure = true;
            mDevice->EmitLog(wgpu::LoggingType::Warning,
                             "IDXGIAdapter3::QueryVideoMemoryInfo failed; residency keeps the "
                             "last known video memory budget.");
        }
        return false;
    }
    state.usage = info.CurrentUsage;
    // 5% of the budget stays free for other allocations of the process.
    state.budget = static_cast<uint64_t>(static_cast<float>(info.Budget) * 0.95f);
    return true;
}

// Returns the number of bytes evicted. Zero means that the query failed, that the size already
// fits, or that nothing could be taken from the list.
ResultOrError<uint64_t> ResidencyManager::EvictUntilFits(uint64_t size, MemorySegmentState& state) {
    // Without fresh figures nothing says memory is short: evicting on stale
    // ones could empty the GPU's memory for nothing.
    if (!RefreshBudget(state) || size + state.usage < state.budget) {
        return uint64_t(0);
    }
    // With a budget of 950, a usage of 900 and a size of 100, needed is 50; a single object of 64
    // then ends the loop with 64 evicted.
    const uint64_t needed = size + state.usage - state.budget;
    uint64_t evicted = 0;
    std::vector<ID3D12Pageable*> pageables;
    while (evicted < needed) {
        Pageable* object = nullptr;
        VELT_TRY_ASSIGN(object, TakeLeastRecentlyUsed(state));
        if (object == nullptr) {
            // Running out of candidates is not an error: what was collected so far is still
            // evicted, and the caller sees a total below what it needed.
            break;
        }
        evicted += object->GetSize();
        pageables.push_back(object->GetD3D12Pageable());
    }
    if (!pageables.empty()) {
        VELT_TRY(d3d::CheckHRESULTImpl(
            mCalls->Evict(static_cast<UINT>(pageables.size()), pageables.data()),
            "Evicting resident heaps to free memory"));
    }
    return evicted;
}

// Returns null when the list is empty or its head belongs to the pending submit, and an error when
// the wait fails.
ResultOrError<Pageable*> ResidencyManager::TakeLeastRecentlyUsed(MemorySegmentState& state) {
    if (state.lruList.empty()) {
        return static_cast<Pageable*>(nullptr);
    }
    Pageable* head = state.lruList.head()->value();
    Queue* queue = mDevice->GetD3D12Queue();
    // The command list about to be submitted needs it, and everything after
    // it in the list too.
    if (head->GetLastSubmissionSerial() == queue->GetNextSubmitSerial()) {
        return static_cast<Pageable*>(nullptr);
    }
    // The GPU may still be using the object, so its last submission has to finish before it is
    // evicted. Waiting before the removal leaves the object in the list if the wait fails.
    VELT_TRY(queue->WaitForSerial(head->GetLastSubmissionSerial()));
    head->RemoveFromList();
    return head;
}

// Makes room on a best-effort basis: it succeeds even if too little could be evicted, and fails
// only when a wait or the Evict call does.
MaybeError ResidencyManager::EnsureBudgetFor(uint64_t size, MemorySegment segment) {
    if (!mEnabled) {
        return {};
    }
    uint64_t evicted = 0;
    VELT_TRY_ASSIGN(evicted, EvictUntilFits(size, State(segment)));
    (void)evicted;
    return {};
}

// Makes no MakeResident call, so the object must already be resident. It joins the tail, as the
// most recently used.
void ResidencyManager::TrackResident(Pageable* object) {
    if (!mEnabled) {
        return;
    }
    State(object->GetMemorySegment()).lruList.Append(object);
}

MaybeError ResidencyManager::LockResident(Pageable* object) {
    if (!mEnabled) {
        return {};
    }
    // Being in neither the list nor a lock means the object was evicted. A failure here returns
    // before the lock count changes.
    if (!object->IsInLruList() && !object->IsLocked()) {
        ID3D12Pageable* pageables[] = {object->GetD3D12Pageable()};
        VELT_TRY(MakeAllocationsResident(State(object->GetMemorySegment()), object->GetSize(), 1,
                                         pageables));
    }
    // Off the list, the object cannot be chosen for eviction until its last unlock.
    object->RemoveFromList();
    object->IncrementLockCount();
    return {};
}

void ResidencyManager::UnlockResident(Pageable* object) {
    if (!mEnabled) {
        return;
    }
    object->DecrementLockCount();
    // Locks nest: only the unlock that brings the count to zero puts the object back, at the tail.
    if (object->IsLocked() || object->IsInLruList()) {
        return;
    }
    State(object->GetMemorySegment()).lruList.Append(object);
}

// Works in two passes: first every unlocked heap is stamped and moved to the tail, then the
// evicted ones are made resident, in one batch per segment.
MaybeError ResidencyManager::MakeHeapsResidentForSubmit(Heap* const* heaps, size_t count) {
    if (!mEnabled) {
        return {};
    }
    const ExecutionSerial pending = mDevice->GetD3D12Queue()->GetNextSubmitSerial();
    std::vector<ID3D12Pageable*> localPageables;
    std::vector<ID3D12Pageable*> nonLocalPageables;
    uint64_t localSize = 0;
    uint64_t nonLocalSize = 0;
    for (size_t i = 0; i < count; ++i) {
        Heap* heap = heaps[i];
        if (heap->IsLocked()) {
            continue;
        }
        // A heap listed twice is counted once, because its first pass appends it and the second
        // then finds it in the list.
        if (!heap->RemoveFromList()) {
            // Evicted: it must come back before the list runs.
            if (heap->GetMemorySegment() == MemorySegment::Local) {
                localSize += heap->GetSize();
                localPageables.push_back(heap->GetD3D12Pageable());
            } else {
                nonLocalSize += heap->GetSize();
                nonLocalPageables.push_back(heap->GetD3D12Pageable());
            }
        }
        // The pending serial must be set before any eviction below: it is what stops
        // TakeLeastRecentlyUsed from evicting heaps this same submit needs.
        heap->SetLastSubmissionSerial(pending);
        State(heap->GetMemorySegment()).lruList.Append(heap);
    }
    if (localSize > 0) {
        VELT_TRY(MakeAllocationsResident(mLocal, localSize,
                                         static_cast<uint32_t>(localPageables.size()),
                                         localPageables.data()));
    }
    if (nonLocalSize > 0) {
        VELT_TRY(MakeAllocationsResident(mNonLocal, nonLocalSize,
                                         static_cast<uint32_t>(nonLocalPageables.size()),
                                         nonLocalPageables.data()));
    }
    return {};
}

MaybeError ResidencyManager::MakeAllocationsResident(MemorySegmentState& state,
                                                     uint64_t size,
                                                     uint32_t count,
                                                     ID3D12Pageable* const* pageables) {
    uint64_t evicted = 0;
    VELT_TRY_ASSIGN(evicted, EvictUntilFits(size, state));
    // MakeResident fails when the memory is short; each retry frees more.
    while (FAILED(mCalls->MakeResident(count, pageables))) {
        VELT_TRY_ASSIGN(evicted, EvictUntilFits(kResidencyRetryEvictionSize, state));
        // Nothing was freed, so another attempt would meet the same shortage. This also ends the
        // loop when the budget query fails or the budget still has room for the retry size.
        if (evicted == 0) {
            return VELT_OUT_OF_MEMORY_ERROR(
                "MakeResident has failed due to excessive video memory usage.");
        }
    }
    return {};
}

}  // namespace velt::native::d3d12
