// Usage trackers: what each scope records for buffers, texture subresources,
// bind groups and queries, and how records are handed over.
#include "velt/native/PassResourceUsageTracker.h"

#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/Buffer.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {
namespace {

// The states of a storage, flattened to (range, usage) pairs.
std::vector<std::pair<SubresourceRange, wgpu::TextureUsage>> States(
    const TextureSyncStateStorage& storage) {
    // Only ranges and usages are kept and shader stages are dropped, so a comparison built on this
    // helper says nothing about stages. The pairs keep the order in which Iterate visits the
    // storage, and vector equality makes the expected lists depend on that order.
    std::vector<std::pair<SubresourceRange, wgpu::TextureUsage>> states;
    storage.Iterate([&](const SubresourceRange& range, const TextureSyncState& state) {
        states.emplace_back(range, state.usage);
    });
    return states;
}

// Adds textures with a chosen number of mip levels, and views of a single level, to the bind group
// helpers, so that a test can aim different uses at separate subresources of one texture.
class UsageTrackerTest : public BindGroupTestBase {
  protected:
    TextureBase* MakeTexture(uint32_t levels,
                             WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.format = format;
        descriptor.mipLevelCount = levels;
        // Both usages are allowed so that one texture can be rendered to at one level and sampled
        // at another.
        descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
        return FromAPI(CreateTexture(mDevice, descriptor));
    }
    TextureViewBase* MakeLevelView(TextureBase* texture, uint32_t level) {
        WGPUTextureViewDescriptor descriptor = {};
        descriptor.baseMipLevel = level;
        descriptor.mipLevelCount = 1;
        // The zeroed descriptor would ask for zero array layers here. The undefined constant
        // instead takes the remaining layers from the base layer on, so the view differs from the
        // whole texture only in its mip level.
        descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
        descriptor.aspect = WGPUTextureAspect_All;
        WGPUTextureView view = nullptr;
        CaughtError error = CatchError(mDevice, [&] {
            // The lambda captures `view` by reference, so the handle outlives the error capture
            // around the call.
            view = Procs().textureCreateView(reinterpret_cast<WGPUTexture>(texture), &descriptor);
        });
        // EXPECT is used because a GoogleTest ASSERT returns without a value and would not compile
        // in a function that returns a pointer.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        mViews.push_back(view);
        return FromAPI(view);
    }
};

// Binds one buffer at two slots with different types and visibilities. Buffers are tracked whole,
// not by range, so the two uses must fold into a single entry.
TEST_F(UsageTrackerTest, BufferBoundTwiceOrsUsagesAndStages) {
    WGPUBuffer buffer = MakeBuffer(512, WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage);
    WGPUBindGroupLayout layout = MakeLayout({
        BufferEntry(0, WGPUBufferBindingType_Uniform, false, WGPUShaderStage_Vertex),
        BufferEntry(1, WGPUBufferBindingType_ReadOnlyStorage, false, WGPUShaderStage_Fragment),
    });
    // The bindings cover bytes 0 to 63 and 256 to 319. They do not overlap, and still both count
    // as uses of the same buffer. Offset 256 also meets WebGPU's default offset alignment for
    // storage bindings.
    WGPUBindGroup group =
        MakeBindGroup(layout, {BufferBinding(0, buffer, 0, 64), BufferBinding(1, buffer, 256, 64)});

    SyncScopeUsageTracker tracker;
    tracker.AddBindGroup(FromAPI(group));
    SyncScopeResourceUsage usage = tracker.AcquireSyncScopeUsage();
    // ASSERT rather than EXPECT, because the lines below index element 0.
    ASSERT_EQ(usage.buffers.size(), 1u);
    EXPECT_EQ(usage.buffers[0], FromAPI(buffer));
    // The read-only storage binding is recorded with its own internal usage, which keeps it
    // distinguishable from a writable Storage use.
    EXPECT_EQ(usage.bufferSyncStates[0].usage,
              wgpu::BufferUsage::Uniform | kReadOnlyStorageBufferUsage);
    EXPECT_EQ(usage.bufferSyncStates[0].shaderStages,
              wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment);

    // The tracker is empty again.
    SyncScopeResourceUsage second = tracker.AcquireSyncScopeUsage();
    EXPECT_TRUE(second.buffers.empty());
    EXPECT_TRUE(second.textures.empty());
    EXPECT_TRUE(second.externalTextures.empty());
}

// Repeated uses are skipped once merged; more buffers than the tracker
// remembers, uses that differ only in usage or stages, and a scope acquired
// in between must all still be recorded.
TEST_F(UsageTrackerTest, RepeatedUsesAreRecordedOncePerScope) {
    std::vector<BufferBase*> buffers;
    // Six buffers are more than the four uses the tracker remembers (kRecentUseCount), so at least
    // two are forgotten at any time. Later rounds therefore also merge uses that are already in
    // the states, which must not add entries.
    for (uint32_t i = 0; i < 6; ++i) {
        buffers.push_back(FromAPI(MakeBuffer(256, WGPUBufferUsage_Vertex | WGPUBufferUsage_Index)));
    }
    WGPUBuffer uniforms = MakeBuffer(256, WGPUBufferUsage_Uniform);
    WGPUBindGroupLayout layout =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, false, WGPUShaderStage_Vertex)});
    WGPUBindGroup group = MakeBindGroup(layout, {BufferBinding(0, uniforms, 0, 64)});

    SyncScopeUsageTracker tracker;
    for (uint32_t round = 0; round < 3; ++round) {
        for (BufferBase* buffer : buffers) {
            tracker.BufferUsedAs(buffer, wgpu::BufferUsage::Vertex);
        }
        // The same group comes back in each round, so from the second round on it may be skipped
        // as a recent use. Its uniform buffer must still be recorded from the first.
        tracker.AddBindGroup(FromAPI(group));
    }
    // Same buffer, new usage: a skip that compared only the pointer would lose Index.
    tracker.BufferUsedAs(buffers[0], wgpu::BufferUsage::Index);
    // Same buffer and usage, but with a stage this time: the stages have to be part of the
    // comparison too.
    tracker.BufferUsedAs(buffers[1], wgpu::BufferUsage::Vertex, wgpu::ShaderStage::Vertex);

    for (uint32_t scope = 0; scope < 2; ++scope) {
        SyncScopeResourceUsage usage = tracker.AcquireSyncScopeUsage();
        // The first scope holds the six vertex buffers and the uniform buffer, 7 in all. The
        // second holds only what the end of the first iteration adds again: buffers[0] and the
        // group's uniform buffer.
        ASSERT_EQ(usage.buffers.size(), scope == 0 ? 7u : 2u) << scope;
        // The tracker collects into hash maps, so entries are identified by pointer instead of by
        // position. Index i pairs a buffer with its state.
        for (size_t i = 0; i < usage.buffers.size(); ++i) {
            wgpu::BufferUsage expected = wgpu::BufferUsage::Vertex;
            wgpu::ShaderStage stages = wgpu::ShaderStage::None;
            if (usage.buffers[i] == FromAPI(uniforms)) {
                expected = wgpu::BufferUsage::Uniform;
                stages = wgpu::ShaderStage::Vertex;
            } else if (usage.buffers[i] == buffers[0]) {
                // Index was used only before the first acquire. Seeing it in the second scope
                // would mean that old states leaked through.
                expected = scope == 0 ? wgpu::BufferUsage::Vertex | wgpu::BufferUsage::Index
                                      : wgpu::BufferUsage::Vertex;
            } else if (usage.buffers[i] == buffers[1] && scope == 0) {
                stages = wgpu::ShaderStage::Vertex;
            }
            EXPECT_EQ(usage.bufferSyncStates[i].usage, expected) << scope << " " << i;
            EXPECT_EQ(usage.bufferSyncStates[i].shaderStages, stages) << scope << " " << i;
        }
        // The next scope sees the same uses again: nothing merged before
        // counts for it.
        tracker.BufferUsedAs(buffers[0], wgpu::BufferUsage::Vertex);
        tracker.AddBindGroup(FromAPI(group));
    }
}

