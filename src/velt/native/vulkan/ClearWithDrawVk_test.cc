// Clears by drawing on lavapipe with the validation layers: the attachments
// read back with the values a native clear gives, 32-bit integers beyond
// 2^24 exactly, and attachments that are loaded keep their contents.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/InternalPipelineStore.h"
#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

// Adds what the clear tests share to the render fixture. The pixels look the same whether a clear
// was native or drawn, so the tests also look at the number of clear pipelines the device holds to
// see which way was taken.
class VulkanClearWithDrawTest : public VulkanRenderTest {
  protected:
    // Stores the result so that it can be read back, and has no resolve target. Tests that need a
    // load, a resolve or a discard change the returned structure.
    WGPURenderPassColorAttachment ClearAttachment(WGPUTextureView view, WGPUColor value) {
        return ColorAttachment(view, nullptr, WGPULoadOp_Clear, WGPUStoreOp_Store, value);
    }

    size_t DrawPipelineCount() {
        return VkDevice()->GetInternalPipelines()->clearWithDrawPipelines.size();
    }

    // Copies instead of casting the pointer, which avoids alignment and aliasing trouble. Bytes
    // beyond a multiple of four are dropped. The check for empty keeps a possibly null data() away
    // from memcpy.
    static std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
        std::vector<uint32_t> words(bytes.size() / 4);
        if (!words.empty()) {
            std::memcpy(words.data(), bytes.data(), words.size() * 4);
        }
        return words;
    }
};

class VulkanClearBigIntegerWithDrawTest : public VulkanClearWithDrawTest {
  protected:
    void SetUp() override {
        // Set before the base SetUp runs, so that the toggle is already in place for whatever that
        // sets up.
        mExtraToggles = {"apply_clear_big_integer_color_value_with_draw"};
        VulkanClearWithDrawTest::SetUp();
    }
};

class VulkanClearColorWithDrawTest : public VulkanClearWithDrawTest {
  protected:
    void SetUp() override {
        mExtraToggles = {"clear_color_with_draw"};
        VulkanClearWithDrawTest::SetUp();
    }
};

// Integers a float cannot hold read back exactly from one draw clearing two
// attachments of different integer types.
TEST_F(VulkanClearBigIntegerWithDrawTest, BigIntegersReadBackExactly) {
    WGPUTexture uintTarget = MakeTarget(WGPUTextureFormat_RGBA32Uint);
    WGPUTexture sintTarget = MakeTarget(WGPUTextureFormat_RG32Sint);
    // 16777217 is 2^24 + 1, the first integer a float cannot hold: it would come back as 16777216.
    // 4294967295 would round up to 2^32, beyond the type's range. WGPUColor holds doubles, which
    // represent all 32-bit integers exactly.
    EXPECT_EQ(
        Pass({ClearAttachment(MakeView(uintTarget), {16777217, 4294967295.0, 0, 2147483648.0}),
              ClearAttachment(MakeView(sintTarget), {-16777217, 2147483647.0, 0, 0})}),
        "");
    // Both attachments are cleared in one pass by a single pipeline, not by one for each.
    EXPECT_EQ(DrawPipelineCount(), 1u);
    // 4 × 4 texels of 16 bytes are 256 bytes, or 64 words; channel c of a texel is at 4 * texel +
    // c. The two-channel target below has 8 bytes per texel and so 32 words.
    const std::vector<uint32_t> uints = Words(ReadTexture(uintTarget, 4, 4, 16));
    ASSERT_EQ(uints.size(), 64u);
    for (size_t texel = 0; texel < 16; ++texel) {
        SCOPED_TRACE(texel);
        EXPECT_EQ(uints[4 * texel + 0], 16777217u);
        EXPECT_EQ(uints[4 * texel + 1], 4294967295u);
        EXPECT_EQ(uints[4 * texel + 2], 0u);
        EXPECT_EQ(uints[4 * texel + 3], 2147483648u);
    }
    const std::vector<uint32_t> sints = Words(ReadTexture(sintTarget, 4, 4, 8));
    ASSERT_EQ(sints.size(), 32u);
    for (size_t texel = 0; texel < 16; ++texel) {
        SCOPED_TRACE(texel);
        EXPECT_EQ(static_cast<int32_t>(sints[2 * texel + 0]), -16777217);
        EXPECT_EQ(static_cast<int32_t>(sints[2 * texel + 1]), 2147483647);
    }
}

