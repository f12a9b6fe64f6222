/*
 * Checks how descriptor sets are pooled and reused, and what set layouts, cache keys and
 * descriptor writes come out of bind group layouts. Objects are made through the WebGPU entry
 * points, then cast to their Vulkan classes so that handles and allocator state can be read.
 * Calls() supplies the recorded set layout bindings and descriptor updates, one entry per call,
 * which the tests compare with expected values. Reuse of a freed set depends on order: free it,
 * submit, wait for the serial, then tick the device.
 */
#include "velt/native/vulkan/BindGroupLayoutVk.h"

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velt/native/vulkan/DescriptorSetAllocatorVk.h"
#include "velt/native/vulkan/DescriptorTestHelpersVk.h"
#include "velt/native/vulkan/QueueVk.h"

namespace velt::native::vulkan {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr WGPUShaderStage kCompute = WGPUShaderStage_Compute;
constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

struct SetsPerPoolCase {
    uint32_t descriptorsPerSet;
    uint16_t setsPerPool;
};

TEST(DescriptorSetsPerPoolTest, EveryPoolHoldsAtLeastOneSet) {
    // Above 512 descriptors per set the budget would give pools of no set.
    for (const SetsPerPoolCase& c : std::vector<SetsPerPoolCase>{
             {0, 512}, {1, 512}, {5, 102}, {512, 1}, {513, 1}, {600, 1}, {3000, 1}}) {
        // The expected value is 512 divided by the count, rounded down and kept between 1 and 512:
        // 5 gives 102, while 513 would give 0 and is raised to 1. A count of 0 must not reach the
        // division and gives 512.
        EXPECT_EQ(ComputeDescriptorSetsPerPool(c.descriptorsPerSet), c.setsPerPool)
            << c.descriptorsPerSet;
    }
}

class VulkanDescriptorSetAllocatorTest : public VulkanDescriptorTest {
  protected:
    // 3 uniform buffers and 2 sampled textures.
    WGPUBindGroupLayout MakeFiveDescriptorLayout() {
        // Two types with different counts let the pool test tell apart sizes scaled per type from
        // one total.
        return MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, kCompute),
                           BufferEntry(1, WGPUBufferBindingType_Uniform, kCompute),
                           BufferEntry(2, WGPUBufferBindingType_Uniform, kCompute),
                           TextureEntry(3, kCompute), TextureEntry(4, kCompute)});
    }

    // Submits an empty command buffer, waits for it and ticks the device.
    void SubmitAndComplete() {
        Queue* queue = VkQueue();
        // Called for its effect on the queue alone, so the returned context is ignored: it gives
        // the submit below an empty command buffer to send.
        queue->GetRecordingContext(PendingSubmitMode::Normal);
        ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
        // The serial is read after the submit, so the wait covers the work just sent.
        ASSERT_FALSE(
            queue->WaitForQueueSerial(queue->GetLastSubmittedSerial(), UINT64_MAX).IsError());
        // Waiting alone does not hand freed sets back; the tick has to follow it, once the serial
        // is known to be complete.
        Procs().deviceTick(mDevice);
    }
};

TEST_F(VulkanDescriptorSetAllocatorTest, PoolsHoldFiveHundredTwelveDescriptors) {
    BindGroupLayout* layout = VkLayout(MakeFiveDescriptorLayout());
    DescriptorSetAllocator* allocator = layout->GetDescriptorSetAllocatorForTesting();
    // Five descriptors per set give 512 / 5 = 102 sets, using 510 of the 512; the remaining 2
    // cannot make another set.
    EXPECT_EQ(allocator->GetMaxSetsForTesting(), 102u);
    std::vector<std::pair<VkDescriptorType, uint32_t>> sizes;
    for (const VkDescriptorPoolSize& size : allocator->GetPoolSizesForTesting()) {
        sizes.emplace_back(size.type, size.descriptorCount);
    }
    // Each type's count in one set times the sets per pool: 3 * 102 = 306 and 2 * 102 = 204. The
    // order of the sizes is left open.
    EXPECT_THAT(sizes, UnorderedElementsAre(Pair(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 306u),
                                            Pair(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 204u)));

    // 102 sets fill the first pool; the 103rd needs a second one.
    std::vector<DescriptorSetSlot> slots;
    for (int i = 0; i < 102; ++i) {
        ResultOrError<DescriptorSetSlot> slot = allocator->Allocate(layout->GetHandle());
        ASSERT_FALSE(slot.IsError());
        slots.push_back(slot.AcquireSuccess());
    }
    EXPECT_EQ(allocator->GetPoolCountForTesting(), 1u);
    // A new pool hands out its highest set first.
    EXPECT_EQ(slots.front().setIndex, 101u);
    // Nothing has been freed yet, so this request cannot be met from the full pool and must open
    // pool index 1.
    ResultOrError<DescriptorSetSlot> extra = allocator->Allocate(layout->GetHandle());
    ASSERT_FALSE(extra.IsError());
    slots.push_back(extra.AcquireSuccess());
    EXPECT_EQ(allocator->GetPoolCountForTesting(), 2u);
    EXPECT_EQ(slots.back().poolIndex, 1u);
    // Iterates by reference because Deallocate clears the handle in the caller's slot, which is
    // what the check reads.
    for (DescriptorSetSlot& slot : slots) {
        allocator->Deallocate(&slot);
        EXPECT_EQ(slot.set, VK_NULL_HANDLE);
    }
}

