// Direct3D 11 bind groups on DXVK: each lives in a block of its layout's
// slab with its binding data right after it, layouts without bindings still
// hand out blocks, and a group outlives the application's references to its
// layout.
#include "velt/native/d3d11/BindGroupD3D11.h"

#include <string>
#include <vector>

#include "velt/foundation/Math.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Buffer.h"
#include "velt/native/d3d11/BindGroupLayoutD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

class BindGroupD3D11Test : public D3D11Test {
  protected:
    void SetUp() override {
        D3D11Test::SetUp();
        WGPUAdapter adapter = RequestAdapter();
        ASSERT_NE(adapter, nullptr);
        mDevice = RequestDevice(adapter);
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
        D3D11Test::TearDown();
    }

    WGPUBindGroupLayout MakeUniformLayout(uint32_t entryCount) {
        std::vector<WGPUBindGroupLayoutEntry> entries(entryCount);
        for (uint32_t i = 0; i < entryCount; ++i) {
            entries[i].binding = i;
            entries[i].visibility = WGPUShaderStage_Compute;
            entries[i].buffer.type = WGPUBufferBindingType_Uniform;
        }
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        return Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
    }

    WGPUBindGroup MakeGroup(WGPUBindGroupLayout layout, WGPUBuffer buffer, uint32_t entryCount) {
        std::vector<WGPUBindGroupEntry> entries(entryCount);
        for (uint32_t i = 0; i < entryCount; ++i) {
            entries[i].binding = i;
            entries[i].buffer = buffer;
            entries[i].offset = 256 * i;
            entries[i].size = 16;
        }
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        return Procs().deviceCreateBindGroup(mDevice, &descriptor);
    }

    static BindGroupLayout* InternalOf(WGPUBindGroupLayout layout) {
        return static_cast<BindGroupLayout*>(FromAPI(layout)->GetInternalBindGroupLayout());
    }

    WGPUDevice mDevice = nullptr;
};

TEST_F(BindGroupD3D11Test, GroupsLiveInTheirLayoutsSlab) {
    WGPUBindGroupLayout layout = MakeUniformLayout(2);
    BindGroupLayout* internal = InternalOf(layout);
    const size_t objectBytes = Align(sizeof(BindGroup), 8);
    EXPECT_EQ(internal->GetBlockSizeForTesting(), objectBytes + internal->GetBindingDataSize());
    EXPECT_EQ(internal->GetSlabCountsForTesting().available, 0u);

    WGPUBufferDescriptor bufferDescriptor = {};
    bufferDescriptor.usage = WGPUBufferUsage_Uniform;
    bufferDescriptor.size = 512;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &bufferDescriptor);
    WGPUBindGroup first = MakeGroup(layout, buffer, 2);
    WGPUBindGroup second = MakeGroup(layout, buffer, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both in one slab, one block apart.
    EXPECT_EQ(internal->GetSlabCountsForTesting().available, 1u);
    const auto distance =
        reinterpret_cast<uintptr_t>(FromAPI(second)) - reinterpret_cast<uintptr_t>(FromAPI(first));
    EXPECT_EQ(distance % internal->GetBlockStrideForTesting(), 0u) << distance;
    // The binding data the frontend filled sits in the group's block.
    const BufferBinding binding = FromAPI(second)->GetBindingAsBufferBinding(1);
    EXPECT_EQ(binding.buffer, FromAPI(buffer));
    EXPECT_EQ(binding.offset, 256u);
    EXPECT_EQ(binding.size, 16u);

    Procs().bindGroupRelease(first);
    Procs().bindGroupRelease(second);
    // The empty slab stays for the next groups until memory is reduced.
    EXPECT_EQ(internal->GetSlabCountsForTesting().available, 1u);
    internal->ReduceMemoryUsage();
    EXPECT_EQ(internal->GetSlabCountsForTesting(), SlabAllocator::SlabCounts());
    Procs().bufferRelease(buffer);
    Procs().bindGroupLayoutRelease(layout);
}

TEST_F(BindGroupD3D11Test, LayoutWithoutBindingsStillGivesBlocks) {
    WGPUBindGroupLayout layout = MakeUniformLayout(0);
    BindGroupLayout* internal = InternalOf(layout);
    EXPECT_EQ(internal->GetBlockSizeForTesting(), Align(sizeof(BindGroup), 8));
    WGPUBindGroup first = MakeGroup(layout, nullptr, 0);
    WGPUBindGroup second = MakeGroup(layout, nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(FromAPI(first), FromAPI(second));
    EXPECT_EQ(internal->GetSlabCountsForTesting().available, 1u);
    Procs().bindGroupRelease(first);
    Procs().bindGroupRelease(second);
    Procs().bindGroupLayoutRelease(layout);
}

// The group holds the last reference to its layout: releasing it destroys
// the group, returns its block to the layout's slab and only then the
// layout. The device's cache then gives a new layout for the same entries.
TEST_F(BindGroupD3D11Test, DestroyingTheLastGroupKeepsTheLayoutUntilTheBlockReturns) {
    WGPUBindGroupLayout layout = MakeUniformLayout(1);
    WGPUBufferDescriptor bufferDescriptor = {};
    bufferDescriptor.usage = WGPUBufferUsage_Uniform;
    bufferDescriptor.size = 256;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &bufferDescriptor);
    std::vector<WGPUBindGroup> groups;
    for (int i = 0; i < 3; ++i) {
        groups.push_back(MakeGroup(layout, buffer, 1));
    }
    Procs().bindGroupLayoutRelease(layout);
    for (WGPUBindGroup group : groups) {
        Procs().bindGroupRelease(group);
    }
    WGPUBindGroupLayout again = MakeUniformLayout(1);
    EXPECT_EQ(InternalOf(again)->GetSlabCountsForTesting(), SlabAllocator::SlabCounts());
    WGPUBindGroup group = MakeGroup(again, buffer, 1);
    EXPECT_NE(group, nullptr);
    Procs().bindGroupRelease(group);
    Procs().bindGroupLayoutRelease(again);
    Procs().bufferRelease(buffer);
}

}  // namespace
}  // namespace velt::native::d3d11
