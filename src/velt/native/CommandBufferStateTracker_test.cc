// The draw state tracker, driven directly: a stand-in object plays the
// pipeline, with a real pipeline layout and real bind groups made through
// the C interface on the null backend.
#include "velt/native/CommandBufferStateTracker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/RenderPassTestHelpers.h"

namespace velt::native {
namespace {

// What the tracker prints for the pipeline.
class FakePipeline final : public ApiObjectBase {
  public:
    // The label "pipe" is what the expected messages quote; WGPU_STRLEN marks it as
    // null-terminated, so no length is counted here.
    explicit FakePipeline(DeviceBase* device)
        : ApiObjectBase(device, StringView{"pipe", WGPU_STRLEN}) {}
    // Messages print this type next to the label, which is why even the dispatch tests below
    // expect [RenderPipeline "pipe"].
    ObjectType GetType() const override { return ObjectType::RenderPipeline; }

  private:
    // Private, so a test can neither put one on the stack nor delete it directly; it has to be
    // held through a Ref.
    ~FakePipeline() override = default;
    void DestroyImpl() override {}
};

// Success becomes the empty string, so one EXPECT_EQ covers both outcomes: "" means the check
// passed, anything else is the full message. The result is taken by value because AcquireError
// moves the error out of it.
std::string ErrorOf(MaybeError result) {
    return result.IsError() ? result.AcquireError()->GetMessage() : std::string();
}

class StateTrackerTest : public RenderPassTest {
  protected:
    void SetUp() override {
        RenderPassTest::SetUp();
        mPipeline = AcquireRef(new FakePipeline(Device()));
    }
    void TearDown() override {
        // Dropped before the base tears down, because the object was created on that device.
        mPipeline = nullptr;
        RenderPassTest::TearDown();
    }

    Ref<FakePipeline> mPipeline;
};

// Starts with nothing set and supplies one piece of state at a time, so that each message shows
// which check comes next: pipeline, index buffer, vertex buffers from the highest slot down, then
// bind groups.
TEST_F(StateTrackerTest, MissingStateIsReportedInOrder) {
    WGPUBindGroupLayout layout = MakeBufferLayout({WGPUBufferBindingType_Uniform});
    const PipelineLayoutBase* pipelineLayout = FromAPI(MakePipelineLayout({layout}));
    BufferBase* uniforms = MakeBuffer(WGPUBufferUsage_Uniform, 256);
    BufferBase* indices = MakeBuffer(WGPUBufferUsage_Index, 64);
    BindGroupBase* group = FromAPI(MakeBufferGroup(layout, {{uniforms, 0, 256}}));
    RenderPipelineVertexState vertexState;
    // Bits 1 and 3: the pipeline reads slots 1 and 3, and slots 0 and 2 may stay empty.
    vertexState.vertexBuffersUsed = VertexBufferMask(0b1010);
    vertexState.vertexBuffersUsedAsVertexBuffer = vertexState.vertexBuffersUsed;
    // The vector of each group is empty, so no minimum size is asked of the uniform binding and
    // only its presence matters here.
    const PipelineRequiredBufferSizes sizes;

    CommandBufferStateTracker tracker;
    // Everything is missing; the pipeline comes first.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()), "No pipeline set.");
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()), "No pipeline set.");

