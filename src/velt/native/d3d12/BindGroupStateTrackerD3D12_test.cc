// Direct3D 12 bind group state trackers: the root signature, tables, root
// descriptors and buffer-length constants they record, what they leave out
// when nothing changed, and shader-visible heap switches seen by both
// trackers of a command buffer.
#include "velt/native/d3d12/BindGroupStateTrackerD3D12.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/BindGroupD3D12.h"
#include "velt/native/d3d12/BindingTestHelpersD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/testing/RecordingCommandListD3D12.h"

namespace velt::native::d3d12 {
namespace {

// Checks what the trackers record by comparing the names and values of logged command-list calls.
// SetUpTrackers creates the device, one heap binding and a compute and a graphics tracker on it; a
// test then sets a layout and groups, applies, and reads the log, which it clears between steps.
// The first tests run once per kind to check minimal recording, the next checks a heap switch seen
// by both trackers, and the last checks groups too large for a heap. SetUpTrackers must come
// first, since the helpers use its device.
constexpr WGPUShaderStage kComputeAndFragment = WGPUShaderStage_Compute | WGPUShaderStage_Fragment;

class BindGroupStateTrackerFixture : public D3D12BindingFixture {
  protected:
    void TearDown() override {
        // Trackers go first, because their destructors write to the slots in mHeaps. The pipeline
        // layouts follow, since the trackers hold plain pointers to them.
        mTrackers.clear();
        mHeaps.reset();
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        D3D12BindingFixture::TearDown();
    }

    // A device with the named toggles whose pending command list is logged,
    // its heaps bound as recording does first, and the log then cleared.
    void SetUpTrackers(std::vector<const char*> toggles) {
        mUseStandInDevice = true;
        SetUpDeviceWithToggles(toggles, {});
        // A fatal failure here, called from SetUp, also keeps GoogleTest from running the test
        // body.
        ASSERT_NE(mDevice, nullptr);
        mContext = GetQueue()->AcquirePendingContext(SubmitMode::Passive);
        mLog = StandIn()->GetLog();
        mHeaps = std::make_unique<DescriptorHeapBinding>(GetDevice());
        // The order of the two insertions is what Tracker() relies on: compute at 0, graphics at
        // 1.
        mTrackers.push_back(std::make_unique<BindGroupStateTracker>(GetDevice(), mHeaps.get(),
                                                                    BindPointKind::Compute));
        mTrackers.push_back(std::make_unique<BindGroupStateTracker>(GetDevice(), mHeaps.get(),
                                                                    BindPointKind::Graphics));
        // Bound once here because ApplyBindings binds heaps only when it switches them. Clearing
        // the log afterwards keeps this call out of the tests' expectations.
        mHeaps->BindDescriptorHeaps(mContext->GetCommandList());
        mLog->Clear();
    }

    BindGroupStateTracker* Tracker(BindPointKind kind) {
        return mTrackers[kind == BindPointKind::Compute ? 0 : 1].get();
    }

    // The returned pointer stays usable until TearDown, which releases the handle stored here.
    PipelineLayout* MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& groups) {
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mPipelineLayouts.push_back(layout);
        // A non-fatal check, since the fatal form needs a function that returns void.
        EXPECT_FALSE(FromAPI(layout)->IsError());
        return static_cast<PipelineLayout*>(FromAPI(layout));
    }

