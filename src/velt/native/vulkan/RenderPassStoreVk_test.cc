/*
 * Checks which create info the store hands to Vulkan and when it does so. The fixture replaces
 * CreateRenderPass in the device's function table with a hook that copies each request into
 * mCaptured, optionally fails it, and otherwise forwards it to the real function. Tests build a
 * key, fetch it through Get and then inspect the captured attachments and subpasses, or count
 * captures and cache entries to tell a hit from a creation. The hook is a plain function without a
 * context argument, so it reaches the fixture through globals that SetUp fills and TearDown
 * resets.
 */
#include "velt/native/vulkan/RenderPassStoreVk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

using wgpu::LoadOp;
using wgpu::StoreOp;
using wgpu::TextureFormat;

// What one vkCreateRenderPass was asked for.
struct CapturedSubpass {
    // Copies of the references, unused slots included, so that an index here is a slot number.
    std::vector<VkAttachmentReference> colors;
    std::vector<VkAttachmentReference> inputs;
    bool hasResolves = false;
    bool hasDepthStencil = false;
    // Meaningful only when hasDepthStencil is true.
    VkImageLayout depthStencilLayout = VK_IMAGE_LAYOUT_UNDEFINED;
};
struct CapturedRenderPass {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<CapturedSubpass> subpasses;
    uint32_t dependencyCount = 0;
};
// Points at the running fixture's vector, and is null between tests.
std::vector<CapturedRenderPass>* gRenderPasses = nullptr;
PFN_vkCreateRenderPass gRealCreateRenderPass = nullptr;
// How many of the next creations fail; the hook counts it down to 0.
int gFailures = 0;

// Copies the arrays rather than the pointers, because the store builds the create info from locals
// that are gone once creation returns.
VKAPI_ATTR VkResult VKAPI_CALL CaptureCreateRenderPass(VkDevice device,
                                                       const VkRenderPassCreateInfo* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkRenderPass* renderPass) {
    CapturedRenderPass captured;
    captured.attachments.assign(info->pAttachments, info->pAttachments + info->attachmentCount);
    for (uint32_t i = 0; i < info->subpassCount; ++i) {
        const VkSubpassDescription& subpass = info->pSubpasses[i];
        CapturedSubpass s;
        s.colors.assign(subpass.pColorAttachments,
                        subpass.pColorAttachments + subpass.colorAttachmentCount);
        // Without an expansion the pointer is null and the count 0, which makes an empty range.
        s.inputs.assign(subpass.pInputAttachments,
                        subpass.pInputAttachments + subpass.inputAttachmentCount);
        s.hasResolves = subpass.pResolveAttachments != nullptr;
        s.hasDepthStencil = subpass.pDepthStencilAttachment != nullptr;
        if (s.hasDepthStencil) {
            s.depthStencilLayout = subpass.pDepthStencilAttachment->layout;
        }
        captured.subpasses.push_back(s);
    }
    captured.dependencyCount = info->dependencyCount;
    // Recorded before the failure check, so a failed attempt counts as a capture too.
    gRenderPasses->push_back(captured);
    if (gFailures > 0) {
        --gFailures;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    return gRealCreateRenderPass(device, info, allocator, renderPass);
}

class VulkanRenderPassStoreTest : public VulkanDeviceTest {
  protected:
    // The base class has to create the device first, as the function table belongs to it. After a
    // fatal failure there, the table is left alone.
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        gRenderPasses = &mCaptured;
        VulkanFunctions* functions = VkDevice()->GetMutableFunctionsForTesting();
        gRealCreateRenderPass = functions->CreateRenderPass;
        functions->CreateRenderPass = CaptureCreateRenderPass;
    }
    // Puts the real function back while the device still exists, so before the base class tears
    // down. A null mDevice means there is no table to restore.
    void TearDown() override {
        if (mDevice != nullptr) {
            VkDevice()->GetMutableFunctionsForTesting()->CreateRenderPass = gRealCreateRenderPass;
        }
        gRenderPasses = nullptr;
        gFailures = 0;
        VulkanDeviceTest::TearDown();
    }

    // On failure the expectation is recorded but the test goes on, and the result keeps its null
    // handle because the store writes it only on success.
    CachedRenderPass Get(const RenderPassKey& key) {
        CachedRenderPass pass;
        EXPECT_FALSE(Store()->GetRenderPass(key, &pass).IsError());
        return pass;
    }
    RenderPassStore* Store() const { return VkDevice()->GetRenderPassStore(); }

    std::vector<CapturedRenderPass> mCaptured;
};