// Every clear is drawn: float, sint and uint attachments, with values that
// the format clamps, read back as the native clear gives them.
TEST_F(VulkanClearColorWithDrawTest, AttachmentsReadBackAsNativeClears) {
    struct Case {
        const char* name;
        WGPUTextureFormat format;
        uint32_t texelSize;
        WGPUColor value;
        // The expected bytes of one texel; there must be exactly texelSize of them, as they are
        // compared with a slice of that length.
        std::vector<uint8_t> texel;
    };
    auto bytesOf = [](std::vector<uint32_t> words) {
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    };
    // The same values as the float case's clear colour, rounded to float as the attachment stores
    // them: 0.1 and 1e10 are compared by the bits of their nearest float.
    float floats[4] = {0.1f, -2.5f, 1e10f, 1.0f};
    std::vector<uint32_t> floatWords(4);
    std::memcpy(floatWords.data(), floats, 16);
    // Unorm values scale by 255: 0.2 gives 51 and 0.6 gives 153. The integer cases clamp and then
    // cut off the fraction: -300 becomes -128 (0x80), -1.5 becomes -1 (0xFF), 300 becomes 255, -4
    // becomes 0 and 7.9 becomes 7.
    const std::vector<Case> cases = {
        {"unorm", WGPUTextureFormat_RGBA8Unorm, 4, {0.2, 0.4, 0.6, 1.0}, {51, 102, 153, 255}},
        {"float", WGPUTextureFormat_RGBA32Float, 16, {0.1, -2.5, 1e10, 1.0}, bytesOf(floatWords)},
        {"sint clamped",
         WGPUTextureFormat_RGBA8Sint,
         4,
         {-300, 5, 127, -1.5},
         {0x80, 5, 127, 0xFF}},
        {"uint clamped", WGPUTextureFormat_RGBA8Uint, 4, {300, 5, -4, 7.9}, {255, 5, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUTexture target = MakeTarget(c.format);
        EXPECT_EQ(Pass({ClearAttachment(MakeView(target), c.value)}), "");
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, c.texelSize);
        ASSERT_EQ(texels.size(), 16u * c.texelSize);
        for (size_t texel = 0; texel < 16; ++texel) {
            EXPECT_EQ(std::vector<uint8_t>(texels.begin() + texel * c.texelSize,
                                           texels.begin() + (texel + 1) * c.texelSize),
                      c.texel)
                << "texel " << texel;
        }
    }
    // Each case has a format of its own and so needs its own pipeline: four cases, four pipelines.
    // A smaller number would mean that some clear was not drawn.
    EXPECT_EQ(DrawPipelineCount(), cases.size());
}

// A 4× multisampled attachment is cleared by a 4-sample draw; its resolve
// target shows the value.
TEST_F(VulkanClearColorWithDrawTest, MultisampledAttachmentResolvesToTheClearValue) {
    WGPUTextureDescriptor descriptor = {};
    // The attachment is not readable by copy; the test sees its contents through the resolve
    // target alone.
    descriptor.usage = WGPUTextureUsage_RenderAttachment;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 4;
    WGPUTexture multisampled = Procs().deviceCreateTexture(mDevice, &descriptor);
    mTextures.push_back(multisampled);
    WGPUTexture resolve = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPassColorAttachment attachment =
        ClearAttachment(MakeView(multisampled), {0.2, 0.4, 0.6, 1.0});
    attachment.resolveTarget = MakeView(resolve);
    // Discards the samples after the resolve: the resolve target still receives the clear value.
    attachment.storeOp = WGPUStoreOp_Discard;
    EXPECT_EQ(Pass({attachment}), "");
    const std::vector<uint8_t> texels = ReadTexture(resolve, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (size_t texel = 0; texel < 16; ++texel) {
        EXPECT_EQ(std::vector<uint8_t>(texels.begin() + texel * 4, texels.begin() + texel * 4 + 4),
                  (std::vector<uint8_t>{51, 102, 153, 255}))
            << "texel " << texel;
    }
    EXPECT_EQ(DrawPipelineCount(), 1u);
}

// An attachment that is loaded beside one cleared by the draw keeps its
// contents: the draw does not write it.
TEST_F(VulkanClearColorWithDrawTest, LoadedAttachmentIsUntouched) {
    WGPUTexture kept = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTexture cleared = MakeTarget(WGPUTextureFormat_RGBA8Uint);
    EXPECT_EQ(Pass({ClearAttachment(MakeView(kept), {1.0, 0.0, 0.0, 1.0})}), "");
    // Green is a decoy: with the load operation the clear value must be ignored. If the draw used
    // it, the texels would read 0, 255, 0, 255 and not the red of the first pass.
    WGPURenderPassColorAttachment load = ClearAttachment(MakeView(kept), {0.0, 1.0, 0.0, 1.0});
    load.loadOp = WGPULoadOp_Load;
    EXPECT_EQ(Pass({load, ClearAttachment(MakeView(cleared), {1, 2, 3, 4})}), "");
    const std::vector<uint8_t> keptTexels = ReadTexture(kept, 4, 4, 4);
    const std::vector<uint8_t> clearedTexels = ReadTexture(cleared, 4, 4, 4);
    ASSERT_EQ(keptTexels.size(), 64u);
    ASSERT_EQ(clearedTexels.size(), 64u);
    for (size_t texel = 0; texel < 16; ++texel) {
        SCOPED_TRACE(texel);
        // The first pass's red must survive, while the other attachment of the same pass shows the
        // drawn integers.
        EXPECT_EQ(std::vector<uint8_t>(keptTexels.begin() + texel * 4,
                                       keptTexels.begin() + texel * 4 + 4),
                  (std::vector<uint8_t>{255, 0, 0, 255}));
        EXPECT_EQ(std::vector<uint8_t>(clearedTexels.begin() + texel * 4,
                                       clearedTexels.begin() + texel * 4 + 4),
                  (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

}  // namespace
}  // namespace velt::native::vulkan