TEST_F(VulkanDescriptorSetAllocatorTest, EmptyLayoutGetsOneUniformBufferPerSet) {
    WGPUBindGroupLayout layout = MakeLayout({});
    DescriptorSetAllocator* allocator = VkLayout(layout)->GetDescriptorSetAllocatorForTesting();
    EXPECT_EQ(allocator->GetMaxSetsForTesting(), 512u);
    ASSERT_EQ(allocator->GetPoolSizesForTesting().size(), 1u);
    EXPECT_EQ(allocator->GetPoolSizesForTesting()[0].type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    // One descriptor for the whole pool, not one for each of its 512 sets: this size is not
    // multiplied, since sets of an empty layout use no descriptor.
    EXPECT_EQ(allocator->GetPoolSizesForTesting()[0].descriptorCount, 1u);

    WGPUBindGroup first = MakeBindGroup(layout, {});
    WGPUBindGroup second = MakeBindGroup(layout, {});
    ASSERT_NE(first, nullptr);
    EXPECT_NE(VkBindGroup(first)->GetHandle(), VK_NULL_HANDLE);
    EXPECT_NE(VkBindGroup(first)->GetHandle(), VkBindGroup(second)->GetHandle());
    // Creating a bind group issues one update call even when there is nothing to write, so two
    // groups leave two records and the first is empty.
    ASSERT_EQ(Calls().updates.size(), 2u);
    EXPECT_TRUE(Calls().updates[0].empty());
}

TEST_F(VulkanDescriptorSetAllocatorTest, FreedSetWaitsForTheNextSubmitSerial) {
    BindGroupLayout* layout = VkLayout(MakeFiveDescriptorLayout());
    DescriptorSetAllocator* allocator = layout->GetDescriptorSetAllocatorForTesting();
    // Uses EXPECT and a default slot on failure, since a gtest ASSERT returns without a value and
    // cannot be used in a lambda that returns a slot.
    auto allocate = [&] {
        ResultOrError<DescriptorSetSlot> slot = allocator->Allocate(layout->GetHandle());
        EXPECT_FALSE(slot.IsError());
        return slot.IsError() ? DescriptorSetSlot{} : slot.AcquireSuccess();
    };

    DescriptorSetSlot first = allocate();
    DescriptorSetSlot second = allocate();
    // The handles are copied out first, because Deallocate nulls the one in the slot.
    const VkDescriptorSet firstSet = first.set;
    const VkDescriptorSet secondSet = second.set;
    // Both freed while recording for the same serial.
    allocator->Deallocate(&first);
    allocator->Deallocate(&second);

    // A tick before that serial completes changes nothing.
    Procs().deviceTick(mDevice);
    // With both freed sets still held back, this one has to be a set of the pool that was never
    // handed out.
    DescriptorSetSlot third = allocate();
    EXPECT_NE(third.set, firstSet);
    EXPECT_NE(third.set, secondSet);

    SubmitAndComplete();
    // Both come back together, the last freed first.
    DescriptorSetSlot fourth = allocate();
    // The free list works as a stack: the first set is pushed, then the second, so they come off
    // as second, then first.
    DescriptorSetSlot fifth = allocate();
    EXPECT_EQ(fourth.set, secondSet);
    EXPECT_EQ(fifth.set, firstSet);
    for (DescriptorSetSlot* slot : {&third, &fourth, &fifth}) {
        allocator->Deallocate(slot);
    }
}

TEST_F(VulkanDescriptorSetAllocatorTest, DestroyedBindGroupSetIsReusedAfterSubmit) {
    WGPUBindGroupLayout layout = MakeLayout({});
    WGPUBindGroup group = MakeBindGroup(layout, {});
    const VkDescriptorSet set = VkBindGroup(group)->GetHandle();
    Procs().bindGroupRelease(group);
    // The group was released by hand above, so its entry is taken out of the fixture's list, which
    // must not keep a handle the test has given up.
    mBindGroups.pop_back();
    // No submit has happened since the release, so the freed set is not available and another one
    // is used.
    EXPECT_NE(VkBindGroup(MakeBindGroup(layout, {}))->GetHandle(), set);
    SubmitAndComplete();
    // The returned set is now on top of the free list, ahead of the pool's unused ones, so the
    // next group gets that very handle.
    EXPECT_EQ(VkBindGroup(MakeBindGroup(layout, {}))->GetHandle(), set);
}

// Validation is off, so that a layout may exceed what one pool holds.
class VulkanLargeLayoutTest : public VulkanDescriptorTest {
  protected:
    VulkanLargeLayoutTest() { mExtraToggles = {"skip_validation"}; }
};

// More descriptors per set than a pool's budget still give one set per
// pool, and working bind groups.
TEST_F(VulkanLargeLayoutTest, SixHundredDescriptorsGiveOneSetPerPool) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (uint32_t i = 0; i < 600; ++i) {
        entries.push_back(BufferEntry(i, WGPUBufferBindingType_Uniform, kCompute));
    }
    WGPUBindGroupLayout layout = MakeLayout(entries);
    DescriptorSetAllocator* allocator = VkLayout(layout)->GetDescriptorSetAllocatorForTesting();
    EXPECT_EQ(allocator->GetMaxSetsForTesting(), 1u);
    ASSERT_EQ(allocator->GetPoolSizesForTesting().size(), 1u);
    // 600 descriptors times one set: the pool is sized for the whole set and so goes beyond the
    // usual 512.
    EXPECT_EQ(allocator->GetPoolSizesForTesting()[0].descriptorCount, 600u);

    // One buffer serves all 600 bindings, since the test counts the writes and not what they point
    // at.
    WGPUBuffer buffer = MakeBuffer(256, WGPUBufferUsage_Uniform);
    std::vector<WGPUBindGroupEntry> bindings;
    for (uint32_t i = 0; i < 600; ++i) {
        bindings.push_back(BufferBinding(i, buffer, 16));
    }
    WGPUBindGroup first = MakeBindGroup(layout, bindings);
    WGPUBindGroup second = MakeBindGroup(layout, bindings);
    EXPECT_NE(VkBindGroup(first)->GetHandle(), VK_NULL_HANDLE);
    EXPECT_NE(VkBindGroup(second)->GetHandle(), VK_NULL_HANDLE);
    // Each pool holds a single set, so two live groups need two pools.
    EXPECT_EQ(allocator->GetPoolCountForTesting(), 2u);
    ASSERT_EQ(Calls().updates.size(), 2u);
    // 600 writes also exceed the 32 that the write arrays keep inline, so this covers their heap
    // storage.
    EXPECT_EQ(Calls().updates[1].size(), 600u);
}