    // `count` read-only storage buffers that no stage sees (so no per-stage
    // limit applies), all bound to one 16-byte range.
    WGPUBindGroupLayout ManyViewsLayout(uint32_t count) {
        std::vector<WGPUBindGroupLayoutEntry> entries;
        for (uint32_t i = 0; i < count; ++i) {
            // A buffer that is not dynamic takes a view descriptor even if no stage sees it, so a
            // group of this layout fills exactly `count` places in the view heap.
            entries.push_back(BufferEntry(i, WGPUBufferBindingType_ReadOnlyStorage,
                                          /*dynamic=*/false, WGPUShaderStage_None));
        }
        return MakeLayout(entries);
    }
    // `count` must match the layout's, so that each binding gets its buffer.
    BindGroup* ManyViewsGroup(WGPUBindGroupLayout layout, uint32_t count) {
        // Created on first use and shared by later groups. What matters is how many descriptors a
        // group has, not what they point to.
        if (mStorage == nullptr) {
            mStorage = MakeBuffer(256, WGPUBufferUsage_Storage);
        }
        std::vector<WGPUBindGroupEntry> entries;
        for (uint32_t i = 0; i < count; ++i) {
            entries.push_back(BufferBinding(i, mStorage, 0, 16));
        }
        return MakeBindGroup(layout, entries);
    }

    // Hands the error back, for the test that expects a failure.
    MaybeError Apply(BindPointKind kind) { return Tracker(kind)->ApplyBindings(mContext); }
    void ExpectApplies(BindPointKind kind) {
        MaybeError result = Apply(kind);
        // The message is acquired only if the check fails. The fatal check leaves this helper, not
        // the calling test.
        ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
    }

    // The view-heap address bound by a logged SetDescriptorHeaps.
    static uint64_t BoundViewHeap(const RecordedCall& call) { return call.values.at(1); }

