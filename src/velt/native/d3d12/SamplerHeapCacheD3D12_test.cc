// The sampler heap cache: which bind groups share sampler descriptors, when
// an entry goes away, and its copy in the shader-visible sampler heap.
#include "velt/native/d3d12/SamplerHeapCacheD3D12.h"

#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/BindingTestHelpersD3D12.h"

namespace velt::native::d3d12 {
namespace {

class SamplerHeapCacheTest : public D3D12BindingFixture {
  protected:
    void SetUp() override {
        SetUpDevice();
        mLinear = MakeSampler([](WGPUSamplerDescriptor* descriptor) {
            descriptor->magFilter = WGPUFilterMode_Linear;
        });
        mNearest = MakeSampler();
        // Two samplers at 0 and 1.
        mPairLayout = MakeLayout({SamplerEntry(0), SamplerEntry(1)});
        // Another layout: a uniform buffer between two samplers, which are
        // still its first and second sampler.
        mSpreadLayout = MakeLayout(
            {SamplerEntry(0), BufferEntry(1, WGPUBufferBindingType_Uniform), SamplerEntry(2)});
        mUniform = MakeBuffer(256, WGPUBufferUsage_Uniform);
    }

    SamplerHeapCache* Cache() { return GetDevice()->GetSamplerHeapCache(); }

    WGPUSampler mLinear = nullptr;
    WGPUSampler mNearest = nullptr;
    WGPUBindGroupLayout mPairLayout = nullptr;
    WGPUBindGroupLayout mSpreadLayout = nullptr;
    WGPUBuffer mUniform = nullptr;
};

TEST_F(SamplerHeapCacheTest, EqualListsInOrderShareAnEntrySwappedOnesDoNot) {
    BindGroup* pair =
        MakeBindGroup(mPairLayout, {SamplerBinding(0, mLinear), SamplerBinding(1, mNearest)});
    ASSERT_NE(pair, nullptr);
    BindGroup* spread = MakeBindGroup(
        mSpreadLayout, {SamplerBinding(0, mLinear), BufferBinding(1, mUniform, 0, 256),
                        SamplerBinding(2, mNearest)});
    ASSERT_NE(spread, nullptr);
    BindGroup* swapped =
        MakeBindGroup(mPairLayout, {SamplerBinding(0, mNearest), SamplerBinding(1, mLinear)});
    ASSERT_NE(swapped, nullptr);

    SamplerHeapCacheEntry* shared = pair->GetSamplerHeapCacheEntry();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(spread->GetSamplerHeapCacheEntry(), shared);
    EXPECT_NE(swapped->GetSamplerHeapCacheEntry(), shared);
    EXPECT_EQ(Cache()->GetEntryCountForTesting(), 2u);
    EXPECT_EQ(shared->GetSamplers(), (std::vector<Sampler*>{Backend(mLinear), Backend(mNearest)}));
    EXPECT_EQ(swapped->GetSamplerHeapCacheEntry()->GetSamplers(),
              (std::vector<Sampler*>{Backend(mNearest), Backend(mLinear)}));
    EXPECT_NE(shared->GetCpuAllocation().GetBaseHandle().ptr,
              swapped->GetSamplerHeapCacheEntry()->GetCpuAllocation().GetBaseHandle().ptr);

    // One copy in the shader-visible heap serves both groups of the entry.
    GuardedDescriptorRing* ring = GetDevice()->GetSamplerDescriptorRing();
    ASSERT_TRUE(pair->CopySamplersToShaderVisibleHeap(ring));
    const uint64_t start = pair->GetSamplerTableStart().ptr;
    EXPECT_NE(start, 0u);
    ASSERT_TRUE(spread->CopySamplersToShaderVisibleHeap(ring));
    EXPECT_EQ(spread->GetSamplerTableStart().ptr, start);
    ASSERT_TRUE(swapped->CopySamplersToShaderVisibleHeap(ring));
    EXPECT_NE(swapped->GetSamplerTableStart().ptr, start);
}

TEST_F(SamplerHeapCacheTest, LastBindGroupGoneTheNextOneWritesNewDescriptors) {
    BindGroup* first =
        MakeBindGroup(mPairLayout, {SamplerBinding(0, mLinear), SamplerBinding(1, mNearest)});
    ASSERT_NE(first, nullptr);
    BindGroup* second =
        MakeBindGroup(mPairLayout, {SamplerBinding(0, mLinear), SamplerBinding(1, mNearest)});
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->GetSamplerHeapCacheEntry(), second->GetSamplerHeapCacheEntry());