// Mask 0b101 gives two packed attachments but three colour references: slot 0 refers to attachment
// 0, slot 1 is unused and slot 2 refers to attachment 1.
TEST_F(VulkanRenderPassStoreTest, ColorIndicesWithAGap) {
    RenderPassKey key;
    key.SetColor(0, TextureFormat::RGBA8Unorm, LoadOp::Clear, StoreOp::Store, false);
    key.SetColor(2, TextureFormat::R32Float, LoadOp::Load, StoreOp::Discard, false);
    const CachedRenderPass pass = Get(key);
    EXPECT_NE(pass.renderPass, VK_NULL_HANDLE);
    EXPECT_EQ(pass.mainSubpass, 0u);
    ASSERT_EQ(mCaptured.size(), 1u);
    const CapturedRenderPass& c = mCaptured[0];
    ASSERT_EQ(c.attachments.size(), 2u);
    EXPECT_EQ(c.attachments[0].format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(c.attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
    EXPECT_EQ(c.attachments[1].storeOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
    ASSERT_EQ(c.subpasses.size(), 1u);
    ASSERT_EQ(c.subpasses[0].colors.size(), 3u);
    EXPECT_EQ(c.subpasses[0].colors[0].attachment, 0u);
    EXPECT_EQ(c.subpasses[0].colors[1].attachment, VK_ATTACHMENT_UNUSED);
    EXPECT_EQ(c.subpasses[0].colors[2].attachment, 1u);
    EXPECT_FALSE(c.subpasses[0].hasResolves);
    EXPECT_EQ(c.dependencyCount, 0u);
}

// With an empty colour mask the depth-stencil attachment is number 0. Read-only depth beside
// writable stencil needs the mixed layout, expected in the reference and at both ends of the pass.
TEST_F(VulkanRenderPassStoreTest, DepthStencilOnlyAndMixedReadOnly) {
    RenderPassKey key;
    key.SetDepthStencil(TextureFormat::Depth24PlusStencil8, LoadOp::Load, StoreOp::Store,
                        /*depthReadOnlyValue=*/true, LoadOp::Clear, StoreOp::Store,
                        /*stencilReadOnlyValue=*/false);
    Get(key);
    ASSERT_EQ(mCaptured.size(), 1u);
    const CapturedRenderPass& c = mCaptured[0];
    ASSERT_EQ(c.attachments.size(), 1u);
    EXPECT_TRUE(c.subpasses[0].colors.empty());
    EXPECT_EQ(c.subpasses[0].depthStencilLayout,
              VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(c.attachments[0].initialLayout,
              VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(c.attachments[0].finalLayout,
              VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(c.attachments[0].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
}

TEST_F(VulkanRenderPassStoreTest, EqualKeysShareOneRenderPass) {
    RenderPassKey a;
    a.SetColor(1, TextureFormat::RGBA8Unorm, LoadOp::Load, StoreOp::Store, false);
    RenderPassKey b = a;
    // Values outside the mask, and depth-stencil values without the
    // attachment, do not count.
    b.colorFormats[3] = TextureFormat::R8Unorm;
    // Written to the field directly, because SetColor would also set the mask bit and make the
    // slot count.
    b.colorLoadOps[0] = LoadOp::Clear;
    b.depthStencilFormat = TextureFormat::Depth32Float;
    b.depthReadOnly = true;
    EXPECT_TRUE(RenderPassKey::EqualityFunc()(a, b));
    EXPECT_EQ(RenderPassKey::HashFunc()(a), RenderPassKey::HashFunc()(b));
    // Whichever call runs first creates the pass and the other finds it, hence the single capture
    // below.
    EXPECT_EQ(Get(a).renderPass, Get(b).renderPass);
    EXPECT_EQ(mCaptured.size(), 1u);

    // Setting slot 1 again replaces its load op, and that one difference is enough for a second
    // render pass.
    RenderPassKey cleared = a;
    cleared.SetColor(1, TextureFormat::RGBA8Unorm, LoadOp::Clear, StoreOp::Store, false);
    EXPECT_FALSE(RenderPassKey::EqualityFunc()(a, cleared));
    EXPECT_NE(Get(cleared).renderPass, Get(a).renderPass);
    // This counts the whole store, so it relies on the fixture's device starting with no cached
    // render passes.
    EXPECT_EQ(Store()->GetCachedCountForTesting(), 2u);
}

// Only colour 0 expands, yet both colours resolve. That shows the two kinds of resolve attachment
// side by side: number 3 is loaded and starts readable by shaders, number 4 is not loaded.
TEST_F(VulkanRenderPassStoreTest, MultisampledWithResolveAndExpansion) {
    RenderPassKey key;
    key.SetColor(0, TextureFormat::RGBA8Unorm, LoadOp::ExpandResolveTexture, StoreOp::Store, true);
    key.SetColor(1, TextureFormat::RGBA8Unorm, LoadOp::Clear, StoreOp::Store, true);
    // Depth32Float has no stencil, so the stencil ops stay Undefined.
    key.SetDepthStencil(TextureFormat::Depth32Float, LoadOp::Clear, StoreOp::Store, false,
                        LoadOp::Undefined, StoreOp::Undefined, false);
    key.SetSampleCount(4);
    const CachedRenderPass pass = Get(key);
    EXPECT_EQ(pass.mainSubpass, 1u);
    ASSERT_EQ(mCaptured.size(), 1u);
    const CapturedRenderPass& c = mCaptured[0];
    // Colour 0, colour 1, depth, resolve 0, resolve 1.
    ASSERT_EQ(c.attachments.size(), 5u);
    EXPECT_EQ(c.attachments[0].samples, VK_SAMPLE_COUNT_4_BIT);
    // The expansion draws into this attachment, so nothing is loaded into it; the contents come
    // from attachment 3.
    EXPECT_EQ(c.attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    EXPECT_EQ(c.attachments[2].samples, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(c.attachments[3].samples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(c.attachments[3].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(c.attachments[3].initialLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(c.attachments[4].loadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    EXPECT_EQ(c.attachments[4].initialLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    ASSERT_EQ(c.subpasses.size(), 2u);
    // The input count ends at the highest expanded slot: 0 + 1 = 1, although slot 1 has a resolve
    // target as well.
    ASSERT_EQ(c.subpasses[0].inputs.size(), 1u);
    EXPECT_EQ(c.subpasses[0].inputs[0].attachment, 3u);
    // Resolving belongs to the main subpass alone, after the drawing is done.
    EXPECT_FALSE(c.subpasses[0].hasResolves);
    EXPECT_TRUE(c.subpasses[1].hasResolves);
    EXPECT_TRUE(c.subpasses[1].inputs.empty());
    EXPECT_EQ(c.dependencyCount, 2u);
}

// Vulkan images of this backend have 1 or 4 samples, whatever other count a
// key carries; each count is still a key of its own.
TEST_F(VulkanRenderPassStoreTest, SampleCountsOtherThanOneAreFour) {
    for (uint32_t count : {1u, 2u, 4u, 8u}) {
        RenderPassKey key;
        key.SetColor(0, TextureFormat::RGBA8Unorm, LoadOp::Load, StoreOp::Store, false);
        key.SetSampleCount(count);
        Get(key);
        // Stops before back() would be called on an empty vector.
        ASSERT_FALSE(mCaptured.empty());
        // The newest capture belongs to this count, since each count misses the cache and causes a
        // creation.
        EXPECT_EQ(mCaptured.back().attachments[0].samples,
                  count == 1 ? VK_SAMPLE_COUNT_1_BIT : VK_SAMPLE_COUNT_4_BIT)
            << count;
    }
    // Counts 2, 4 and 8 ask Vulkan for the same samples, but the key compares the raw count, so
    // four entries exist.
    EXPECT_EQ(Store()->GetCachedCountForTesting(), 4u);
}

// One failure is armed, so the first request fails and the second, for the same key, reaches the
// real function. Two captures prove that the second was a fresh attempt and not a cached result.
TEST_F(VulkanRenderPassStoreTest, FailedCreationIsNotCached) {
    RenderPassKey key;
    key.SetColor(0, TextureFormat::BGRA8Unorm, LoadOp::Load, StoreOp::Store, false);
    gFailures = 1;
    CachedRenderPass unused;
    MaybeError failed = Store()->GetRenderPass(key, &unused);
    ASSERT_TRUE(failed.IsError());
    std::unique_ptr<ErrorData> error = failed.AcquireError();
    EXPECT_NE(error->GetMessage().find("CreateRenderPass failed with"), std::string::npos)
        << error->GetMessage();
    EXPECT_EQ(Store()->GetCachedCountForTesting(), 0u);
    EXPECT_NE(Get(key).renderPass, VK_NULL_HANDLE);
    EXPECT_EQ(mCaptured.size(), 2u);
}

}  // namespace
}  // namespace velt::native::vulkan