class VulkanBindGroupLayoutTest : public VulkanDescriptorTest {};

// Vulkan bindings are the dense binding indices, and the cache key holds
// exactly the create info: flags, u64 count, four u32 per binding.
TEST_F(VulkanBindGroupLayoutTest, BindingsAreDenseIndicesAndKeyed) {
    WGPUBindGroupLayout api =
        MakeLayout({BufferEntry(7, WGPUBufferBindingType_Storage, kCompute),
                    BufferEntry(300, WGPUBufferBindingType_Uniform, kCompute | kFragment)});
    BindGroupLayout* layout = VkLayout(api);
    ASSERT_EQ(Calls().setLayouts.size(), 1u);
    const std::vector<VkDescriptorSetLayoutBinding>& bindings = Calls().setLayouts[0];
    ASSERT_EQ(bindings.size(), 2u);
    // Numbers 7 and 300 become indices 0 and 1, but which gets which is up to the layout, so the
    // test asks instead of assuming an order.
    const BindingIndex storageIndex = layout->GetBindingIndex(7);
    const BindingIndex uniformIndex = layout->GetBindingIndex(300);
    EXPECT_THAT((std::vector<uint32_t>{bindings[0].binding, bindings[1].binding}),
                ::testing::UnorderedElementsAre(0u, 1u));

    std::vector<uint32_t> words;
    // Low half first, which is how a 64-bit count lies in little-endian memory: 2 becomes the
    // words 2, 0.
    auto push64 = [&](uint64_t value) {
        words.push_back(static_cast<uint32_t>(value));
        words.push_back(static_cast<uint32_t>(value >> 32));
    };
    words.push_back(0);
    push64(2);
    // Written in binding-number order.
    for (auto [index, type, stages] :
         {std::tuple<uint32_t, VkDescriptorType, uint32_t>{
              storageIndex, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_COMPUTE_BIT},
          std::tuple<uint32_t, VkDescriptorType, uint32_t>{
              uniformIndex, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
              VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT}}) {
        // The order follows the application's numbers, 7 before 300, whatever their dense indices
        // are. The 1 is the descriptor count. In total 1 + 2 + 2 * 4 = 11 words, or 44 bytes.
        words.insert(words.end(),
                     {index, static_cast<uint32_t>(type), 1u, static_cast<uint32_t>(stages)});
    }
    std::vector<uint8_t> expected(words.size() * 4);
    std::memcpy(expected.data(), words.data(), expected.size());
    const CacheKey& key = layout->GetCacheKey();
    // Comparing whole vectors checks the length too, so a field added to the key fails here even
    // if the old bytes stay the same.
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), expected);
}

