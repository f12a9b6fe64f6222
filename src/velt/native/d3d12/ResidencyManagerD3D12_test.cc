// The residency manager on the real device with the budget chosen by the
// test and the MakeResident and Evict calls recorded: budget arithmetic,
// least-recently-used eviction and where it stops, locks, submission lists
// per segment, the retries of a failing MakeResident, a failed budget query,
// the toggle, and heaps of the device's own allocators joining the lists.
#include "velt/native/d3d12/ResidencyManagerD3D12.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/ResourceAllocatorManagerD3D12.h"

namespace velt::native::d3d12 {
namespace {

// What the test residency calls answer and what they were asked.
struct ResidencyLog {
    uint64_t budget = 0;
    uint64_t usage = 0;
    bool failQuery = false;
    // MakeResident fails this many times before it succeeds (-1: always).
    int makeResidentFailures = 0;
    std::vector<DXGI_MEMORY_SEGMENT_GROUP> queried;
    std::vector<std::vector<ID3D12Pageable*>> madeResident;
    std::vector<std::vector<ID3D12Pageable*>> evicted;
};

class RecordingResidencyCalls final : public ResidencyNativeCalls {
  public:
    explicit RecordingResidencyCalls(ResidencyLog* log) : mLog(log) {}
    HRESULT QueryVideoMemoryInfo(DXGI_MEMORY_SEGMENT_GROUP group,
                                 DXGI_QUERY_VIDEO_MEMORY_INFO* info) override {
        mLog->queried.push_back(group);
        if (mLog->failQuery) {
            return DXGI_ERROR_INVALID_CALL;
        }
        info->Budget = mLog->budget;
        info->CurrentUsage = mLog->usage;
        return S_OK;
    }
    HRESULT MakeResident(UINT count, ID3D12Pageable* const* objects) override {
        mLog->madeResident.emplace_back(objects, objects + count);
        if (mLog->makeResidentFailures != 0) {
            if (mLog->makeResidentFailures > 0) {
                --mLog->makeResidentFailures;
            }
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT Evict(UINT count, ID3D12Pageable* const* objects) override {
        mLog->evicted.emplace_back(objects, objects + count);
        return S_OK;
    }

  private:
    ResidencyLog* mLog;
};

class ResidencyManagerTest : public D3D12Fixture {
  protected:
    std::unique_ptr<ResidencyManager> MakeManager() {
        return std::make_unique<ResidencyManager>(GetDevice(),
                                                  std::make_unique<RecordingResidencyCalls>(&mLog));
    }

    // A heap record over a real 64 KiB heap, counted as `size` bytes.
    std::unique_ptr<Heap> MakeHeap(uint64_t size, MemorySegment segment = MemorySegment::Local) {
        D3D12_HEAP_DESC desc = {};
        desc.SizeInBytes = 65536;
        desc.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
        desc.Flags = D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
        ComPtr<ID3D12Heap> heap;
        EXPECT_TRUE(SUCCEEDED(
            GetDevice()->GetD3D12Device()->CreateHeap(&desc, __uuidof(ID3D12Heap), &heap)));
        ComPtr<ID3D12Pageable> pageable;
        EXPECT_TRUE(SUCCEEDED(heap.As(&pageable)));
        return std::make_unique<Heap>(std::move(pageable), segment, size);
    }

    static std::vector<Pageable*> ListOf(const ResidencyManager& manager, MemorySegment segment) {
        std::vector<Pageable*> objects;
        const LinkedList<Pageable>& list = manager.GetSegmentStateForTesting(segment).lruList;
        for (auto* node = list.head(); node != list.end(); node = node->next()) {
            objects.push_back(node->value());
        }
        return objects;
    }

    ResidencyLog mLog;
};

TEST_F(ResidencyManagerTest, BudgetIsNinetyFivePercentInSinglePrecision) {
    SetUpDevice();
    ASSERT_TRUE(GetDevice()->IsToggleEnabled(Toggle::UseD3d12ResidencyManagement));
    // 2^30 + 1 is no float: it becomes 2^30 before the product is taken.
    mLog.budget = (uint64_t(1) << 30) + 1;
    mLog.usage = 12345;
    auto manager = MakeManager();
    const MemorySegmentState& local = manager->GetSegmentStateForTesting(MemorySegment::Local);
    EXPECT_EQ(local.budget, uint64_t(float(uint64_t(1) << 30) * 0.95f));
    EXPECT_EQ(local.budget, 1020054720u);
    EXPECT_EQ(local.usage, 12345u);
    EXPECT_EQ(local.group, DXGI_MEMORY_SEGMENT_GROUP_LOCAL);
    // A UMA adapter has no non-local memory to ask about.
    if (GetDevice()->GetDeviceInfo().isUMA) {
        EXPECT_EQ(mLog.queried,
                  std::vector<DXGI_MEMORY_SEGMENT_GROUP>{DXGI_MEMORY_SEGMENT_GROUP_LOCAL});
    } else {
        EXPECT_EQ(mLog.queried,
                  (std::vector<DXGI_MEMORY_SEGMENT_GROUP>{DXGI_MEMORY_SEGMENT_GROUP_LOCAL,
                                                          DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL}));
    }
}

TEST_F(ResidencyManagerTest, EvictsLeastRecentlyUsedUntilTheSizeFits) {
    SetUpDevice();
    mLog.budget = 1000;
    auto manager = MakeManager();
    auto a = MakeHeap(400);
    auto b = MakeHeap(400);
    auto c = MakeHeap(400);
    manager->TrackResident(a.get());
    manager->TrackResident(b.get());
    manager->TrackResident(c.get());

    // Within the budget (950): nothing is evicted.
    mLog.usage = 500;
    ASSERT_FALSE(manager->EnsureBudgetFor(400, MemorySegment::Local).IsError());
    EXPECT_TRUE(mLog.evicted.empty());

    // 300 + 900 - 950 = 250 bytes over: the head alone (400) is enough.
    mLog.usage = 900;
    ASSERT_FALSE(manager->EnsureBudgetFor(300, MemorySegment::Local).IsError());
    ASSERT_EQ(mLog.evicted.size(), 1u);
    EXPECT_EQ(mLog.evicted[0], std::vector<ID3D12Pageable*>{a->GetD3D12Pageable()});
    EXPECT_EQ(ListOf(*manager, MemorySegment::Local), (std::vector<Pageable*>{b.get(), c.get()}));

    // 450 over: two objects go, oldest first, in one Evict call.
    mLog.usage = 1000;
    ASSERT_FALSE(manager->EnsureBudgetFor(400, MemorySegment::Local).IsError());
    ASSERT_EQ(mLog.evicted.size(), 2u);
    EXPECT_EQ(mLog.evicted[1],
              (std::vector<ID3D12Pageable*>{b->GetD3D12Pageable(), c->GetD3D12Pageable()}));
    EXPECT_TRUE(ListOf(*manager, MemorySegment::Local).empty());

    // The other segment is untouched by Local pressure.
    auto n = MakeHeap(400, MemorySegment::NonLocal);
    manager->TrackResident(n.get());
    ASSERT_FALSE(manager->EnsureBudgetFor(4000, MemorySegment::Local).IsError());
    EXPECT_EQ(mLog.evicted.size(), 2u);
    EXPECT_TRUE(n->IsInLruList());
}

TEST_F(ResidencyManagerTest, EvictionStopsAtAnObjectOfThePendingList) {
    SetUpDevice();
    mLog.budget = 1000;
    auto manager = MakeManager();
    auto a = MakeHeap(400);
    auto b = MakeHeap(400);
    manager->TrackResident(a.get());
    manager->TrackResident(b.get());
    Heap* used[] = {a.get()};
    ASSERT_FALSE(manager->MakeHeapsResidentForSubmit(used, 1).IsError());
    // The use moved a to the tail; nothing was evicted, so nothing is made
    // resident.
    EXPECT_EQ(ListOf(*manager, MemorySegment::Local), (std::vector<Pageable*>{b.get(), a.get()}));
    EXPECT_TRUE(mLog.madeResident.empty());
    EXPECT_EQ(a->GetLastSubmissionSerial(), GetQueue()->GetNextSubmitSerial());

    // Far over budget: b goes, a (used by the pending list) stays, and the
    // caller goes on.
    mLog.usage = 100000;
    ASSERT_FALSE(manager->EnsureBudgetFor(1, MemorySegment::Local).IsError());
    ASSERT_EQ(mLog.evicted.size(), 1u);
    EXPECT_EQ(mLog.evicted[0], std::vector<ID3D12Pageable*>{b->GetD3D12Pageable()});
    EXPECT_EQ(ListOf(*manager, MemorySegment::Local), std::vector<Pageable*>{a.get()});
}

TEST_F(ResidencyManagerTest, LocksCountAndAnEvictedObjectComesBack) {
    SetUpDevice();
    mLog.budget = 1 << 30;
    auto manager = MakeManager();
    auto a = MakeHeap(400);
    auto b = MakeHeap(400);
    manager->TrackResident(a.get());
    manager->TrackResident(b.get());

    ASSERT_FALSE(manager->LockResident(a.get()).IsError());
    ASSERT_FALSE(manager->LockResident(a.get()).IsError());
    EXPECT_EQ(ListOf(*manager, MemorySegment::Local), std::vector<Pageable*>{b.get()});
    manager->UnlockResident(a.get());
    EXPECT_FALSE(a->IsInLruList());
    manager->UnlockResident(a.get());
    EXPECT_EQ(ListOf(*manager, MemorySegment::Local), (std::vector<Pageable*>{b.get(), a.get()}));
    // Resident objects need no MakeResident.
    EXPECT_TRUE(mLog.madeResident.empty());

    // An evicted object (neither listed nor locked) is made resident again.
    auto evicted = MakeHeap(400);
    ASSERT_FALSE(manager->LockResident(evicted.get()).IsError());
    ASSERT_EQ(mLog.madeResident.size(), 1u);
    EXPECT_EQ(mLog.madeResident[0], std::vector<ID3D12Pageable*>{evicted->GetD3D12Pageable()});
    EXPECT_TRUE(evicted->IsLocked());
}

TEST_F(ResidencyManagerTest, SubmissionMakesEvictedHeapsOfBothSegmentsResident) {
    SetUpDevice();
    mLog.budget = 1 << 30;
    auto manager = MakeManager();
    auto local1 = MakeHeap(100);
    auto local2 = MakeHeap(100);
    auto nonLocal = MakeHeap(100, MemorySegment::NonLocal);
    auto listed = MakeHeap(100);
    auto locked = MakeHeap(100);
    manager->TrackResident(listed.get());
    ASSERT_FALSE(manager->LockResident(locked.get()).IsError());
    mLog.madeResident.clear();

    Heap* used[] = {local1.get(), listed.get(), nonLocal.get(), locked.get(), local2.get()};
    ASSERT_FALSE(manager->MakeHeapsResidentForSubmit(used, 5).IsError());
    ASSERT_EQ(mLog.madeResident.size(), 2u);
    EXPECT_EQ(mLog.madeResident[0], (std::vector<ID3D12Pageable*>{local1->GetD3D12Pageable(),
                                                                  local2->GetD3D12Pageable()}));
    EXPECT_EQ(mLog.madeResident[1], std::vector<ID3D12Pageable*>{nonLocal->GetD3D12Pageable()});
    EXPECT_EQ(ListOf(*manager, MemorySegment::Local),
              (std::vector<Pageable*>{local1.get(), listed.get(), local2.get()}));
    EXPECT_EQ(ListOf(*manager, MemorySegment::NonLocal), std::vector<Pageable*>{nonLocal.get()});
    // A locked heap is left as it is.
    EXPECT_TRUE(locked->IsLocked());
    EXPECT_FALSE(locked->IsInLruList());
}

TEST_F(ResidencyManagerTest, FailingMakeResidentEvictsAndRetriesThenGivesUp) {
    SetUpDevice();
    mLog.budget = 100000000;
    mLog.usage = 60000000;
    auto manager = MakeManager();
    auto x = MakeHeap(30000000);
    auto y = MakeHeap(30000000);
    manager->TrackResident(x.get());
    manager->TrackResident(y.get());

    // One failure: 50,000,000 + 60,000,000 - 95,000,000 bytes must go, and
    // x alone frees them; the second MakeResident succeeds.
    auto first = MakeHeap(10);
    mLog.makeResidentFailures = 1;
    ASSERT_FALSE(manager->LockResident(first.get()).IsError());
    EXPECT_EQ(mLog.madeResident.size(), 2u);
    ASSERT_EQ(mLog.evicted.size(), 1u);
    EXPECT_EQ(mLog.evicted[0], std::vector<ID3D12Pageable*>{x->GetD3D12Pageable()});

    // Always failing: y goes, then nothing is left to evict.
    auto second = MakeHeap(10);
    mLog.makeResidentFailures = -1;
    mLog.madeResident.clear();
    MaybeError result = manager->LockResident(second.get());
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), "MakeResident has failed due to excessive video memory usage.");
    EXPECT_EQ(mLog.madeResident.size(), 2u);
    ASSERT_EQ(mLog.evicted.size(), 2u);
    EXPECT_EQ(mLog.evicted[1], std::vector<ID3D12Pageable*>{y->GetD3D12Pageable()});
    EXPECT_FALSE(second->IsLocked());
}

TEST_F(ResidencyManagerTest, FailedBudgetQueryKeepsTheLastFiguresAndEvictsNothing) {
    SetUpDevice();
    mLog.budget = 1000;
    mLog.usage = 100;
    auto manager = MakeManager();
    auto a = MakeHeap(400);
    manager->TrackResident(a.get());

    // DXGI now says memory is short, but the answer is a failure: its
    // figures are not taken and nothing is evicted on them.
    mLog.failQuery = true;
    mLog.usage = 100000;
    ASSERT_FALSE(manager->EnsureBudgetFor(5000, MemorySegment::Local).IsError());
    EXPECT_TRUE(mLog.evicted.empty());
    const MemorySegmentState& local = manager->GetSegmentStateForTesting(MemorySegment::Local);
    EXPECT_EQ(local.budget, 950u);
    EXPECT_EQ(local.usage, 100u);
    EXPECT_TRUE(a->IsInLruList());

    // A later good answer is used again.
    mLog.failQuery = false;
    ASSERT_FALSE(manager->EnsureBudgetFor(5000, MemorySegment::Local).IsError());
    EXPECT_EQ(mLog.evicted.size(), 1u);
}

TEST_F(ResidencyManagerTest, ToggleOffListsLocksAndEvictsNothing) {
    SetUpDeviceWithToggles({}, {"use_d3d12_residency_management"});
    mLog.budget = 1000;
    mLog.usage = 100000;
    auto manager = MakeManager();
    EXPECT_FALSE(manager->IsEnabled());
    // The budgets are still read.
    EXPECT_FALSE(mLog.queried.empty());
    auto a = MakeHeap(400);
    manager->TrackResident(a.get());
    EXPECT_FALSE(a->IsInLruList());
    ASSERT_FALSE(manager->LockResident(a.get()).IsError());
    EXPECT_FALSE(a->IsLocked());
    Heap* used[] = {a.get()};
    ASSERT_FALSE(manager->MakeHeapsResidentForSubmit(used, 1).IsError());
    EXPECT_FALSE(a->IsInLruList());
    ASSERT_FALSE(manager->EnsureBudgetFor(1 << 20, MemorySegment::Local).IsError());
    EXPECT_TRUE(mLog.evicted.empty());
    EXPECT_TRUE(mLog.madeResident.empty());
}

// The device's own heaps join its residency lists: a resource heap while no
// resource in it is locked, the current shader-visible heaps locked.
TEST_F(ResidencyManagerTest, DeviceHeapsAreTracked) {
    SetUpDevice();
    auto allocation =
        GetDevice()->AllocateMemory(HeapCategory::DefaultBuffers, BufferResourceDesc(65536),
                                    D3D12_RESOURCE_STATE_COMMON, 0, false);
    ASSERT_FALSE(allocation.IsError());
    ResourceHeapAllocation placed = allocation.AcquireSuccess();
    ASSERT_EQ(placed.GetInfo().kind, AllocationKind::Suballocated);
    Heap* heap = static_cast<Heap*>(placed.GetResourceHeap());
    EXPECT_TRUE(heap->IsInLruList());
    EXPECT_FALSE(heap->IsLocked());

    // The context lists the heap once per list and makes it resident with
    // the list's serial.
    CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
    const ExecutionSerial pending = GetQueue()->GetNextSubmitSerial();
    context->RecordHeapUse(heap, pending);
    context->RecordHeapUse(heap, pending);
    // (The zero buffer's upload may already be listed with its heaps.)
    const std::vector<Heap*>& listed = context->GetHeapsPendingUsageForTesting();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), heap), 1);
    ASSERT_FALSE(GetQueue()->SubmitPendingCommands().IsError());
    EXPECT_EQ(heap->GetLastSubmissionSerial(), pending);
    EXPECT_TRUE(heap->IsInLruList());
    GetDevice()->DeallocateMemory(placed);
}

}  // namespace
}  // namespace velt::native::d3d12