    ReleaseBindGroup(first);
    EXPECT_EQ(Cache()->GetEntryCountForTesting(), 1u);
    ReleaseBindGroup(second);
    EXPECT_EQ(Cache()->GetEntryCountForTesting(), 0u);

    BindGroup* again =
        MakeBindGroup(mPairLayout, {SamplerBinding(0, mLinear), SamplerBinding(1, mNearest)});
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->GetSamplerHeapCacheEntry(), nullptr);
    EXPECT_TRUE(again->GetSamplerHeapCacheEntry()->GetCpuAllocation().IsValid());
    EXPECT_EQ(Cache()->GetEntryCountForTesting(), 1u);
}

TEST_F(SamplerHeapCacheTest, GroupsWithoutSamplersHaveNoEntry) {
    WGPUBindGroupLayout uniformOnly = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
    BindGroup* group = MakeBindGroup(uniformOnly, {BufferBinding(0, mUniform, 0, 256)});
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetSamplerHeapCacheEntry(), nullptr);
    EXPECT_EQ(Cache()->GetEntryCountForTesting(), 0u);
    EXPECT_TRUE(group->CopySamplersToShaderVisibleHeap(GetDevice()->GetSamplerDescriptorRing()));
    EXPECT_EQ(group->GetSamplerTableStart().ptr, 0u);
}

// The application may release the device before its bind groups: the
// groups are destroyed with the device, and the entry goes with the last of
// them afterwards, while the device object still lives.
TEST_F(SamplerHeapCacheTest, BindGroupsOutliveTheDeviceHandle) {
    BindGroup* group =
        MakeBindGroup(mPairLayout, {SamplerBinding(0, mLinear), SamplerBinding(1, mNearest)});
    ASSERT_NE(group, nullptr);
    Procs().deviceRelease(mDevice);
    mDevice = nullptr;
    ReleaseBindGroup(group);
}

// Samplers without visibility count toward no per-stage limit: a group may
// hold far more than the 64 a size class of the first design served.
TEST_F(SamplerHeapCacheTest, HundredSamplersWithoutVisibility) {
    std::vector<WGPUBindGroupLayoutEntry> layoutEntries;
    std::vector<WGPUBindGroupEntry> entries;
    for (uint32_t binding = 0; binding < 100; ++binding) {
        layoutEntries.push_back(SamplerEntry(binding, WGPUShaderStage_None));
        entries.push_back(SamplerBinding(binding, binding % 2 == 0 ? mLinear : mNearest));
    }
    WGPUBindGroupLayout layout = MakeLayout(layoutEntries);
    EXPECT_EQ(Internal(layout)->GetSamplerDescriptorCount(), 100u);
    BindGroup* group = MakeBindGroup(layout, entries);
    ASSERT_NE(group, nullptr);
    SamplerHeapCacheEntry* entry = group->GetSamplerHeapCacheEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetSamplers().size(), 100u);
    EXPECT_TRUE(entry->GetCpuAllocation().IsValid());
    EXPECT_TRUE(group->CopySamplersToShaderVisibleHeap(GetDevice()->GetSamplerDescriptorRing()));
    // Its block goes back to the allocator of 128-descriptor blocks, which
    // hands the same block to the next group of that size.
    const uint64_t handle = entry->GetCpuAllocation().GetBaseHandle().ptr;
    ReleaseBindGroup(group);
    entries[0] = SamplerBinding(0, mNearest);
    BindGroup* next = MakeBindGroup(layout, entries);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetSamplerHeapCacheEntry()->GetCpuAllocation().GetBaseHandle().ptr, handle);
}

}  // namespace
}  // namespace velt::native::d3d12
