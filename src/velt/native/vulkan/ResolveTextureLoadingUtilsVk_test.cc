// Render passes that load their resolve targets into multisampled
// attachments, on lavapipe with the validation layers: the texels read back
// through the pass's resolve, the expand shader and pipeline cache, and the
// pass's own state after the expand subpass.
#include "velt/native/vulkan/ResolveTextureLoadingUtilsVk.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ExpandResolveByDrawing.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

// Draws half-transparent red over the top half of the target (clip-space y
// from 0 to 1), blended over what the attachment holds.
constexpr char kTopHalfWgsl[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    const pos = array(vec2f(-1.0, 0.0), vec2f(3.0, 0.0), vec2f(-1.0, 2.0));
    return vec4f(pos[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f {
    return vec4f(1.0, 0.0, 0.0, 0.5);
}
)";

class VulkanExpandResolveTest : public VulkanRenderTest {
  protected:
    void SetUp() override {
        mRequiredFeatures = {WGPUFeatureName_VeltLoadResolveTexture};
        VulkanRenderTest::SetUp();
    }

    WGPUTexture MakeTexture(uint32_t sampleCount,
                            WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_RenderAttachment;
        if (sampleCount == 1) {
            descriptor.usage |= WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc |
                                WGPUTextureUsage_CopyDst;
        }
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {4, 4, 1};
        descriptor.format = format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = sampleCount;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return texture;
    }

    // A single-sampled target whose texel (x, y) is (60x, 60y, 100, 255).
    WGPUTexture PatternTarget() {
        WGPUTexture texture = MakeTexture(1);
        std::vector<uint8_t> texels;
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                texels.insert(texels.end(), {static_cast<uint8_t>(60 * x),
                                             static_cast<uint8_t>(60 * y), 100, 255});
            }
        }
        WGPUTexelCopyTextureInfo destination = {};
        destination.texture = texture;
        destination.aspect = WGPUTextureAspect_All;
        WGPUTexelCopyBufferLayout layout = {};
        layout.bytesPerRow = 16;
        layout.rowsPerImage = 4;
        WGPUExtent3D size = {4, 4, 1};
        Procs().queueWriteTexture(Queue(), &destination, texels.data(), texels.size(), &layout,
                                  &size);
        return texture;
    }

    static WGPURenderPassColorAttachment Attachment(WGPUTextureView view,
                                                    WGPUTextureView resolveTarget,
                                                    WGPULoadOp loadOp) {
        return ColorAttachment(view, resolveTarget, loadOp, WGPUStoreOp_Discard,
                               {0.0, 0.0, 0.0, 0.0});
    }

    // A 4-sample pipeline drawing kTopHalfWgsl with alpha blending into the
    // one expanding attachment of a pass.
    WGPURenderPipeline TopHalfPipeline() {
        WGPUBlendState blend = {};
        blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha,
                       WGPUBlendFactor_OneMinusSrcAlpha};
        blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
        WGPUColorTargetStateExpandResolveTextureVelt expand = {};
        expand.chain.sType = WGPUSType_ColorTargetStateExpandResolveTextureVelt;
        expand.enabled = true;
        DrawPipelineState state(MakeModule(kTopHalfWgsl), "vs", "fs");
        state.target.nextInChain = &expand.chain;
        state.target.blend = &blend;
        state.descriptor.multisample.count = 4;
        return MakePipelineFrom(state.descriptor);
    }

    InternalPipelines* Store() { return VkDevice()->GetInternalPipelines(); }
};

// The pass starts from the resolve target's texels: where nothing is drawn
// they come back through the resolve unchanged, where the draw lands they
// are blended with it. The draw covers the top half, as the pass's own
// flipped viewport puts it, not the expand draw's unflipped one.
TEST_F(VulkanExpandResolveTest, PassStartsFromTheResolveTarget) {
    WGPUTexture target = PatternTarget();
    WGPUTextureView multisampled = MakeView(MakeTexture(4));
    WGPURenderPipeline pipeline = TopHalfPipeline();
    ASSERT_EQ(
        Pass({Attachment(multisampled, MakeView(target), WGPULoadOp_ExpandResolveTexture)}, nullptr,
             [&](WGPURenderPassEncoder pass) {
                 Procs().renderPassEncoderSetPipeline(pass, pipeline);
                 Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
             }),
        "");
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "texel " << x << ", " << y);
            const uint8_t* texel = &texels[4 * (4 * y + x)];
            int expected[4] = {static_cast<int>(60 * x), static_cast<int>(60 * y), 100, 255};
            if (y < 2) {
                expected[0] = (255 + expected[0]) / 2;
                expected[1] /= 2;
                expected[2] /= 2;
                expected[3] = 128;
            }
            for (int c = 0; c < 4; ++c) {
                EXPECT_LE(std::abs(texel[c] - expected[c]), 1) << "component " << c;
            }
        }
    }
}