// Gives two levels of one texture different usages. The states are keyed by texture, so there is
// one entry, and the per-level difference has to survive inside its storage.
TEST_F(UsageTrackerTest, ViewsOfTwoLevelsShareOneTextureEntry) {
    TextureBase* texture = MakeTexture(2);
    SyncScopeUsageTracker tracker;
    tracker.TextureViewUsedAs(MakeLevelView(texture, 0), wgpu::TextureUsage::RenderAttachment);
    tracker.TextureViewUsedAs(MakeLevelView(texture, 1), wgpu::TextureUsage::TextureBinding,
                              wgpu::ShaderStage::Fragment);
    SyncScopeResourceUsage usage = tracker.AcquireSyncScopeUsage();
    ASSERT_EQ(usage.textures.size(), 1u);
    // MakeSingle takes the layer before the level: (Color, 0, 1) is layer 0, level 1, the one that
    // was sampled.
    std::vector<std::pair<SubresourceRange, wgpu::TextureUsage>> expected = {
        {SubresourceRange::MakeSingle(Aspect::Color, 0, 0), wgpu::TextureUsage::RenderAttachment},
        {SubresourceRange::MakeSingle(Aspect::Color, 0, 1), wgpu::TextureUsage::TextureBinding},
    };
    EXPECT_EQ(States(usage.textureSyncStates[0]), expected);
}