    CommandRecordingContext* mContext = nullptr;
    CommandListLog* mLog = nullptr;
    // Declared before mTrackers, so that default destruction too would end the trackers first.
    std::unique_ptr<DescriptorHeapBinding> mHeaps;
    std::vector<std::unique_ptr<BindGroupStateTracker>> mTrackers;
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
    WGPUBuffer mStorage = nullptr;
};

// Both kinds record the same sequence, through their own command-list calls.
struct KindCase {
    const char* name;
    BindPointKind kind;
    // Start of the command-list method names of this kind, completed by Call().
    const char* prefix;
};

class BindGroupStateTrackerApplyTest : public BindGroupStateTrackerFixture,
                                       public ::testing::WithParamInterface<KindCase> {
  protected:
    void SetUp() override { SetUpTrackers({}); }
    // For compute, "RootSignature" becomes "SetComputeRootSignature".
    std::string Call(const char* what) const { return std::string(GetParam().prefix) + what; }
};

// Applies four times: everything new, nothing new, a new offset, and a new group with the same
// sampler table. Each step expects just the calls its change needs.
TEST_P(BindGroupStateTrackerApplyTest, RecordsOnlyWhatChanged) {
    const BindPointKind kind = GetParam().kind;
    // Group 0 covers three root arguments: the dynamic storage buffer needs a root descriptor and
    // a length constant, the uniform buffer a view table.
    WGPUBindGroupLayout buffers = MakeLayout(
        {BufferEntry(0, WGPUBufferBindingType_Storage, /*dynamic=*/true, kComputeAndFragment),
         BufferEntry(1, WGPUBufferBindingType_Uniform, /*dynamic=*/false, kComputeAndFragment)});
    WGPUBindGroupLayout samplers = MakeLayout({SamplerEntry(0, kComputeAndFragment)});
    PipelineLayout* layout = MakePipelineLayout({buffers, samplers});
    WGPUBuffer storage = MakeBuffer(4096, WGPUBufferUsage_Storage);
    WGPUBuffer uniform = MakeBuffer(256, WGPUBufferUsage_Uniform);
    BindGroup* group0 = MakeBindGroup(
        buffers, {BufferBinding(0, storage, 256, 64), BufferBinding(1, uniform, 0, 16)});
    WGPUSampler sampler = MakeSampler();
    BindGroup* group1 = MakeBindGroup(samplers, {SamplerBinding(0, sampler)});
    // Another group with the same sampler shares its sampler table.
    BindGroup* group1Again = MakeBindGroup(samplers, {SamplerBinding(0, sampler)});
    ASSERT_NE(group1Again, nullptr);
    const uint64_t storageAddress = static_cast<Buffer*>(FromAPI(storage))->GetGpuAddress();

    BindGroupStateTracker* tracker = Tracker(kind);
    tracker->SetPipelineLayout(layout);
    // One offset, for the single dynamic buffer of group 0. The sampler group has none.
    const uint32_t offsets[] = {512};
    tracker->SetGroup(0, group0, 1, offsets);
    tracker->SetGroup(1, group1, 0, nullptr);
    ExpectApplies(kind);

    const uint32_t uavIndex = layout->GetDynamicBufferRootIndex(0, 0);
    ASSERT_NE(uavIndex, kNoRootParameter);
    // The root signature comes first, then the groups by index: group 0 with root descriptor, view
    // table and lengths, then group 1 with its sampler table.
    std::vector<std::string> expected = {Call("RootSignature"), Call("RootUnorderedAccessView"),
                                         Call("RootDescriptorTable"), Call("Root32BitConstants"),
                                         Call("RootDescriptorTable")};
    EXPECT_EQ(mLog->Names(), expected);
    ASSERT_EQ(mLog->calls.size(), 5u);
    // Address = buffer + binding offset + dynamic offset.
    EXPECT_EQ(mLog->calls[1].values, (std::vector<uint64_t>{uavIndex, storageAddress + 256 + 512}));
    EXPECT_EQ(mLog->calls[2].values, (std::vector<uint64_t>{layout->GetViewTableRootIndex(0),
                                                            group0->GetViewTableStart().ptr}));
    // The storage buffer's bound length, at the group's first offset.
    EXPECT_EQ(mLog->calls[3].values,
              (std::vector<uint64_t>{layout->GetBufferLengthsRootIndex(), 1, 0, 64}));
    EXPECT_EQ(mLog->calls[4].values, (std::vector<uint64_t>{layout->GetSamplerTableRootIndex(1),
                                                            group1->GetSamplerTableStart().ptr}));

    // Nothing changed: nothing recorded.
    mLog->Clear();
    ExpectApplies(kind);
    EXPECT_TRUE(mLog->calls.empty());

    // The same group with a new offset: its root descriptor only.
    const uint32_t newOffsets[] = {768};
    // The group object is the same, so its table and its length of 64 still hold. Just the address
    // moves, to 256 + 768 = 1024 bytes into the buffer.
    tracker->SetGroup(0, group0, 1, newOffsets);
    ExpectApplies(kind);
    expected = {Call("RootUnorderedAccessView")};
    EXPECT_EQ(mLog->Names(), expected);
    EXPECT_EQ(mLog->calls.at(0).values,
              (std::vector<uint64_t>{uavIndex, storageAddress + 256 + 768}));

    // The same layout object again (another pipeline): nothing. A new group
    // whose sampler table is the one bound: nothing either.
    mLog->Clear();
    tracker->SetPipelineLayout(layout);
    // The group object differs, so the group is visited as dirty. It has no views, and its sampler
    // handle equals the remembered one, so no call is left to make.
    tracker->SetGroup(1, group1Again, 0, nullptr);
    ExpectApplies(kind);
    EXPECT_TRUE(mLog->calls.empty());
    // Confirms that the empty log comes from a shared table.
    EXPECT_EQ(group1Again->GetSamplerTableStart().ptr, group1->GetSamplerTableStart().ptr);
}

// A group set at an index the current layout lacks is stored without being recorded, and is bound
// once a layout with that index is applied.
TEST_P(BindGroupStateTrackerApplyTest, GroupOutsideTheLayoutWaitsForALayoutWithIt) {
    const BindPointKind kind = GetParam().kind;
    WGPUBindGroupLayout views = ManyViewsLayout(2);
    PipelineLayout* oneGroup = MakePipelineLayout({views});
    PipelineLayout* twoGroups = MakePipelineLayout({views, views});
    BindGroup* first = ManyViewsGroup(views, 2);
    BindGroup* second = ManyViewsGroup(views, 2);

    BindGroupStateTracker* tracker = Tracker(kind);
    tracker->SetPipelineLayout(oneGroup);
    tracker->SetGroup(0, first, 0, nullptr);
    // Index 1 is not part of oneGroup, so the apply below sets one table and not two.
    tracker->SetGroup(1, second, 0, nullptr);
    ExpectApplies(kind);
    std::vector<std::string> expected = {Call("RootSignature"), Call("RootDescriptorTable")};
    EXPECT_EQ(mLog->Names(), expected);

    mLog->Clear();
    tracker->SetPipelineLayout(twoGroups);
    ExpectApplies(kind);
    // Group 0 did not change, but the new root signature dropped its table, so it is set again
    // along with that of group 1.
    expected = {Call("RootSignature"), Call("RootDescriptorTable"), Call("RootDescriptorTable")};
    EXPECT_EQ(mLog->Names(), expected);
    ASSERT_EQ(mLog->calls.size(), 3u);
    EXPECT_EQ(mLog->calls[2].values, (std::vector<uint64_t>{twoGroups->GetViewTableRootIndex(1),
                                                            second->GetViewTableStart().ptr}));
}

// Binding 0 has a dynamic offset but no root parameter. The test checks that skipping it does not
// hand its offset to binding 1.
TEST_P(BindGroupStateTrackerApplyTest, DynamicBufferNoStageSeesSetsNoRootDescriptor) {
    const BindPointKind kind = GetParam().kind;
    WGPUBindGroupLayout buffers = MakeLayout(
        {BufferEntry(0, WGPUBufferBindingType_Uniform, /*dynamic=*/true, WGPUShaderStage_None),
         BufferEntry(1, WGPUBufferBindingType_ReadOnlyStorage, /*dynamic=*/true,
                     kComputeAndFragment)});
    PipelineLayout* layout = MakePipelineLayout({buffers});
    WGPUBuffer buffer = MakeBuffer(4096, WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage);
    BindGroup* group = MakeBindGroup(
        buffers, {BufferBinding(0, buffer, 0, 16), BufferBinding(1, buffer, 256, 32)});
    // Fatal, since the rest of the test depends on this buffer having no root parameter.
    ASSERT_EQ(layout->GetDynamicBufferRootIndex(0, 0), kNoRootParameter);

    BindGroupStateTracker* tracker = Tracker(kind);
    tracker->SetPipelineLayout(layout);
    const uint32_t offsets[] = {256, 1024};
    tracker->SetGroup(0, group, 2, offsets);
    ExpectApplies(kind);
    // Both buffers are dynamic, so there is no view table. The uniform buffer adds neither a root
    // descriptor nor a length.
    const std::vector<std::string> expected = {
        Call("RootSignature"), Call("RootShaderResourceView"), Call("Root32BitConstants")};
    EXPECT_EQ(mLog->Names(), expected);
    ASSERT_EQ(mLog->calls.size(), 3u);
    // Binding 1 gets the second offset: 256 + 1024 = 1280 bytes past the buffer's start.
    EXPECT_EQ(mLog->calls[1].values,
              (std::vector<uint64_t>{
                  layout->GetDynamicBufferRootIndex(0, 1),
                  static_cast<Buffer*>(FromAPI(buffer))->GetGpuAddress() + 256 + 1024}));
    // One length, the 32 bytes bound for the read-only storage buffer.
    EXPECT_EQ(mLog->calls[2].values,
              (std::vector<uint64_t>{layout->GetBufferLengthsRootIndex(), 1, 0, 32}));
}

const KindCase kKindCases[] = {
    {"Compute", BindPointKind::Compute, "SetCompute"},
    {"Graphics", BindPointKind::Graphics, "SetGraphics"},
};
// With the empty prefix, a test's name ends in just the case name, such as "Compute".
INSTANTIATE_TEST_SUITE_P(,
                         BindGroupStateTrackerApplyTest,
                         ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return info.param.name; });