    tracker.SetPipeline(mPipeline.Get(), pipelineLayout, &sizes, &vertexState);
    // Both vertex slots and the group are missing too, but the index buffer is reported first.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()), "Index buffer was not set.");
    tracker.SetIndexBuffer(indices, wgpu::IndexFormat::Uint32, 0, 64);
    // The highest missing slot, not the lowest.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()),
              "Vertex buffer slot 3 required by [RenderPipeline \"pipe\"] was not set.");
    tracker.SetVertexBuffer(3, 16);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()),
              "Vertex buffer slot 1 required by [RenderPipeline \"pipe\"] was not set.");
    tracker.SetVertexBuffer(1, 16);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()), "No bind group set at group index 0.");
    tracker.SetBindGroup(0, group, 0, nullptr);
    // The group was the last missing piece. The non-indexed draw needs a subset of the same
    // aspects, so it passes as well.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()), "");
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDraw()), "");

    // Unbinding breaks what it can break; the next pipeline validates again.
    tracker.UnsetVertexBuffer(1);
    // Slot 3 is still set, so only slot 1 is named. The draw that passed just before must not hide
    // the loss.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDraw()),
              "Vertex buffer slot 1 required by [RenderPipeline \"pipe\"] was not set.");
    tracker.SetVertexBuffer(1, 16);
    tracker.UnsetBindGroup(0);
    // Even the same pipeline set again leaves only the pipeline aspect valid, so the groups are
    // looked at anew and the empty index 0 is found.
    tracker.SetPipeline(mPipeline.Get(), pipelineLayout, &sizes, &vertexState);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDraw()), "No bind group set at group index 0.");

    // End forgets the pipeline and the groups.
    tracker.End();
    // The group is gone as well, but the missing pipeline is reported ahead of it.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDraw()), "No pipeline set.");
}

TEST_F(StateTrackerTest, StripTopologyNeedsItsIndexFormat) {
    // A layout without groups, so no bind group has to be set and the null required sizes below
    // are enough.
    const PipelineLayoutBase* pipelineLayout = FromAPI(MakePipelineLayout({}));
    BufferBase* indices = MakeBuffer(WGPUBufferUsage_Index, 64);
    RenderPipelineVertexState strip;
    strip.topology = wgpu::PrimitiveTopology::TriangleStrip;

    CommandBufferStateTracker tracker;
    tracker.SetPipeline(mPipeline.Get(), pipelineLayout, nullptr, &strip);
    tracker.SetIndexBuffer(indices, wgpu::IndexFormat::Uint16, 0, 64);
    // The bound index buffer has a format, Uint16, but that does not help: a strip pipeline must
    // declare its own before any indexed draw.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()),
              "[RenderPipeline \"pipe\"] has a strip primitive topology "
              "(PrimitiveTopology::TriangleStrip) but a strip index format of "
              "IndexFormat::Undefined, which prevents it for being used for indexed draw calls.");
    // Non-indexed draws ignore the index format.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDraw()), "");

    strip.stripIndexFormat = wgpu::IndexFormat::Uint16;
    // SetPipeline copied the vertex state, so the change to `strip` reaches the tracker only when
    // the pipeline is set again.
    tracker.SetPipeline(mPipeline.Get(), pipelineLayout, nullptr, &strip);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()), "");
    // Only the index buffer changes here. The indexed draw that has just passed must be checked
    // again, now with Uint32 against the pipeline's Uint16.
    tracker.SetIndexBuffer(indices, wgpu::IndexFormat::Uint32, 0, 64);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()),
              "Strip index format (IndexFormat::Uint16) of [RenderPipeline \"pipe\"] does not "
              "match index buffer format (IndexFormat::Uint32).");

    // A list topology ignores the strip index format.
    RenderPipelineVertexState list;
    list.stripIndexFormat = wgpu::IndexFormat::Uint16;
    tracker.SetPipeline(mPipeline.Get(), pipelineLayout, nullptr, &list);
    // The Uint32 index buffer is still bound and differs from the Uint16 declared here, so this
    // passes only because the topology is a list.
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDrawIndexed()), "");
}