// Uses the two aspects of a depth-stencil texture differently, writable depth and read-only
// stencil. They share one texture entry but must stay two ranges, or the read-only state would be
// mixed with the writable one.
TEST_F(UsageTrackerTest, StencilOnlyReadOnlyAttachment) {
    TextureBase* texture = MakeTexture(1, WGPUTextureFormat_Depth24PlusStencil8);
    SyncScopeUsageTracker tracker;
    tracker.TextureRangeUsedAs(texture, SubresourceRange::MakeFull(Aspect::Depth, 1, 1),
                               wgpu::TextureUsage::RenderAttachment);
    tracker.TextureRangeUsedAs(texture, SubresourceRange::MakeFull(Aspect::Stencil, 1, 1),
                               kReadOnlyRenderAttachmentUsage);
    SyncScopeResourceUsage usage = tracker.AcquireSyncScopeUsage();
    ASSERT_EQ(usage.textures.size(), 1u);
    std::vector<std::pair<SubresourceRange, wgpu::TextureUsage>> expected = {
        {SubresourceRange::MakeFull(Aspect::Depth, 1, 1), wgpu::TextureUsage::RenderAttachment},
        {SubresourceRange::MakeFull(Aspect::Stencil, 1, 1), kReadOnlyRenderAttachmentUsage},
    };
    EXPECT_EQ(States(usage.textureSyncStates[0]), expected);
}