// With use_d3d12_small_shader_visible_heap a heap holds 32 views and 16
// samplers.
class BindGroupStateTrackerHeapTest : public BindGroupStateTrackerFixture {
  protected:
    // The toggle has to be given when the device is made. Small heaps let a few dozen views force
    // a switch.
    void SetUp() override { SetUpTrackers({"use_d3d12_small_shader_visible_heap"}); }
};

// Fills most of the view heap from both trackers, makes the compute tracker overflow it, then
// checks that each tracker binds its groups again.
TEST_F(BindGroupStateTrackerHeapTest, HeapSwitchRebindsBothHeapsAndEveryGroupOfBothTrackers) {
    // The render tracker: one view and one sampler.
    WGPUBindGroupLayout mixed =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_ReadOnlyStorage, /*dynamic=*/false,
                                WGPUShaderStage_Fragment),
                    SamplerEntry(1, WGPUShaderStage_Fragment)});
    PipelineLayout* renderLayout = MakePipelineLayout({mixed});
    WGPUBuffer storage = MakeBuffer(256, WGPUBufferUsage_Storage);
    BindGroup* renderGroup =
        MakeBindGroup(mixed, {BufferBinding(0, storage, 0, 16), SamplerBinding(1, MakeSampler())});
    BindGroupStateTracker* render = Tracker(BindPointKind::Graphics);
    render->SetPipelineLayout(renderLayout);
    render->SetGroup(0, renderGroup, 0, nullptr);
    ExpectApplies(BindPointKind::Graphics);

    // The compute tracker fills the heap to 31 views.
    WGPUBindGroupLayout twenty = ManyViewsLayout(20);
    WGPUBindGroupLayout ten = ManyViewsLayout(10);
    PipelineLayout* computeLayout = MakePipelineLayout({twenty, ten});
    BindGroup* group0 = ManyViewsGroup(twenty, 20);
    BindGroup* group1 = ManyViewsGroup(ten, 10);
    BindGroup* group1Next = ManyViewsGroup(ten, 10);
    BindGroupStateTracker* compute = Tracker(BindPointKind::Compute);
    compute->SetPipelineLayout(computeLayout);
    compute->SetGroup(0, group0, 0, nullptr);
    compute->SetGroup(1, group1, 0, nullptr);
    ExpectApplies(BindPointKind::Compute);
    // Remembered to show later that group 0, which the test does not set again, has moved to a new
    // place.
    const uint64_t group0Before = group0->GetViewTableStart().ptr;
    // Taken as an integer because the log stores heap pointers as numbers.
    const uint64_t heapBefore =
        reinterpret_cast<uintptr_t>(GetDevice()->GetViewDescriptorRing()->Use(
            [](ShaderVisibleDescriptorRing* ring) { return ring->GetCurrentHeap(); }));

    // Ten more views do not fit: both heaps are bound again (the view heap a
    // new one) and both groups are copied into it before their tables.
    mLog->Clear();
    // Just index 1 changes, and its 10 views would bring the heap to 41 of 32. Group 0 is expected
    // in the log too, since its table was in the old heap.
    compute->SetGroup(1, group1Next, 0, nullptr);
    ExpectApplies(BindPointKind::Compute);
    std::vector<std::string> expected = {"SetDescriptorHeaps", "SetComputeRootDescriptorTable",
                                         "SetComputeRootDescriptorTable"};
    ASSERT_EQ(mLog->Names(), expected);
    // Two heaps are passed although the sampler heap is the same, as the call replaces both.
    EXPECT_EQ(mLog->calls[0].values.at(0), 2u);
    EXPECT_NE(BoundViewHeap(mLog->calls[0]), heapBefore);
    EXPECT_NE(group0->GetViewTableStart().ptr, group0Before);
    EXPECT_EQ(mLog->calls[1].values, (std::vector<uint64_t>{computeLayout->GetViewTableRootIndex(0),
                                                            group0->GetViewTableStart().ptr}));
    EXPECT_EQ(mLog->calls[2].values, (std::vector<uint64_t>{computeLayout->GetViewTableRootIndex(1),
                                                            group1Next->GetViewTableStart().ptr}));

    // The render tracker's tables point into the old heap: its group is
    // copied again and both its tables set again, the sampler table too
    // although its sampler heap did not change.
    mLog->Clear();
    // Read before the apply. The check at the end thus shows that the same sampler address is set
    // again.
    const uint64_t samplerTable = renderGroup->GetSamplerTableStart().ptr;
    // Nothing was set on the render tracker since its last apply, so the compute tracker's switch
    // alone made its group dirty. Its view fits beside the 30 in the new heap, so no further
    // SetDescriptorHeaps appears.
    ExpectApplies(BindPointKind::Graphics);
    expected = {"SetGraphicsRootDescriptorTable", "SetGraphicsRootDescriptorTable"};
    ASSERT_EQ(mLog->Names(), expected);
    EXPECT_EQ(mLog->calls[0].values, (std::vector<uint64_t>{renderLayout->GetViewTableRootIndex(0),
                                                            renderGroup->GetViewTableStart().ptr}));
    // The sampler table is recorded although its address is unchanged, because binding the heaps
    // made the tracker forget it.
    EXPECT_EQ(mLog->calls[1].values,
              (std::vector<uint64_t>{renderLayout->GetSamplerTableRootIndex(0), samplerTable}));
}

