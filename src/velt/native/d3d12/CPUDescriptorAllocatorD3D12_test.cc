// CPU descriptor blocks on vkd3d: blocks per heap, the order blocks are
// handed out in, a second heap when the first is full, a released block
// making a full heap available again, and per-submission blocks given back
// only once their serial completes.
#include "velt/native/d3d12/CPUDescriptorAllocatorD3D12.h"

#include <set>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

class CpuDescriptorAllocatorTest : public D3D12Fixture {
  protected:
    void SetUp() override { SetUpDevice(); }

    CpuDescriptorRange Allocate(CpuDescriptorAllocator* allocator) {
        ResultOrError<CpuDescriptorRange> result = allocator->AllocateDescriptors();
        EXPECT_FALSE(result.IsError());
        if (result.IsError()) {
            return {};
        }
        return result.AcquireSuccess();
    }

    uint64_t HeapStart(CpuDescriptorAllocator* allocator, uint32_t heapIndex) {
        return CpuHeapStart(allocator->GetHeap(heapIndex)).ptr;
    }
};

TEST_F(CpuDescriptorAllocatorTest, BlocksComeFromTheHighestDownAndFillASecondHeap) {
    CpuDescriptorAllocator allocator(GetDevice(), 256, 1024,
                                     D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    const uint32_t increment = allocator.GetSizeIncrement();
    EXPECT_EQ(increment, GetDevice()->GetD3D12Device()->GetDescriptorHandleIncrementSize(
                             D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV));
    ASSERT_GT(increment, 0u);
    const uint64_t blockBytes = 256ull * increment;
    EXPECT_EQ(allocator.GetHeapCount(), 0u);

    std::vector<CpuDescriptorRange> ranges;
    for (int i = 0; i < 4; ++i) {
        ranges.push_back(Allocate(&allocator));
    }
    ASSERT_EQ(allocator.GetHeapCount(), 1u);
    const uint64_t start0 = HeapStart(&allocator, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ranges[i].GetHeapIndex(), 0u);
        EXPECT_EQ(ranges[i].GetBaseHandle().ptr, start0 + (3 - i) * blockBytes) << i;
        EXPECT_EQ(ranges[i].OffsetFrom(increment, 5).ptr,
                  ranges[i].GetBaseHandle().ptr + 5ull * increment);
    }

    // The fifth needs a second heap, again from its highest block.
    CpuDescriptorRange fifth = Allocate(&allocator);
    ASSERT_EQ(allocator.GetHeapCount(), 2u);
    EXPECT_EQ(fifth.GetHeapIndex(), 1u);
    EXPECT_EQ(fifth.GetBaseHandle().ptr, HeapStart(&allocator, 1) + 3 * blockBytes);

    // A block of the full first heap given back makes that heap the next
    // one used, and the same block comes back.
    const uint64_t released = ranges[1].GetBaseHandle().ptr;
    allocator.ReleaseDescriptors(&ranges[1]);
    EXPECT_FALSE(ranges[1].IsValid());
    allocator.ReleaseDescriptors(&ranges[1]);  // ignored: already invalid
    CpuDescriptorRange again = Allocate(&allocator);
    EXPECT_EQ(again.GetHeapIndex(), 0u);
    EXPECT_EQ(again.GetBaseHandle().ptr, released);
    // The first heap is full again: the second heap serves next.
    CpuDescriptorRange next = Allocate(&allocator);
    EXPECT_EQ(next.GetHeapIndex(), 1u);
    EXPECT_EQ(next.GetBaseHandle().ptr, HeapStart(&allocator, 1) + 2 * blockBytes);
    EXPECT_EQ(allocator.GetHeapCount(), 2u);
}

// The heap size is rounded up to whole blocks; every block of every size
// class is distinct and can hold a real descriptor.
TEST_F(CpuDescriptorAllocatorTest, HeapSizeRoundsUpToWholeBlocks) {
    struct Case {
        uint32_t perBlock;
        uint32_t heapSize;
        uint32_t roundedSize;
        D3D12_DESCRIPTOR_HEAP_TYPE type;
    };
    const Case cases[] = {
        {1, 64, 64, D3D12_DESCRIPTOR_HEAP_TYPE_RTV},
        {1, 64, 64, D3D12_DESCRIPTOR_HEAP_TYPE_DSV},
        {64, 1024, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER},
        {3, 10, 12, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV},
    };
    for (const Case& c : cases) {
        CpuDescriptorAllocator allocator(GetDevice(), c.perBlock, c.heapSize, c.type);
        EXPECT_EQ(allocator.GetHeapSize(), c.roundedSize);
        std::set<uint64_t> handles;
        const uint32_t blocks = c.roundedSize / c.perBlock;
        for (uint32_t i = 0; i < blocks; ++i) {
            CpuDescriptorRange range = Allocate(&allocator);
            EXPECT_TRUE(handles.insert(range.GetBaseHandle().ptr).second);
            if (c.type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER) {
                D3D12_SAMPLER_DESC sampler = {};
                sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
                sampler.AddressU = sampler.AddressV = sampler.AddressW =
                    D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
                sampler.MaxLOD = 1000.0f;
                GetDevice()->GetD3D12Device()->CreateSampler(
                    &sampler, range.OffsetFrom(allocator.GetSizeIncrement(), c.perBlock - 1));
            }
        }
        EXPECT_EQ(allocator.GetHeapCount(), 1u) << c.perBlock;
        Allocate(&allocator);
        EXPECT_EQ(allocator.GetHeapCount(), 2u) << c.perBlock;
    }
}

