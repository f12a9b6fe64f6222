/*
 * Creates pipeline layouts through the API, asks the backend object behind them for
 * VkPipelineLayouts, and compares the recorded Vulkan calls, object names and cache keys with what
 * is expected. Creating a layout makes no Vulkan object, so a test that inspects the recorded
 * calls first requests one through Get. The fixture keeps the API layouts it made and releases
 * them at teardown. The last test watches the deferred deleter's pending serial to see when a
 * handle is really given up.
 */
#include "velt/native/vulkan/PipelineLayoutVk.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DescriptorTestHelpersVk.h"
#include "velt/native/vulkan/QueueVk.h"

namespace velt::native::vulkan {
namespace {

class VulkanPipelineLayoutTest : public VulkanDescriptorTest {
  protected:
    void TearDown() override {
        // Each layout still in the list is released once here, before the base fixture tears down;
        // a test that releases one itself must take it out of the list first.
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        VulkanDescriptorTest::TearDown();
    }

    // `groups` has one entry per group index, null for a gap.
    WGPUPipelineLayout MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& groups) {
        // Zeroed, so the layout asks for no immediate data; the cache keys expected below
        // therefore end in a zero size.
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        WGPUPipelineLayout layout = nullptr;
        ExpectNoError([&] { layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor); });
        mPipelineLayouts.push_back(layout);
        return layout;
    }
    static PipelineLayout* VkPipelineLayoutOf(WGPUPipelineLayout layout) {
        return static_cast<PipelineLayout*>(FromAPI(layout));
    }
    // An error fails the test but still returns null, so callers check the result with ASSERT_NE
    // before they dereference it.
    Ref<RefCountedVkPipelineLayout> Get(PipelineLayout* layout, uint32_t mask) {
        ResultOrError<Ref<RefCountedVkPipelineLayout>> result =
            layout->GetVkLayoutForImmediateSize(mask);
        EXPECT_FALSE(result.IsError());
        return result.IsError() ? nullptr : result.AcquireSuccess();
    }

    std::vector<WGPUPipelineLayout> mPipelineLayouts;
};

// One VkPipelineLayout per immediate-data size: equal word counts share one,
// size 0 has no push-constant range.
TEST_F(VulkanPipelineLayoutTest, OneVkLayoutPerImmediateSize) {
    PipelineLayout* layout = VkPipelineLayoutOf(MakePipelineLayout({}));
    // The order of requests fixes the order of the recorded calls: two bits make the 8-byte layout
    // as record 0, the next mask finds it in the map, and mask 0 makes record 1.
    Ref<RefCountedVkPipelineLayout> low = Get(layout, 0b0011);
    Ref<RefCountedVkPipelineLayout> high = Get(layout, 0b1100);
    Ref<RefCountedVkPipelineLayout> none = Get(layout, 0);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low.Get(), high.Get());
    EXPECT_NE(none.Get(), low.Get());
    EXPECT_NE(none->Get(), VK_NULL_HANDLE);
    // Three requests but two sizes, 8 and 0.
    EXPECT_EQ(layout->GetVkLayoutCountForTesting(), 2u);

    ASSERT_EQ(Calls().pipelineLayouts.size(), 2u);
    const auto& withRange = Calls().pipelineLayouts[0];
    ASSERT_EQ(withRange.ranges.size(), 1u);
    EXPECT_EQ(withRange.ranges[0].stageFlags, VK_SHADER_STAGE_VERTEX_BIT |
                                                  VK_SHADER_STAGE_FRAGMENT_BIT |
                                                  VK_SHADER_STAGE_COMPUTE_BIT);
    EXPECT_EQ(withRange.ranges[0].offset, 0u);
    // Two words of 4 bytes each.
    EXPECT_EQ(withRange.ranges[0].size, 8u);
    EXPECT_TRUE(Calls().pipelineLayouts[1].ranges.empty());
    EXPECT_TRUE(Calls().pipelineLayouts[1].setLayouts.empty());
}