// Attachments 0 and 2, only 2 expanding: one input attachment at binding and
// index 2, written to location 2; a pipeline of three targets writing only
// target 2. Equal passes share the pipeline; a depth-stencil attachment
// makes another.
TEST_F(VulkanExpandResolveTest, OnlyTheExpandingAttachmentIsDrawn) {
    ExpandResolvePipelineKey shaderKey;
    shaderKey.expandMask = 0b100;
    shaderKey.resolveMask = 0b100;
    EXPECT_EQ(GenerateExpandResolveShader(shaderKey),
              "enable quorvex_internal_input_attachments;"
              "@group(0) @binding(2) @input_attachment_index(2) var srcTex2 : "
              "input_attachment<f32>;\n"
              "struct OutputColor {\n"
              "@location(2) output2 : vec4f,\n"
              "}\n\n"
              "\n@fragment fn blit_to_color() -> OutputColor {\n"
              "    var outputColor : OutputColor;\n"
              "\toutputColor.output2 = inputAttachmentLoad(srcTex2);\n"
              "\n    return outputColor;\n}");

    WGPUTexture target = PatternTarget();
    WGPURenderPassColorAttachment unused = {};
    unused.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    const std::vector<WGPURenderPassColorAttachment> attachments = {
        Attachment(MakeView(MakeTexture(4)), nullptr, WGPULoadOp_Clear), unused,
        Attachment(MakeView(MakeTexture(4)), MakeView(target), WGPULoadOp_ExpandResolveTexture)};
    ASSERT_EQ(Pass(attachments), "");
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (uint32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texels[4 * i + 0], 60 * (i % 4));
        EXPECT_EQ(texels[4 * i + 1], 60 * (i / 4));
        EXPECT_EQ(texels[4 * i + 2], 100);
    }

    ASSERT_EQ(Store()->expandResolvePipelines.size(), 1u);
    const ExpandResolvePipelineKey& key = Store()->expandResolvePipelines.begin()->first;
    EXPECT_EQ(key.expandMask, 0b100u);
    EXPECT_EQ(key.resolveMask, 0b100u);
    EXPECT_EQ(key.sampleCount, 4u);
    RenderPipelineBase* pipeline = Store()->expandResolvePipelines.begin()->second.Get();
    EXPECT_EQ(pipeline->GetLabel(), "blit_color_to_color");
    EXPECT_EQ(pipeline->GetColorAttachmentsMask(), ColorAttachmentMask(0b101));
    EXPECT_EQ(pipeline->GetColorTargetState(0)->writeMask, WGPUColorWriteMask_None);
    EXPECT_EQ(pipeline->GetColorTargetState(2)->writeMask, WGPUColorWriteMask_All);

    ASSERT_EQ(Pass(attachments), "");
    EXPECT_EQ(Store()->expandResolvePipelines.size(), 1u);
    WGPUTextureDescriptor depthDescriptor = {};
    depthDescriptor.usage = WGPUTextureUsage_RenderAttachment;
    depthDescriptor.dimension = WGPUTextureDimension_2D;
    depthDescriptor.size = {4, 4, 1};
    depthDescriptor.format = WGPUTextureFormat_Depth24Plus;
    depthDescriptor.mipLevelCount = 1;
    depthDescriptor.sampleCount = 4;
    WGPUTexture depthTexture = Procs().deviceCreateTexture(mDevice, &depthDescriptor);
    mTextures.push_back(depthTexture);
    WGPURenderPassDepthStencilAttachment depth = {};
    depth.view = MakeView(depthTexture);
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Discard;
    depth.depthClearValue = 1.0f;
    ASSERT_EQ(Pass(attachments, &depth, [](WGPURenderPassEncoder) {}), "");
    EXPECT_EQ(Store()->expandResolvePipelines.size(), 2u);
}