TEST_F(StateTrackerTest, GroupsMatchTheLayoutAndTheRequiredSizes) {
    WGPUBindGroupLayout layout = MakeBufferLayout({WGPUBufferBindingType_Uniform});
    // Two bindings against one, so a group made from it cannot match the pipeline layout.
    WGPUBindGroupLayout other =
        MakeBufferLayout({WGPUBufferBindingType_Uniform, WGPUBufferBindingType_Uniform});
    const PipelineLayoutBase* pipelineLayout = FromAPI(MakePipelineLayout({layout}));
    BufferBase* uniforms = MakeBuffer(WGPUBufferUsage_Uniform, 256);
    PipelineRequiredBufferSizes sizes;
    // The first unchecked buffer binding of group 0 needs at least 64 bytes.
    sizes[0] = {64};

    CommandBufferStateTracker tracker;
    // The null vertex state stands for a compute pipeline, so only dispatches are checked in this
    // test.
    tracker.SetPipeline(mPipeline.Get(), pipelineLayout, &sizes, nullptr);
    // Its 16-byte bindings are also below the 64 required, but the layout mismatch is reported
    // first.
    tracker.SetBindGroup(0, FromAPI(MakeBufferGroup(other, {{uniforms, 0, 16}, {uniforms, 0, 16}})),
                         0, nullptr);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()),
              "Bind group layout [BindGroupLayout \"bgl\"] of pipeline layout [PipelineLayout "
              "\"pl\"] does not match layout [BindGroupLayout \"bgl\"] of bind group [BindGroup "
              "\"bg\"] set at group index 0.");

    tracker.SetBindGroup(0, FromAPI(MakeBufferGroup(layout, {{uniforms, 0, 32}})), 0, nullptr);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()),
              "[Buffer \"b\"] bound with size 32 at group 0, binding 0 is too small. The pipeline "
              "([RenderPipeline \"pipe\"]) requires a buffer binding which is at least 64 bytes. "
              "This binding is a uniform buffer binding. It is padded to a multiple of 16 bytes, "
              "and as a result may be larger than the associated data in the shader source.");

    // Exactly the minimum is enough.
    tracker.SetBindGroup(0, FromAPI(MakeBufferGroup(layout, {{uniforms, 0, 64}})), 0, nullptr);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()), "");
}

TEST_F(StateTrackerTest, WritableStorageBindingsMustNotAlias) {
    WGPUBindGroupLayout layout =
        MakeBufferLayout({WGPUBufferBindingType_Storage, WGPUBufferBindingType_Storage});
    WGPUBindGroupLayout readOnly =
        MakeBufferLayout({WGPUBufferBindingType_Storage, WGPUBufferBindingType_ReadOnlyStorage});
    BufferBase* storage = MakeBuffer(WGPUBufferUsage_Storage, 1024);
    // The first binding is fixed at offset 0, size 256; a row varies only the second one and the
    // layout. Ranges 0-256 and 256-512 merely touch, which is allowed. Ranges 0-256 and 0-512
    // overlap, which fails when both bindings are writable but not when the second is read-only.
    struct Row {
        WGPUBindGroupLayout layout;
        uint64_t secondOffset;
        uint64_t secondSize;
        std::string message;
    };
    const std::vector<Row> rows = {
        {layout, 256, 256, ""},
        {layout, 0, 512,
         "Writable storage buffer binding aliasing found between [BindGroup \"bg\"] set at bind "
         "group index 0, binding index 0, and [BindGroup \"bg\"] set at bind group index 0, "
         "binding index 1, with overlapping ranges (offset: 0, size: 256) and (offset: 0, size: "
         "512) in [Buffer \"b\"]."},
        {readOnly, 0, 512, ""},
    };
    for (const Row& row : rows) {
        const PipelineLayoutBase* pipelineLayout = FromAPI(MakePipelineLayout({row.layout}));
        // A new tracker for each row, so no aspect found valid for one row can carry over to the
        // next.
        CommandBufferStateTracker tracker;
        tracker.SetPipeline(mPipeline.Get(), pipelineLayout, nullptr, nullptr);
        tracker.SetBindGroup(
            0,
            FromAPI(MakeBufferGroup(
                row.layout, {{storage, 0, 256}, {storage, row.secondOffset, row.secondSize}})),
            0, nullptr);
        EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()), row.message) << row.secondOffset;
    }
}

