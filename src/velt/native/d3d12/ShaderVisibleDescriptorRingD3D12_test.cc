// Shader-visible descriptor rings on vkd3d: handles inside the heap, a
// full ring refusing until its serial completes, reuse only within the
// pending serial and heap, growth to the largest heap (a real
// 1,000,000-descriptor heap) and recycling of retired heaps only after their
// serial, and the small heaps that never grow.
#include "velt/native/d3d12/ShaderVisibleDescriptorRingD3D12.h"

#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

class ShaderVisibleDescriptorRingTest : public D3D12Fixture {
  protected:
    void SetUpWithSmallHeaps(bool small) {
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        const char* enabled[] = {"use_d3d12_small_shader_visible_heap"};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = small ? 1 : 0;
        toggles.enabledToggles = enabled;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    std::unique_ptr<ShaderVisibleDescriptorRing> CreateRing(D3D12_DESCRIPTOR_HEAP_TYPE type) {
        ResultOrError<std::unique_ptr<ShaderVisibleDescriptorRing>> ring =
            ShaderVisibleDescriptorRing::Create(GetDevice(), type);
        EXPECT_FALSE(ring.IsError());
        return ring.IsError() ? nullptr : ring.AcquireSuccess();
    }

    // One empty submission, waited for.
    void SubmitAndWait() {
        WGPUQueue queue = Procs().deviceGetQueue(mDevice);
        Procs().queueSubmit(queue, 0, nullptr);
        WGPUQueueWorkDoneCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
        Wait(Procs().queueOnSubmittedWorkDone(queue, info));
        Procs().queueRelease(queue);
    }

    uint32_t NativeCount(ShaderVisibleDescriptorRing* ring) {
        return DescriptorHeapDesc(ring->GetCurrentHeap()).NumDescriptors;
    }
};

TEST_F(ShaderVisibleDescriptorRingTest, AllocatesUntilFullAndAgainAfterTheSerial) {
    SetUpWithSmallHeaps(false);
    std::unique_ptr<ShaderVisibleDescriptorRing> ring =
        CreateRing(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->GetDescriptorCount(), 256u);
    EXPECT_EQ(NativeCount(ring.get()), 256u);
    EXPECT_EQ(ring->GetHeapSerial(), 1u);
    const D3D12_DESCRIPTOR_HEAP_DESC desc = DescriptorHeapDesc(ring->GetCurrentHeap());
    EXPECT_EQ(desc.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
    EXPECT_EQ(desc.Type, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);

    Queue* queue = GetQueue();
    const uint32_t increment = GetDevice()->GetD3D12Device()->GetDescriptorHandleIncrementSize(
        D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    const ExecutionSerial pending = queue->GetNextSubmitSerial();
    D3D12_CPU_DESCRIPTOR_HANDLE cpu;
    GpuDescriptorRange first;
    ASSERT_TRUE(ring->AllocateDescriptors(6, pending, &cpu, &first));
    EXPECT_EQ(cpu.ptr, CpuHeapStart(ring->GetCurrentHeap()).ptr);
    EXPECT_EQ(first.baseHandle.ptr, GpuHeapStart(ring->GetCurrentHeap()).ptr);
    GpuDescriptorRange second;
    ASSERT_TRUE(ring->AllocateDescriptors(250, pending, &cpu, &second));
    EXPECT_EQ(cpu.ptr, CpuHeapStart(ring->GetCurrentHeap()).ptr + 6 * increment);
    EXPECT_EQ(second.baseHandle.ptr, first.baseHandle.ptr + 6 * increment);
    EXPECT_TRUE(ring->IsStillValid(first));
    // Full: not an error, the caller switches heaps.
    GpuDescriptorRange third;
    EXPECT_FALSE(ring->AllocateDescriptors(1, pending, &cpu, &third));

    // Nothing returns before the serial completes, all of it after.
    ring->Tick(queue->GetCompletedSerial());
    EXPECT_FALSE(ring->AllocateDescriptors(1, pending, &cpu, &third));
    SubmitAndWait();
    EXPECT_FALSE(ring->IsStillValid(first));  // the pending serial moved on
    ring->Tick(queue->GetCompletedSerial());
    EXPECT_TRUE(ring->AllocateDescriptors(256, queue->GetNextSubmitSerial(), &cpu, &third));
    EXPECT_TRUE(ring->IsStillValid(third));
    ASSERT_FALSE(ring->SwitchToNewHeap().IsError());
    EXPECT_FALSE(ring->IsStillValid(third));
}

TEST_F(ShaderVisibleDescriptorRingTest, GrowsToTheLargestHeapThenRecyclesAfterTheSerial) {
    SetUpWithSmallHeaps(false);
    std::unique_ptr<ShaderVisibleDescriptorRing> ring =
        CreateRing(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    ASSERT_NE(ring, nullptr);
    std::vector<uint32_t> counts = {ring->GetDescriptorCount()};
    while (ring->GetDescriptorCount() < 1000000u && counts.size() < 20) {
        ASSERT_FALSE(ring->SwitchToNewHeap().IsError());
        counts.push_back(ring->GetDescriptorCount());
        EXPECT_EQ(NativeCount(ring.get()), counts.back());
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{4096, 8192, 16384, 32768, 65536, 131072, 262144,
                                             524288, 1000000}));
    EXPECT_EQ(ring->GetHeapSerial(), 9u);
    EXPECT_EQ(ring->GetPooledHeapCountForTesting(), 0u);

    // At the largest size, a retired heap waits in the pool: its serial has
    // not completed, so a new heap is made.
    ID3D12DescriptorHeap* firstLargest = ring->GetCurrentHeap();
    ASSERT_FALSE(ring->SwitchToNewHeap().IsError());
    EXPECT_NE(ring->GetCurrentHeap(), firstLargest);
    EXPECT_EQ(ring->GetDescriptorCount(), 1000000u);
    EXPECT_EQ(ring->GetPooledHeapCountForTesting(), 1u);

    // Once it has completed, the next switch takes it back.
    SubmitAndWait();
    ASSERT_FALSE(ring->SwitchToNewHeap().IsError());
    EXPECT_EQ(ring->GetCurrentHeap(), firstLargest);
    EXPECT_EQ(ring->GetPooledHeapCountForTesting(), 1u);
    EXPECT_EQ(ring->GetHeapSerial(), 11u);
}

TEST_F(ShaderVisibleDescriptorRingTest, SmallHeapsNeverGrow) {
    SetUpWithSmallHeaps(true);
    struct Case {
        D3D12_DESCRIPTOR_HEAP_TYPE type;
        uint32_t count;
    };
    for (const Case& c : {Case{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 32},
                          Case{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 16}}) {
        std::unique_ptr<ShaderVisibleDescriptorRing> ring = CreateRing(c.type);
        ASSERT_NE(ring, nullptr);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ring->GetDescriptorCount(), c.count);
            EXPECT_EQ(NativeCount(ring.get()), c.count);
            ASSERT_FALSE(ring->SwitchToNewHeap().IsError());
        }
        // Every switch retired the heap into the pool; none had completed.
        EXPECT_EQ(ring->GetPooledHeapCountForTesting(), 3u);
    }
}

}  // namespace
}  // namespace velt::native::d3d12