// The static sampler serving one texture becomes a combined image sampler at
// its own index; the texture's index gets no binding.
class VulkanStaticSamplerLayoutTest : public VulkanDescriptorTest {
  protected:
    VulkanStaticSamplerLayoutTest() {
        mAllowUnsafeApis = true;
        mRequiredFeatures = {WGPUFeatureName_StaticSamplers};
    }

    WGPUBindGroupLayout MakeStaticSamplerLayout(WGPUSampler sampler) {
        WGPUStaticSamplerBindingLayout staticSampler = {};
        staticSampler.chain.sType = WGPUSType_StaticSamplerBindingLayout;
        staticSampler.sampler = sampler;
        // An application binding number, so it must stay equal to the number of the texture entry
        // below.
        staticSampler.sampledTextureBinding = 1;
        WGPUBindGroupLayoutEntry samplerEntry = {};
        samplerEntry.binding = 0;
        samplerEntry.visibility = kFragment;
        // Points into a local variable: the entry is copied into the vector but the chain is not,
        // so the layout has to be made before this function returns.
        samplerEntry.nextInChain = &staticSampler.chain;
        return MakeLayout({samplerEntry, TextureEntry(1, kFragment),
                           BufferEntry(2, WGPUBufferBindingType_Uniform, kFragment)});
    }
};

TEST_F(VulkanStaticSamplerLayoutTest, SingleTextureSamplerIsOneCombinedBinding) {
    WGPUSampler sampler = MakeSampler();
    BindGroupLayout* layout = VkLayout(MakeStaticSamplerLayout(sampler));
    const BindingIndex samplerIndex = layout->GetBindingIndex(0);
    const BindingIndex textureIndex = layout->GetBindingIndex(1);
    ASSERT_EQ(layout->GetStaticSamplerIndexForTexture(textureIndex), samplerIndex);
    // The lookup goes one way, from texture to sampler; asking with the sampler's own index finds
    // nothing.
    EXPECT_EQ(layout->GetStaticSamplerIndexForTexture(samplerIndex), std::nullopt);

    ASSERT_EQ(Calls().setLayouts.size(), 1u);
    const std::vector<VkDescriptorSetLayoutBinding>& bindings = Calls().setLayouts[0];
    // Three entries give two Vulkan bindings, because the sampler and its texture share one.
    ASSERT_EQ(bindings.size(), 2u);
    for (const VkDescriptorSetLayoutBinding& binding : bindings) {
        EXPECT_NE(binding.binding, textureIndex);
        if (binding.binding == samplerIndex) {
            EXPECT_EQ(binding.descriptorType, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
            ASSERT_NE(binding.pImmutableSamplers, nullptr);
        }
    }
    // The merged pair counts once, as a combined image sampler. A sampled image entry here would
    // mean that pools reserve descriptors no set uses.
    EXPECT_THAT(layout->GetDescriptorCountsForTesting(),
                UnorderedElementsAre(Pair(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1u),
                                     Pair(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1u)));
}

// Immutable samplers stay out of the key.
TEST_F(VulkanStaticSamplerLayoutTest, KeysIgnoreWhichSampler) {
    WGPUSamplerDescriptor nearest = {};
    // WebGPU requires an anisotropy of at least 1, so the zeroed field cannot stay as it is.
    nearest.maxAnisotropy = 1;
    nearest.lodMaxClamp = 32.0f;
    WGPUSamplerDescriptor linear = nearest;
    // The magnification filter is the only difference, enough to make two distinct samplers.
    linear.magFilter = WGPUFilterMode_Linear;
    WGPUSampler first = nullptr;
    WGPUSampler second = nullptr;
    ExpectNoError([&] {
        first = Procs().deviceCreateSampler(mDevice, &nearest);
        second = Procs().deviceCreateSampler(mDevice, &linear);
    });
    mSamplers.push_back(first);
    mSamplers.push_back(second);
    BindGroupLayout* a = VkLayout(MakeStaticSamplerLayout(first));
    BindGroupLayout* b = VkLayout(MakeStaticSamplerLayout(second));
    // Without this the next check could pass trivially, by comparing one deduplicated layout with
    // itself.
    ASSERT_NE(a, b);
    EXPECT_EQ(a->GetCacheKey(), b->GetCacheKey());
}

}  // namespace
}  // namespace velt::native::vulkan