// Rebinding the bound group with other dynamic offsets keeps what offsets
// cannot change, and checks again what they can: the aliasing of writable
// storage buffers. A group found wanting stays so when it is rebound.
TEST_F(StateTrackerTest, RebindingTheBoundGroupChecksWhatOffsetsChange) {
    WGPUBindGroupLayout storageLayout = MakeBufferLayout(
        {WGPUBufferBindingType_Storage, WGPUBufferBindingType_Storage}, /*dynamic=*/true);
    BufferBase* storage = MakeBuffer(WGPUBufferUsage_Storage, 1024);
    // Both bindings cover the same 256 bytes, so only the dynamic offsets can keep them apart.
    BindGroupBase* storageGroup =
        FromAPI(MakeBufferGroup(storageLayout, {{storage, 0, 256}, {storage, 0, 256}}));
    CommandBufferStateTracker tracker;
    tracker.SetPipeline(mPipeline.Get(), FromAPI(MakePipelineLayout({storageLayout})), nullptr,
                        nullptr);
    // Added to the static offset 0, these give the ranges 0-256 and 256-512; the pair below puts
    // both bindings at 256-512.
    const uint32_t apart[] = {0, 256};
    const uint32_t overlapping[] = {256, 256};
    tracker.SetBindGroup(0, storageGroup, 2, apart);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()), "");
    // The group pointer is unchanged, so treating this call as a repeat of the last one would miss
    // the overlap.
    tracker.SetBindGroup(0, storageGroup, 2, overlapping);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()),
              "Writable storage buffer binding aliasing found between [BindGroup \"bg\"] set at "
              "bind group index 0, binding index 0, and [BindGroup \"bg\"] set at bind group "
              "index 0, binding index 1, with overlapping ranges (offset: 256, size: 256) and "
              "(offset: 256, size: 256) in [Buffer \"b\"].");
    // The failure must not stick either: with the ranges apart again, the same group passes.
    tracker.SetBindGroup(0, storageGroup, 2, apart);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()), "");

    WGPUBindGroupLayout uniformLayout =
        MakeBufferLayout({WGPUBufferBindingType_Uniform}, /*dynamic=*/true);
    BufferBase* uniforms = MakeBuffer(WGPUBufferUsage_Uniform, 1024);
    BindGroupBase* small = FromAPI(MakeBufferGroup(uniformLayout, {{uniforms, 0, 32}}));
    BindGroupBase* large = FromAPI(MakeBufferGroup(uniformLayout, {{uniforms, 0, 64}}));
    PipelineRequiredBufferSizes sizes;
    sizes[0] = {64};
    tracker.SetPipeline(mPipeline.Get(), FromAPI(MakePipelineLayout({uniformLayout})), &sizes,
                        nullptr);
    // The second round rebinds the same group. An offset moves the binding but does not enlarge
    // it, so 32 bytes stay short of 64.
    for (const uint32_t offset : {0u, 256u}) {
        tracker.SetBindGroup(0, small, 1, &offset);
        EXPECT_NE(ErrorOf(tracker.ValidateCanDispatch()), "") << offset;
    }
    // The first round replaces `small`, so the sizes must be checked again; the later ones rebind
    // a group already found valid. The new offset must be stored each time, even where no check
    // needs repeating.
    for (const uint32_t offset : {0u, 256u, 512u}) {
        tracker.SetBindGroup(0, large, 1, &offset);
        EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()), "") << offset;
        EXPECT_EQ(tracker.GetDynamicOffsets(0), std::vector<uint32_t>{offset});
    }
    // With a count of 1, only the first element of `apart`, 0, is used. Going from a valid group
    // back to a small one must bring the size error back.
    tracker.SetBindGroup(0, small, 1, apart);
    EXPECT_NE(ErrorOf(tracker.ValidateCanDispatch()), "");
}