TEST_F(UsageTrackerTest, QueryWrittenTwiceSetsOneBit) {
    WGPUQuerySetDescriptor descriptor = {};
    descriptor.type = WGPUQueryType_Occlusion;
    descriptor.count = 4;
    WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
    RenderPassResourceUsageTracker tracker;
    tracker.TrackQueryAvailability(FromAPI(querySet), 2);
    tracker.TrackQueryAvailability(FromAPI(querySet), 2);
    RenderPassResourceUsage usage = tracker.AcquireResourceUsage();
    ASSERT_EQ(usage.querySets.size(), 1u);
    // The vector has one flag for each of the set's 4 queries, not just up to the highest one
    // written. Writing index 2 twice leaves the same single flag set.
    EXPECT_EQ(usage.queryAvailabilities[0], (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(tracker.AcquireResourceUsage().querySets.empty());
    // The tracker is handed a plain pointer, so the set is released only after the last tracker
    // call.
    Procs().querySetRelease(querySet);
}

// Merging ORs states, so repeating it must be harmless, as when a pass executes the same bundle
// more than once.
TEST_F(UsageTrackerTest, MergingABundleTwiceChangesNothing) {
    TextureBase* texture = MakeTexture(2);
    SyncScopeUsageTracker bundle;
    // Only level 1 of the two is used, so the merge is tried on a storage whose subresources
    // differ.
    bundle.TextureRangeUsedAs(texture, SubresourceRange::MakeSingle(Aspect::Color, 0, 1),
                              wgpu::TextureUsage::TextureBinding, wgpu::ShaderStage::Fragment);
    SyncScopeResourceUsage bundleUsage = bundle.AcquireSyncScopeUsage();
    ASSERT_EQ(bundleUsage.textures.size(), 1u);

    RenderPassResourceUsageTracker pass;
    pass.MergeTextureUsage(texture, bundleUsage.textureSyncStates[0]);
    RenderPassResourceUsageTracker twice;
    twice.MergeTextureUsage(texture, bundleUsage.textureSyncStates[0]);
    twice.MergeTextureUsage(texture, bundleUsage.textureSyncStates[0]);
    RenderPassResourceUsage once = pass.AcquireResourceUsage();
    RenderPassResourceUsage again = twice.AcquireResourceUsage();
    EXPECT_EQ(States(once.textureSyncStates[0]), States(again.textureSyncStates[0]));
    // Merging into an empty scope must also reproduce the bundle's own ranges and usages, not
    // merely give equal results for one merge and two.
    EXPECT_EQ(States(once.textureSyncStates[0]), States(bundleUsage.textureSyncStates[0]));
}

// Every dispatch is a scope of its own, even an empty one; a group set but
// never dispatched is only referenced.
TEST_F(UsageTrackerTest, ComputePassKeepsOneScopePerDispatch) {
    WGPUBuffer buffer = MakeBuffer(256, WGPUBufferUsage_Storage);
    WGPUTextureView view = MakeView2D(16, 16);
    WGPUBindGroupLayout layout = MakeLayout({
        BufferEntry(0, WGPUBufferBindingType_Storage, false, WGPUShaderStage_Compute),
        TextureEntry(1),
    });
    WGPUBindGroup group = MakeBindGroup(layout, {BufferBinding(0, buffer), ViewBinding(1, view)});

    ComputePassResourceUsageTracker pass;
    // The group is only referenced here and is not added to a dispatch scope below.
    pass.AddReferencedBindGroupResources(FromAPI(group));
    for (int dispatch = 0; dispatch < 3; ++dispatch) {
        // A fresh tracker for each dispatch, left unused, gives an empty record that must still
        // count as a scope.
        SyncScopeUsageTracker scope;
        pass.AddDispatch(scope.AcquireSyncScopeUsage());
    }
    ComputePassResourceUsage usage = pass.AcquireResourceUsage();
    EXPECT_EQ(usage.dispatchUsages.size(), 3u);
    EXPECT_TRUE(usage.referencedBuffers.contains(FromAPI(buffer)));
    EXPECT_TRUE(usage.referencedTextures.contains(FromAPI(view)->GetTexture()));
    for (const SyncScopeResourceUsage& dispatch : usage.dispatchUsages) {
        // The referenced buffer must not show up in a dispatch that did not use it.
        EXPECT_TRUE(dispatch.buffers.empty());
    }
    ComputePassResourceUsage empty = pass.AcquireResourceUsage();
    EXPECT_TRUE(empty.dispatchUsages.empty());
    EXPECT_TRUE(empty.referencedBuffers.empty());
}

// Checks that the access declared in the layout, not the texture's StorageBinding usage, decides
// which usage is recorded.
TEST_F(UsageTrackerTest, StorageTextureAccessPicksTheUsage) {
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    // R32Float is one of the few formats for which WebGPU allows read-write storage access, so one
    // texture serves all three cases.
    descriptor.format = WGPUTextureFormat_R32Float;
    descriptor.usage = WGPUTextureUsage_StorageBinding;
    WGPUTextureView view = MakeView(descriptor);
    struct Case {
        WGPUStorageTextureAccess access;
        wgpu::TextureUsage usage;
    };
    const Case cases[] = {
        {WGPUStorageTextureAccess_WriteOnly, kWriteOnlyStorageTextureUsage},
        {WGPUStorageTextureAccess_ReadOnly, kReadOnlyStorageTextureUsage},
        {WGPUStorageTextureAccess_ReadWrite, wgpu::TextureUsage::StorageBinding},
    };
    for (const Case& c : cases) {
        WGPUBindGroupLayout layout =
            MakeLayout({StorageTextureEntry(0, c.access, WGPUTextureFormat_R32Float,
                                            WGPUTextureViewDimension_2D, WGPUShaderStage_Compute)});
        WGPUBindGroup group = MakeBindGroup(layout, {ViewBinding(0, view)});
        // A new tracker per case keeps the usages apart. In a shared one, the same view's usages
        // would be ORed together.
        SyncScopeUsageTracker tracker;
        tracker.AddBindGroup(FromAPI(group));
        SyncScopeResourceUsage usage = tracker.AcquireSyncScopeUsage();
        ASSERT_EQ(usage.textures.size(), 1u);
        std::vector<std::pair<SubresourceRange, wgpu::TextureUsage>> expected = {
            {SubresourceRange::MakeFull(Aspect::Color, 1, 1), c.usage}};
        EXPECT_EQ(States(usage.textureSyncStates[0]), expected);
    }
}

}  // namespace
}  // namespace velt::native