TEST_F(CpuDescriptorAllocatorTest, SubmitBlocksReturnWhenTheirSerialCompletes) {
    CpuDescriptorAllocator allocator(GetDevice(), 1, 2, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    Queue* queue = GetQueue();
    ResultOrError<CpuDescriptorRange> first = allocator.AllocateDescriptorsForSubmit();
    ASSERT_FALSE(first.IsError());
    const uint64_t handle = first.AcquireSuccess().GetBaseHandle().ptr;
    const ExecutionSerial pending = queue->GetNextSubmitSerial();

    // Not yet completed: a tick at the completed serial keeps it.
    allocator.Tick(queue->GetCompletedSerial());
    ASSERT_LT(queue->GetCompletedSerial(), pending);
    Allocate(&allocator);
    EXPECT_EQ(allocator.GetHeapCount(), 1u);
    Allocate(&allocator);
    EXPECT_EQ(allocator.GetHeapCount(), 2u);

    WGPUQueue wgpuQueue = Procs().deviceGetQueue(mDevice);
    Procs().queueSubmit(wgpuQueue, 0, nullptr);
    WGPUQueueWorkDoneCallbackInfo info = {};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    Wait(Procs().queueOnSubmittedWorkDone(wgpuQueue, info));
    Procs().queueRelease(wgpuQueue);
    ASSERT_GE(queue->GetCompletedSerial(), pending);

    allocator.Tick(queue->GetCompletedSerial());
    CpuDescriptorRange reused = Allocate(&allocator);
    EXPECT_EQ(reused.GetHeapIndex(), 0u);
    EXPECT_EQ(reused.GetBaseHandle().ptr, handle);
    // A second tick releases nothing twice.
    allocator.Tick(queue->GetCompletedSerial());
    CpuDescriptorRange fromSecondHeap = Allocate(&allocator);
    EXPECT_EQ(fromSecondHeap.GetHeapIndex(), 1u);
}

// The device's allocators: the size class a count goes to, and the
// render-target blocks taken for a submission given back by the device's
// tick once the submission completes.
TEST_F(CpuDescriptorAllocatorTest, DeviceAllocatorsBySizeClassAndTick) {
    Device* device = GetDevice();
    const std::vector<std::pair<uint32_t, uint32_t>> viewCountToBlock = {
        {1, 1}, {2, 2}, {3, 4}, {129, 256}, {256, 256}, {257, 512}, {300, 512}};
    for (const auto& [count, block] : viewCountToBlock) {
        GuardedCpuDescriptorAllocator* guarded = device->GetViewCpuAllocator(count);
        ASSERT_NE(guarded, nullptr) << count;
        guarded->Use([&](CpuDescriptorAllocator* allocator) {
            EXPECT_EQ(allocator->GetHeapSize(), 1024u);
            CpuDescriptorRange a = Allocate(allocator);
            CpuDescriptorRange b = Allocate(allocator);
            EXPECT_EQ(a.GetBaseHandle().ptr - b.GetBaseHandle().ptr,
                      uint64_t(block) * allocator->GetSizeIncrement())
                << count;
            // In reverse order, so the next count of the same class takes
            // the same two blocks in the same order.
            allocator->ReleaseDescriptors(&b);
            allocator->ReleaseDescriptors(&a);
        });
    }
    // Bindings without visibility count toward no per-stage limit, so a
    // group may hold up to its 1000 bindings of one kind.
    EXPECT_NE(device->GetViewCpuAllocator(1000), nullptr);
    EXPECT_EQ(device->GetViewCpuAllocator(1025), nullptr);
    EXPECT_NE(device->GetSamplerCpuAllocator(65), nullptr);
    EXPECT_NE(device->GetSamplerCpuAllocator(1000), nullptr);
    EXPECT_EQ(device->GetSamplerCpuAllocator(1025), nullptr);

    GuardedCpuDescriptorAllocator* rtv = device->GetRtvCpuAllocator();
    uint64_t handle = 0;
    rtv->Use([&](CpuDescriptorAllocator* allocator) {
        EXPECT_EQ(allocator->GetHeapSize(), 64u);
        ResultOrError<CpuDescriptorRange> range = allocator->AllocateDescriptorsForSubmit();
        ASSERT_FALSE(range.IsError());
        handle = range.AcquireSuccess().GetBaseHandle().ptr;
    });
    WGPUQueue wgpuQueue = Procs().deviceGetQueue(mDevice);
    Procs().queueSubmit(wgpuQueue, 0, nullptr);
    WGPUQueueWorkDoneCallbackInfo info = {};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    Wait(Procs().queueOnSubmittedWorkDone(wgpuQueue, info));
    // The device ticks its backend only while work is in flight: one more
    // submission makes this tick run and see the first one completed. The
    // queue may see an empty submission done before the tick looks, so this
    // tries until a tick finds one in flight.
    bool ticked = false;
    for (int attempt = 0; attempt < 200 && !ticked; ++attempt) {
        Procs().queueSubmit(wgpuQueue, 0, nullptr);
        if (GetQueue()->HasWorkInFlight()) {
            ASSERT_FALSE(device->Tick().IsError());
            ticked = true;
        }
    }
    Procs().queueRelease(wgpuQueue);
    if (!ticked) {
        GTEST_SKIP() << "every submission was done before a tick could see it in flight";
    }
    rtv->Use([&](CpuDescriptorAllocator* allocator) {
        EXPECT_EQ(Allocate(allocator).GetBaseHandle().ptr, handle);
    });
}

}  // namespace
}  // namespace velt::native::d3d12