TEST_F(StateTrackerTest, DrawRangesFitTheBoundBuffers) {
    RenderPipelineVertexState vertexState;
    // Slot 0 steps per vertex, slots 1 and 2 per instance.
    vertexState.vertexBuffersUsed = VertexBufferMask(0b111);
    vertexState.vertexBuffersUsedAsVertexBuffer = VertexBufferMask(0b001);
    vertexState.vertexBuffersUsedAsInstanceBuffer = VertexBufferMask(0b110);
    // In field order: stride 16, no stride-0 size, and 8 bytes needed in the last element. The
    // last element thus needs less than a whole stride.
    vertexState.buffers[0] = {16, 0, 8};
    vertexState.buffers[1] = {32, 0, 32};
    // With stride 0 every instance reads the same 12 bytes, so the instance count does not matter.
    vertexState.buffers[2] = {0, 12, 0};
    const PipelineLayoutBase* pipelineLayout = FromAPI(MakePipelineLayout({}));
    BufferBase* indices = MakeBuffer(WGPUBufferUsage_Index, 64);

    CommandBufferStateTracker tracker;
    tracker.SetPipeline(mPipeline.Get(), pipelineLayout, nullptr, &vertexState);
    tracker.SetVertexBuffer(0, 40);
    // Exactly two instances: 32 x 1 + 32 = 64 bytes.
    tracker.SetVertexBuffer(1, 64);
    tracker.SetVertexBuffer(2, 12);
    // The bound size of 10 bytes, not the 64 of the buffer, is the limit: five 2-byte indices.
    tracker.SetIndexBuffer(indices, wgpu::IndexFormat::Uint16, 0, 10);

    struct Row {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing; it lets one
        // table drive all three range checks.
        MaybeError (*check)(CommandBufferStateTracker*, uint32_t, uint32_t);
        uint32_t count;
        uint32_t first;
        std::string message;
    };
    auto vertices = [](CommandBufferStateTracker* t, uint32_t count, uint32_t first) {
        return t->ValidateBufferInRangeForVertexBuffer(count, first);
    };
    auto instances = [](CommandBufferStateTracker* t, uint32_t count, uint32_t first) {
        return t->ValidateBufferInRangeForInstanceBuffer(count, first);
    };
    auto indexRange = [](CommandBufferStateTracker* t, uint32_t count, uint32_t first) {
        return t->ValidateIndexBufferInRange(count, first);
    };
    // The bytes needed are (first + count - 1) x stride + the last element's bytes. Four vertices
    // from 0 need 16 x 3 + 8 = 56, and one instance at 2 needs 32 x 2 + 32 = 96. For indices, 2 +
    // 3 = 5 just fits and 2 + 4 = 6 does not.
    const std::vector<Row> rows = {
        // 16 x 2 + 8 = 40 bytes.
        {"vertices", vertices, 3, 0, ""},
        {"vertices", vertices, 4, 0,
         "Vertex range (first: 0, count: 4) requires a larger buffer (56) than the bound buffer "
         "size (40) of the vertex buffer at slot 0 with stride 16."},
        // An empty range is never checked; an empty range at 5 ends at 5.
        {"vertices", vertices, 0, 0, ""},
        {"vertices", vertices, 0, 5,
         "Vertex range (first: 5, count: 0) requires a larger buffer (72) than the bound buffer "
         "size (40) of the vertex buffer at slot 0 with stride 16."},
        {"instances", instances, 2, 0, ""},
        {"instances", instances, 1, 2,
         "Instance range (first: 2, count: 1) requires a larger buffer (96) than the bound "
         "buffer size (64) of the vertex buffer at slot 1 with stride 32."},
        {"indices", indexRange, 3, 2, ""},
        {"indices", indexRange, 4, 2,
         "Index range (first: 2, count: 4, format: IndexFormat::Uint16) does not fit in index "
         "buffer size (10)."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ErrorOf(row.check(&tracker, row.count, row.first)), row.message)
            << row.what << " " << row.count << " " << row.first;
    }

    // A stride-0 slot compares only the attributes' size.
    tracker.SetVertexBuffer(2, 8);
    // Slot 1 needs only 32 of its 64 bytes for one instance, so the error comes from slot 2, where
    // 8 is less than 12.
    EXPECT_EQ(ErrorOf(tracker.ValidateBufferInRangeForInstanceBuffer(1, 0)),
              "Bound vertex buffer size (8) at slot 2 with an arrayStride of 0 is smaller than "
              "the required size for all attributes (12)");
}

