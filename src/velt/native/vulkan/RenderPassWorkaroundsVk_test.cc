// The render pass workarounds and the resolve by drawing on lavapipe with the
// validation layers: resolves moved to temporaries and to passes of their
// own land where the application asked, and the drawn resolve averages the
// samples inside its rectangle only.
#include "velt/native/RenderPassWorkarounds.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CommandEncoder.h"
#include "velt/native/ExpandResolveByDrawing.h"
#include "velt/native/TextureView.h"
#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

// White into sample 0 only (the pipeline's sample mask), over the whole
// target.
constexpr char kSampleZeroWgsl[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    const pos = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(pos[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f {
    return vec4f(1.0, 1.0, 1.0, 1.0);
}
)";

class VulkanResolveWorkaroundTest : public VulkanRenderTest {
  protected:
    WGPUTexture MakeTexture(uint32_t sampleCount,
                            uint32_t size,
                            uint32_t mipLevelCount,
                            uint32_t layerCount,
                            WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
        if (sampleCount == 1) {
            descriptor.usage |= WGPUTextureUsage_CopySrc;
        }
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {size, size, layerCount};
        descriptor.format = format;
        descriptor.mipLevelCount = mipLevelCount;
        descriptor.sampleCount = sampleCount;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return texture;
    }

    WGPUTextureView View(WGPUTexture texture, uint32_t mipLevel = 0, uint32_t layer = 0) {
        WGPUTextureViewDescriptor descriptor = {};
        descriptor.dimension = WGPUTextureViewDimension_2D;
        descriptor.baseMipLevel = mipLevel;
        descriptor.mipLevelCount = 1;
        descriptor.baseArrayLayer = layer;
        descriptor.arrayLayerCount = 1;
        descriptor.aspect = WGPUTextureAspect_All;
        return MakeView(texture, &descriptor);
    }

    static WGPURenderPassColorAttachment Attachment(WGPUTextureView view,
                                                    WGPUTextureView resolveTarget,
                                                    WGPUColor clearValue) {
        return ColorAttachment(view, resolveTarget, WGPULoadOp_Clear, WGPUStoreOp_Discard,
                               clearValue);
    }

    // Every texel of `texels` equals `texel`.
    static void ExpectAll(const std::vector<uint8_t>& texels, std::vector<uint8_t> texel) {
        ASSERT_FALSE(texels.empty());
        for (size_t i = 0; i < texels.size(); i += texel.size()) {
            EXPECT_EQ(std::vector<uint8_t>(texels.begin() + i, texels.begin() + i + texel.size()),
                      texel)
                << "texel " << i / texel.size();
        }
    }
};

class VulkanResolveWorkaroundTogglesTest : public VulkanResolveWorkaroundTest {
  protected:
    void SetUp() override {
        mExtraToggles = {"always_resolve_into_zero_level_and_layer",
                         "resolve_multiple_attachments_in_separate_passes"};
        VulkanResolveWorkaroundTest::SetUp();
    }
};

// One pass resolving two attachments, into mip level 2 of one texture and
// array layer 3 of another: both land there, and the other layers keep
// their contents, as without the workarounds.
TEST_F(VulkanResolveWorkaroundTogglesTest, ResolvesLandInMipLevel2AndLayer3) {
    WGPUTexture mipped = MakeTexture(1, 16, 3, 1);
    WGPUTexture layered = MakeTexture(1, 4, 1, 4);
    const std::vector<WGPURenderPassColorAttachment> attachments = {
        Attachment(View(MakeTexture(4, 4, 1, 1)), View(mipped, 2), {1.0, 0.0, 0.0, 1.0}),
        Attachment(View(MakeTexture(4, 4, 1, 1)), View(layered, 0, 3), {0.0, 1.0, 0.0, 1.0})};
    // Layer 0 of the layered texture holds blue beforehand.
    ASSERT_EQ(Pass({ColorAttachment(View(layered, 0, 0), nullptr, WGPULoadOp_Clear,
                                    WGPUStoreOp_Store, {0.0, 0.0, 1.0, 1.0})}),
              "");
    ASSERT_EQ(Pass(attachments), "");
    {
        SCOPED_TRACE("mip level 2");
        ExpectAll(ReadSubresource(mipped, 2, 0, 4, 4), {255, 0, 0, 255});
    }
    {
        SCOPED_TRACE("layer 3");
        ExpectAll(ReadSubresource(layered, 0, 3, 4, 4), {0, 255, 0, 255});
    }
    {
        SCOPED_TRACE("layer 0");
        ExpectAll(ReadSubresource(layered, 0, 0, 4, 4), {0, 0, 255, 255});
    }
}

using VulkanMultisampleResolveDrawTest = VulkanResolveWorkaroundTest;

// A 4-sample view whose sample 0 is white and the others black resolves to
// a quarter grey with full alpha inside the rectangle; outside it the
// destination keeps its blue.
TEST_F(VulkanMultisampleResolveDrawTest, AveragesTheSamplesInsideTheRectangle) {
    WGPUTexture source = MakeTexture(4, 4, 1, 1, WGPUTextureFormat_RGBA16Float);
    WGPUTexture destination = MakeTexture(1, 4, 1, 1, WGPUTextureFormat_RGBA16Float);
    WGPUTextureView sourceView = View(source);
    WGPUTextureView destinationView = View(destination);

    DrawPipelineState state(MakeModule(kSampleZeroWgsl), "vs", "fs");
    state.target.format = WGPUTextureFormat_RGBA16Float;
    state.descriptor.multisample.count = 4;
    state.descriptor.multisample.mask = 0x1;
    WGPURenderPipeline pipeline = MakePipelineFrom(state.descriptor);

    ASSERT_EQ(
        Submit([&](WGPUCommandEncoder encoder) {
            for (auto [view, clear] : {std::pair{sourceView, WGPUColor{0.0, 0.0, 0.0, 1.0}},
                                       std::pair{destinationView, WGPUColor{0.0, 0.0, 1.0, 1.0}}}) {
                EncodePass(
                    encoder,
                    {ColorAttachment(view, nullptr, WGPULoadOp_Clear, WGPUStoreOp_Store, clear)},
                    nullptr, [&, drawn = view == sourceView](WGPURenderPassEncoder pass) {
                        if (drawn) {
                            Procs().renderPassEncoderSetPipeline(pass, pipeline);
                            Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                        }
                    });
            }
            MaybeError result =
                EncodeMultisampleResolveDraw(VkDevice(), FromAPI(encoder), {1, 1, 2, 2},
                                             FromAPI(sourceView), FromAPI(destinationView));
            EXPECT_FALSE(result.IsError());
        }),
        "");

    const std::vector<uint8_t> texels = ReadSubresource(destination, 0, 0, 4, 4, 8);
    ASSERT_EQ(texels.size(), 128u);
    // Half floats: 0.25 is 0x3400, 1.0 is 0x3C00.
    const std::vector<uint16_t> inside = {0x3400, 0x3400, 0x3400, 0x3C00};
    const std::vector<uint16_t> outside = {0, 0, 0x3C00, 0x3C00};
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "texel " << x << ", " << y);
            std::vector<uint16_t> texel(4);
            std::memcpy(texel.data(), &texels[8 * (4 * y + x)], 8);
            const bool inRect = x >= 1 && x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(texel, inRect ? inside : outside);
        }
    }
}

}  // namespace
}  // namespace velt::native::vulkan