// A resolve target never written expands as zeros, even in memory that
// held another texture's texels: it is cleared before it is read.
TEST_F(VulkanExpandResolveTest, NeverWrittenResolveTargetExpandsAsZeros) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        WGPUTexture old = PatternTarget();
        ASSERT_EQ(ReadTexture(old, 4, 4, 4).size(), 64u);
        Procs().textureDestroy(old);
        WaitIdle();
        WGPUTexture target = MakeTexture(1);
        ASSERT_EQ(Pass({Attachment(MakeView(MakeTexture(4)), MakeView(target),
                                   WGPULoadOp_ExpandResolveTexture)}),
                  "");
        EXPECT_EQ(ReadTexture(target, 4, 4, 4), std::vector<uint8_t>(64, 0));
    }
}

class VulkanExpandResolveSeparatePassesTest : public VulkanExpandResolveTest {
  protected:
    void SetUp() override {
        mExtraToggles = {"resolve_multiple_attachments_in_separate_passes"};
        VulkanExpandResolveTest::SetUp();
    }
};

// Moving the resolve out of the pass leaves nothing to expand from: the
// submit fails before the pass is recorded.
TEST_F(VulkanExpandResolveSeparatePassesTest, RemovedResolveTargetIsAnError) {
    const std::string error =
        Pass({Attachment(MakeView(MakeTexture(4)), MakeView(MakeTexture(1)), WGPULoadOp_Clear),
              Attachment(MakeView(MakeTexture(4)), MakeView(PatternTarget()),
                         WGPULoadOp_ExpandResolveTexture)});
    EXPECT_EQ(error.substr(0, error.find('\n')),
              "resolveTarget at 1 has been removed by some workarounds. "
              "LoadOp::ExpandResolveTexture doesn't support this yet.");
}

class VulkanExpandResolveClearWithDrawTest : public VulkanExpandResolveTest {
  protected:
    void SetUp() override {
        mExtraToggles = {"clear_color_with_draw"};
        VulkanExpandResolveTest::SetUp();
    }
};

// The clear by drawing of one attachment follows the expansion of another
// in the pass's main subpass: both resolve targets read back right.
TEST_F(VulkanExpandResolveClearWithDrawTest, ClearedAndExpandedAttachmentsInOnePass) {
    WGPUTexture cleared = MakeTexture(1);
    WGPUTexture expanded = PatternTarget();
    WGPURenderPassColorAttachment clear =
        Attachment(MakeView(MakeTexture(4)), MakeView(cleared), WGPULoadOp_Clear);
    clear.clearValue = {0.0, 1.0, 0.0, 1.0};
    ASSERT_EQ(Pass({clear, Attachment(MakeView(MakeTexture(4)), MakeView(expanded),
                                      WGPULoadOp_ExpandResolveTexture)}),
              "");
    const std::vector<uint8_t> green = ReadTexture(cleared, 4, 4, 4);
    ASSERT_EQ(green.size(), 64u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(std::vector<uint8_t>(green.begin() + 4 * i, green.begin() + 4 * i + 4),
                  (std::vector<uint8_t>{0, 255, 0, 255}))
            << "texel " << i;
    }
    const std::vector<uint8_t> pattern = ReadTexture(expanded, 4, 4, 4);
    ASSERT_EQ(pattern.size(), 64u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(pattern[4 * i + 0], 60 * (i % 4)) << "texel " << i;
        EXPECT_EQ(pattern[4 * i + 1], 60 * (i / 4)) << "texel " << i;
    }
}

class VulkanExpandResolveSkipDrawTest : public VulkanExpandResolveTest {
  protected:
    void SetUp() override {
        mExtraToggles = {"vulkan_skip_draw"};
        VulkanExpandResolveTest::SetUp();
    }
};

// Without draws the expand subpass still advances to the main one: the
// layers would report a pass ended in its first subpass.
TEST_F(VulkanExpandResolveSkipDrawTest, SubpassStillAdvances) {
    EXPECT_EQ(Pass({Attachment(MakeView(MakeTexture(4)), MakeView(PatternTarget()),
                               WGPULoadOp_ExpandResolveTexture)}),
              "");
    EXPECT_EQ(Store()->expandResolvePipelines.size(), 1u);
}

}  // namespace
}  // namespace velt::native::vulkan