// A real compute pipeline: its layout and the sizes its shader needs of
// the bindings the layout leaves unchecked.
TEST_F(StateTrackerTest, ComputePipelineNeedsItsShadersBufferSizes) {
    WGPUBindGroupLayout layout =
        MakeBufferLayout({WGPUBufferBindingType_Uniform}, false, 0, WGPUShaderStage_Compute);

    // A vec4f takes 4 x 4 = 16 bytes, the minimum expected below. The assignment to _ makes the
    // entry point use `u`; without a use, the binding would not count among what the shader needs.
    const char* wgsl = R"(
        @group(0) @binding(0) var<uniform> u : vec4f;
        @compute @workgroup_size(1) fn main() { _ = u; }
    )";
    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = {wgsl, WGPU_STRLEN};
    WGPUShaderModuleDescriptor moduleDescriptor = {};
    moduleDescriptor.nextInChain = &source.chain;
    WGPUShaderModule module = Procs().deviceCreateShaderModule(mDevice, &moduleDescriptor);
    WGPUComputePipelineDescriptor pipelineDescriptor = {};
    pipelineDescriptor.label = {"cp", WGPU_STRLEN};
    // An explicit layout, so that groups made from `layout` match the pipeline.
    pipelineDescriptor.layout = MakePipelineLayout({layout});
    pipelineDescriptor.compute.module = module;
    pipelineDescriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    WGPUComputePipeline pipeline =
        Procs().deviceCreateComputePipeline(mDevice, &pipelineDescriptor);
    // Creation errors are reported through the device rather than returned, so stop here instead
    // of testing with an invalid pipeline.
    ASSERT_EQ(TakeError(), "");
    BufferBase* uniforms = MakeBuffer(WGPUBufferUsage_Uniform, 256);

    CommandBufferStateTracker tracker;
    // This overload takes the layout and the required sizes from the pipeline itself; null because
    // a compute pipeline has no vertex state.
    tracker.SetPipeline(FromAPI(pipeline), nullptr);
    tracker.SetBindGroup(0, FromAPI(MakeBufferGroup(layout, {{uniforms, 0, 8}})), 0, nullptr);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()),
              "[Buffer \"b\"] bound with size 8 at group 0, binding 0 is too small. The pipeline "
              "([ComputePipeline \"cp\"]) requires a buffer binding which is at least 16 bytes. "
              "This binding is a uniform buffer binding. It is padded to a multiple of 16 bytes, "
              "and as a result may be larger than the associated data in the shader source.");
    tracker.SetBindGroup(0, FromAPI(MakeBufferGroup(layout, {{uniforms, 0, 16}})), 0, nullptr);
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDispatch()), "");

    // Released only after the last check, as the tracker still points to the pipeline and to the
    // layout and sizes it keeps.
    Procs().computePipelineRelease(pipeline);
    Procs().shaderModuleRelease(module);
}

// With validation skipped, slots and group indices beyond the tracker's
// arrays reach it; they are dropped rather than written out of bounds.
TEST_F(StateTrackerTest, OutOfRangeSlotsAndIndicesAreIgnored) {
    CommandBufferStateTracker tracker;
    // Valid slots are 0 to 7, so 8 is the first one past the end; 200 is far beyond it.
    tracker.SetVertexBuffer(kMaxVertexBuffers, 16);
    tracker.SetVertexBuffer(200, 16);
    tracker.UnsetVertexBuffer(kMaxVertexBuffers);
    const uint32_t offset = 0;
    // The count of 1 matters: without the index check, the offset would be stored past the end of
    // the offsets array too.
    tracker.SetBindGroup(kMaxBindGroups, nullptr, 1, &offset);
    tracker.UnsetBindGroup(kMaxBindGroups + 5);
    // An ignored index must not land in a valid one either, so every group is still null.
    for (uint32_t g = 0; g < kMaxBindGroups; ++g) {
        EXPECT_EQ(tracker.GetBindGroup(g), nullptr);
    }
    EXPECT_EQ(ErrorOf(tracker.ValidateCanDraw()), "No pipeline set.");
}

}  // namespace
}  // namespace velt::native
