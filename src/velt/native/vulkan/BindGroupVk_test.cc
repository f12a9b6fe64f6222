/*
 * Checks what a new bind group puts into its descriptor set. The tests build a layout, its
 * resources and a group through the WebGPU procs, then read the Vulkan calls that the fixture
 * recorded in Calls(). Creating a group writes its set in one update, so updates[0] holds the
 * writes of the group under test. Expected bindings come from the layout's GetBindingIndex, since
 * a write carries the layout's index and not the WebGPU binding number. One test looks at the
 * set's debug name instead, before and after the group is released.
 */
#include "velt/native/vulkan/BindGroupVk.h"

#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/DescriptorTestHelpersVk.h"
#include "velt/native/vulkan/TextureViewVk.h"

namespace velt::native::vulkan {
namespace {

constexpr WGPUShaderStage kComputeStage = WGPUShaderStage_Compute;
constexpr WGPUShaderStage kFragmentStage = WGPUShaderStage_Fragment;

class VulkanBindGroupTest : public VulkanDescriptorTest {};

// A destroyed buffer gets no write; the others follow without a gap, in
// binding-index order, each pointing at its own info.
TEST_F(VulkanBindGroupTest, WritesArePackedPastADestroyedBuffer) {
    WGPUBindGroupLayout layout =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, kComputeStage),
                    BufferEntry(1, WGPUBufferBindingType_Uniform, kComputeStage),
                    BufferEntry(2, WGPUBufferBindingType_Storage, kComputeStage)});
    WGPUBuffer first = MakeBuffer(256, WGPUBufferUsage_Uniform);
    WGPUBuffer destroyed = MakeBuffer(256, WGPUBufferUsage_Uniform);
    WGPUBuffer last = MakeBuffer(512, WGPUBufferUsage_Storage);
    // The buffer is destroyed before the group is made, because the set is written at creation and
    // a later destroy would leave the write in place. WebGPU still accepts a destroyed buffer in a
    // bind group.
    Procs().bufferDestroy(destroyed);
    WGPUBindGroupEntry lastEntry = BufferBinding(2, last, 128);
    // Binds bytes 256 to 383 of the 512-byte buffer. Offset and size both differ from zero and
    // from the whole buffer, so a write that fell back to either would show.
    lastEntry.offset = 256;
    WGPUBindGroup group = MakeBindGroup(
        layout, {BufferBinding(0, first, 64), BufferBinding(1, destroyed, 64), lastEntry});

    BindGroupLayout* vkLayout = VkLayout(layout);
    ASSERT_EQ(Calls().updates.size(), 1u);
    const std::vector<RecordedWrite>& writes = Calls().updates[0];
    // Three entries give two writes. The assert comes before the indexing below, where writes[1]
    // must already be binding 2 and not a hole left for binding 1.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].set, VkBindGroup(group)->GetHandle());
    EXPECT_EQ(writes[0].binding, vkLayout->GetBindingIndex(0));
    EXPECT_EQ(writes[0].type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(writes[0].buffer, static_cast<Buffer*>(FromAPI(first))->GetHandle());
    EXPECT_EQ(writes[0].range, 64u);
    EXPECT_EQ(writes[1].binding, vkLayout->GetBindingIndex(2));
    EXPECT_EQ(writes[1].type, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(writes[1].buffer, static_cast<Buffer*>(FromAPI(last))->GetHandle());
    EXPECT_EQ(writes[1].offset, 256u);
    EXPECT_EQ(writes[1].range, 128u);
}

// A destroyed bind group's set goes back to its pool without its name: the
// next bind group of the set must not show it.
TEST_F(VulkanBindGroupTest, DestroyedBindGroupClearsTheSetsName) {
    // A layout without entries is enough, as this test looks at the name of the set and not at its
    // descriptors.
    WGPUBindGroupLayout layout = MakeLayout({});
    WGPUBindGroup group = MakeBindGroup(layout, {});
    Procs().bindGroupSetLabel(group, {"first", WGPU_STRLEN});
    // The handle is taken while the group is alive and kept as an integer, since it is the key for
    // the last check, after the group has gone.
    const auto set = reinterpret_cast<uint64_t>(VkBindGroup(group)->GetHandle());
    EXPECT_TRUE(Calls().names[set].ends_with(";Velt_BindGroup_first")) << Calls().names[set];
    Procs().bindGroupRelease(group);
    // The reference was given up by hand just above, so the handle must leave the fixture's list
    // too, or it could be released a second time.
    mBindGroups.pop_back();
    // The same key held a non-empty name above, so an empty string here means that the name was
    // cleared and not that none was ever set.
    EXPECT_EQ(Calls().names[set], "");
}

// Samplers and sampled textures, a depth texture read in its read-only
// depth layout.
TEST_F(VulkanBindGroupTest, SamplerAndTextureWrites) {
    WGPUBindGroupLayoutEntry samplerEntry = {};
    samplerEntry.binding = 5;
    samplerEntry.visibility = kFragmentStage;
    samplerEntry.sampler.type = WGPUSamplerBindingType_Filtering;
    WGPUBindGroupLayoutEntry depthEntry = TextureEntry(6, kFragmentStage);
    depthEntry.texture.sampleType = WGPUTextureSampleType_Depth;
    // The binding numbers 5, 2 and 6 have gaps and are listed out of order, so they cannot pass
    // for layout indices.
    WGPUBindGroupLayout layout =
        MakeLayout({samplerEntry, TextureEntry(2, kFragmentStage), depthEntry});
    WGPUSampler sampler = MakeSampler();
    WGPUTextureView color = MakeView(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding);
    WGPUTextureView depth =
        MakeView(WGPUTextureFormat_Depth32Float, WGPUTextureUsage_TextureBinding);
    WGPUBindGroupEntry samplerBinding = {};
    samplerBinding.binding = 5;
    samplerBinding.sampler = sampler;
    MakeBindGroup(layout, {samplerBinding, ViewBinding(2, color), ViewBinding(6, depth)});

    BindGroupLayout* vkLayout = VkLayout(layout);
    ASSERT_EQ(Calls().updates.size(), 1u);
    const std::vector<RecordedWrite>& writes = Calls().updates[0];
    ASSERT_EQ(writes.size(), 3u);
    // The order of the writes is left open here: each one is recognised by its binding index, and
    // the last branch fails on an index that belongs to none of the three entries.
    for (const RecordedWrite& write : writes) {
        if (write.binding == vkLayout->GetBindingIndex(5)) {
            EXPECT_EQ(write.type, VK_DESCRIPTOR_TYPE_SAMPLER);
            EXPECT_NE(write.sampler, VK_NULL_HANDLE);
        } else if (write.binding == vkLayout->GetBindingIndex(2)) {
            EXPECT_EQ(write.type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
            EXPECT_EQ(write.imageView, static_cast<TextureView*>(FromAPI(color))->GetHandle());
            EXPECT_EQ(write.imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        } else {
            EXPECT_EQ(write.binding, vkLayout->GetBindingIndex(6));
            EXPECT_EQ(write.imageView, static_cast<TextureView*>(FromAPI(depth))->GetHandle());
            EXPECT_EQ(write.imageLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        }
    }
}

// Vulkan has no BGRA8 storage images: the bind group writes the view's
// RGBA8 twin.
class VulkanBGRA8StorageBindGroupTest : public VulkanDescriptorTest {
  protected:
    // GoogleTest runs the constructor before SetUp, so the feature is already in the list when the
    // device is created.
    VulkanBGRA8StorageBindGroupTest() { mRequiredFeatures = {WGPUFeatureName_BGRA8UnormStorage}; }
};

TEST_F(VulkanBGRA8StorageBindGroupTest, StorageBindingUsesTheTwinView) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = 0;
    entry.visibility = kComputeStage;
    entry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
    entry.storageTexture.format = WGPUTextureFormat_BGRA8Unorm;
    entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    WGPUBindGroupLayout layout = MakeLayout({entry});
    WGPUTextureView view = MakeView(WGPUTextureFormat_BGRA8Unorm,
                                    WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc);
    MakeBindGroup(layout, {ViewBinding(0, view)});

    auto* vkView = static_cast<TextureView*>(FromAPI(view));
    // Must come before the comparisons below: if the twin were null, a write with a null view
    // would match it.
    ASSERT_NE(vkView->GetHandleForBGRA8UnormStorage(), VK_NULL_HANDLE);
    ASSERT_EQ(Calls().updates.size(), 1u);
    ASSERT_EQ(Calls().updates[0].size(), 1u);
    const RecordedWrite& write = Calls().updates[0][0];
    EXPECT_EQ(write.type, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
    EXPECT_EQ(write.imageView, vkView->GetHandleForBGRA8UnormStorage());
    EXPECT_NE(write.imageView, vkView->GetHandle());
    // Vulkan lets shaders access storage images in the general layout, not in the read-only layout
    // used for sampled textures.
    EXPECT_EQ(write.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
}

class VulkanStaticSamplerBindGroupTest : public VulkanDescriptorTest {
  protected:
    VulkanStaticSamplerBindGroupTest() {
        mAllowUnsafeApis = true;
        mRequiredFeatures = {WGPUFeatureName_StaticSamplers};
    }
};

// The texture served by a static sampler is written at the sampler's index
// as a combined image sampler; the sampler itself gets no write.
TEST_F(VulkanStaticSamplerBindGroupTest, TextureIsWrittenAtTheSamplersIndex) {
    WGPUStaticSamplerBindingLayout staticSampler = {};
    staticSampler.chain.sType = WGPUSType_StaticSamplerBindingLayout;
    staticSampler.sampler = MakeSampler();
    // Ties the sampler at binding 1 to the texture at binding 3, which makes the pair one combined
    // descriptor.
    staticSampler.sampledTextureBinding = 3;
    WGPUBindGroupLayoutEntry samplerEntry = {};
    samplerEntry.binding = 1;
    samplerEntry.visibility = kFragmentStage;
    // The entry sets no sampler type of its own; the chained struct is what makes it a sampler.
    // That struct is a local, so it has to outlive the MakeLayout call.
    samplerEntry.nextInChain = &staticSampler.chain;
    WGPUBindGroupLayout layout =
        MakeLayout({samplerEntry, TextureEntry(3, kFragmentStage),
                    BufferEntry(0, WGPUBufferBindingType_Uniform, kFragmentStage)});
    WGPUTextureView view = MakeView(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding);
    WGPUBuffer buffer = MakeBuffer(64, WGPUBufferUsage_Uniform);
    // Binding 1 gets no entry, because its sampler is already part of the layout.
    MakeBindGroup(layout, {ViewBinding(3, view), BufferBinding(0, buffer, 64)});

    BindGroupLayout* vkLayout = VkLayout(layout);
    ASSERT_EQ(Calls().updates.size(), 1u);
    const std::vector<RecordedWrite>& writes = Calls().updates[0];
    ASSERT_EQ(writes.size(), 2u);
    // Counts the combined writes, so that the loop cannot pass without having met one. Of the two
    // writes, one must be the texture at the index of binding 1 and the other the buffer at
    // binding 0.
    int combined = 0;
    for (const RecordedWrite& write : writes) {
        EXPECT_NE(write.binding, vkLayout->GetBindingIndex(3));
        if (write.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
            ++combined;
            EXPECT_EQ(write.binding, vkLayout->GetBindingIndex(1));
            EXPECT_EQ(write.imageView, static_cast<TextureView*>(FromAPI(view))->GetHandle());
            EXPECT_EQ(write.imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        } else {
            EXPECT_EQ(write.binding, vkLayout->GetBindingIndex(0));
        }
    }
    EXPECT_EQ(combined, 1);
}

// With validation skipped a bind group may leave a binding out: that
// binding gets no write, and nothing reads a missing resource.
class VulkanUnvalidatedBindGroupTest : public VulkanDescriptorTest {
  protected:
    VulkanUnvalidatedBindGroupTest() { mExtraToggles = {"skip_validation"}; }
};

// The layout has a buffer, a texture and a sampler that the group leaves out, so each kind of
// resource is missing once. The one supplied binding comes last, so the write must be found past
// three holes.
TEST_F(VulkanUnvalidatedBindGroupTest, MissingResourcesGetNoWrite) {
    WGPUBindGroupLayoutEntry samplerEntry = {};
    samplerEntry.binding = 2;
    samplerEntry.visibility = kFragmentStage;
    samplerEntry.sampler.type = WGPUSamplerBindingType_Filtering;
    WGPUBindGroupLayout layout =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, kFragmentStage),
                    TextureEntry(1, kFragmentStage), samplerEntry,
                    BufferEntry(3, WGPUBufferBindingType_Uniform, kFragmentStage)});
    WGPUBuffer buffer = MakeBuffer(64, WGPUBufferUsage_Uniform);
    MakeBindGroup(layout, {BufferBinding(3, buffer, 64)});
    ASSERT_EQ(Calls().updates.size(), 1u);
    ASSERT_EQ(Calls().updates[0].size(), 1u);
    EXPECT_EQ(Calls().updates[0][0].binding, VkLayout(layout)->GetBindingIndex(3));
}

}  // namespace
}  // namespace velt::native::vulkan