// A gap between groups holds the device's empty set layout; the key counts
// every group up to the last one.
TEST_F(VulkanPipelineLayoutTest, GapsGetTheEmptySetLayout) {
    WGPUBindGroupLayout first =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, WGPUShaderStage_Compute)});
    WGPUBindGroupLayout third = MakeLayout({TextureEntry(1, WGPUShaderStage_Compute)});
    // Groups 0 and 2 are used, so the Vulkan layout must have 3 sets, with index 1 as the gap.
    PipelineLayout* layout = VkPipelineLayoutOf(MakePipelineLayout({first, nullptr, third}));
    ASSERT_NE(Get(layout, 0), nullptr);

    ASSERT_EQ(Calls().pipelineLayouts.size(), 1u);
    const std::vector<VkDescriptorSetLayout>& sets = Calls().pipelineLayouts[0].setLayouts;
    // The device returns the frontend's layout object; the backend object that has the Vulkan
    // handle is the internal one inside it.
    auto* empty = static_cast<BindGroupLayout*>(
        VkDevice()->GetEmptyBindGroupLayout()->GetInternalBindGroupLayout());
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0], VkLayout(first)->GetHandle());
    EXPECT_EQ(sets[1], empty->GetHandle());
    EXPECT_EQ(sets[2], VkLayout(third)->GetHandle());

    // u64 3, then per group a 1 byte and the group layout's key, then the
    // u32 immediate size.
    std::vector<uint8_t> expected(8, 0);
    // The count is expected low byte first, so 3 sits in the first of the 8 bytes and the other
    // seven stay 0.
    expected[0] = 3;
    for (const BindGroupLayoutInternalBase* group :
         {static_cast<const BindGroupLayoutInternalBase*>(VkLayout(first)),
          static_cast<const BindGroupLayoutInternalBase*>(empty),
          static_cast<const BindGroupLayoutInternalBase*>(VkLayout(third))}) {
        // The gap gets the same marker byte and a key of its own, that of the empty layout, so no
        // group is skipped.
        expected.push_back(1);
        expected.insert(expected.end(), group->GetCacheKey().begin(), group->GetCacheKey().end());
    }
    expected.insert(expected.end(), {0, 0, 0, 0});
    const CacheKey& key = layout->GetCacheKey();
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), expected);
}

// Relabelling names every VkPipelineLayout made so far.
TEST_F(VulkanPipelineLayoutTest, LabelReachesEveryVkLayout) {
    WGPUPipelineLayout api = MakePipelineLayout(
        {MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, WGPUShaderStage_Compute)})});
    PipelineLayout* layout = VkPipelineLayoutOf(api);
    // Sizes 0 and 4 make two separate objects, both created before the label is set, so the new
    // name can reach them only through the walk over the map in SetLabelImpl.
    Ref<RefCountedVkPipelineLayout> none = Get(layout, 0);
    Ref<RefCountedVkPipelineLayout> one = Get(layout, 0b1);
    ASSERT_NE(one, nullptr);
    Procs().pipelineLayoutSetLabel(api, {"shared", WGPU_STRLEN});
    for (VkPipelineLayout handle : {none->Get(), one->Get()}) {
        const std::string& name = Calls().names[reinterpret_cast<uint64_t>(handle)];
        EXPECT_TRUE(name.ends_with(";Velt_PipelineLayout_shared")) << name;
    }
}

// With no groups the per-group loop writes nothing, which leaves 8 bytes of count and 4 bytes of
// immediate size, all zero: 12 bytes.
TEST_F(VulkanPipelineLayoutTest, NoGroupsKeyIsCountAndSize) {
    const CacheKey& key = VkPipelineLayoutOf(MakePipelineLayout({}))->GetCacheKey();
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), std::vector<uint8_t>(12, 0));
}

// A pipeline's reference keeps its VkPipelineLayout after the WebGPU layout
// is gone; the last release sends it to the deleter.
TEST_F(VulkanPipelineLayoutTest, VkLayoutOutlivesTheWebGPULayout) {
    auto latestPending = [this] {
        std::lock_guard<std::mutex> lock(VkDevice()->GetDeferredDeleterMutex());
        return VkDevice()->GetDeferredDeleter()->GetLatestPendingSerial();
    };
    const ExecutionSerial releaseSerial = VkQueue()->GetNextSubmitSerial();
    // Nothing may be queued at this serial beforehand, or the final check would pass without the
    // release under test.
    ASSERT_LT(latestPending(), releaseSerial);

    // Not the empty layout, which the device keeps.
    WGPUPipelineLayout api = MakePipelineLayout(
        {MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, WGPUShaderStage_Compute)})});
    // Two references exist now: the one in the layout's map and this one.
    Ref<RefCountedVkPipelineLayout> held = Get(VkPipelineLayoutOf(api), 0b1);
    ASSERT_NE(held, nullptr);
    Procs().pipelineLayoutRelease(api);
    // The API reference is already gone, so TearDown must not release it again.
    mPipelineLayouts.clear();
    // Destroying the WebGPU layout dropped the map's reference, yet `held` keeps the handle from
    // being queued.
    EXPECT_LT(latestPending(), releaseSerial);
    EXPECT_NE(held->Get(), VK_NULL_HANDLE);

    // This was the last reference, so the holder's destructor queues the handle at the serial of
    // the next submit.
    held = nullptr;
    EXPECT_EQ(latestPending(), releaseSerial);
}

}  // namespace
}  // namespace velt::native::vulkan