// Groups whose descriptors a fresh heap cannot hold fail instead of binding
// tables over descriptors of other groups.
struct TooLargeCase {
    const char* name;
    // The number of views in each group, by group index.
    std::vector<uint32_t> groupSizes;
};

class BindGroupStateTrackerTooLargeTest : public BindGroupStateTrackerFixture,
                                          public ::testing::WithParamInterface<TooLargeCase> {
  protected:
    void SetUp() override { SetUpTrackers({"use_d3d12_small_shader_visible_heap"}); }
};

// The first copy fails, the heap is switched, and the second copy fails in the empty heap as well.
// That second failure becomes the error.
TEST_P(BindGroupStateTrackerTooLargeTest, FailsWithoutBindingTables) {
    std::vector<WGPUBindGroupLayout> layouts;
    std::vector<BindGroup*> groups;
    // Each size gets its own layout, at the group index that matches its position in the list.
    for (uint32_t size : GetParam().groupSizes) {
        layouts.push_back(ManyViewsLayout(size));
        groups.push_back(ManyViewsGroup(layouts.back(), size));
    }
    BindGroupStateTracker* tracker = Tracker(BindPointKind::Compute);
    tracker->SetPipelineLayout(MakePipelineLayout(layouts));
    for (uint32_t i = 0; i < groups.size(); ++i) {
        tracker->SetGroup(i, groups[i], 0, nullptr);
    }
    MaybeError result = Apply(BindPointKind::Compute);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    // Both cases add up to 40 views and no samplers. The message compares them with the sizes of a
    // small heap.
    EXPECT_EQ(error->GetMessage(),
              "The bind groups of the pipeline layout need 40 CBV/SRV/UAV descriptors and up to 0 "
              "sampler descriptors, more than a fresh shader-visible heap holds (32 and 16).");
    // The root signature and the new heaps are recorded before the error is known, so the log need
    // not be empty. What must be missing is a descriptor table.
    for (const RecordedCall& call : mLog->calls) {
        EXPECT_NE(call.name, "SetComputeRootDescriptorTable");
    }
}

// The first case exceeds a 32-view heap by itself. In the second each group fits alone, but after
// the first 20 views just 12 places are left for the other 20.
const TooLargeCase kTooLargeCases[] = {
    {"OneGroupOfForty", {40}},
    {"TwoGroupsOfTwenty", {20, 20}},
};
INSTANTIATE_TEST_SUITE_P(,
                         BindGroupStateTrackerTooLargeTest,
                         ::testing::ValuesIn(kTooLargeCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velt::native::d3d12
