// Expanding and resolving by drawing on the null device: the generated
// shaders, the expand draw a pass starts with, and the pipeline cache. The
// texels are checked on lavapipe (vulkan/RenderPassWorkaroundsVk_test.cc).
#include "velt/native/ExpandResolveByDrawing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/Device.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ResolveWorkaroundTestHelpers.h"
#include "velt/native/TextureView.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

using ExpandResolveDrawTest = ResolveWorkaroundTest;

// Fixes both shaders character for character, so a change of spacing in a generator needs one here
// too. Slot 1 is in the resolve mask but not in the expand mask, and the text has no binding,
// member or load for it: the resolve mask does not reach the shader.
TEST(ExpandResolveShaderTest, FragmentShaderTexts) {
    ExpandResolvePipelineKey key;
    key.expandMask = 0b101;
    key.resolveMask = 0b111;
    EXPECT_EQ(GenerateExpandResolveFragmentShader(key),
              "@group(0) @binding(0) var srcTex0 : texture_2d<f32>;\n"
              "@group(0) @binding(2) var srcTex2 : texture_2d<f32>;\n"
              "struct OutputColor {\n"
              "@location(0) output0 : vec4f,\n"
              "@location(2) output2 : vec4f,\n"
              "}\n\n"
              "\n@fragment fn expand_multisample(@builtin(position) position : vec4f) -> "
              "OutputColor {\n"
              "    var outputColor : OutputColor;\n"
              "\toutputColor.output0 = textureLoad(srcTex0, vec2u(position.xy), 0);\n"
              "\toutputColor.output2 = textureLoad(srcTex2, vec2u(position.xy), 0);\n"
              "\n    return outputColor;\n}");
    EXPECT_EQ(GenerateMultisampleResolveFragmentShader(4),
              "\n@group(0) @binding(0) var srcTex : texture_multisampled_2d<f32>;\n\n"
              "@fragment\n"
              "fn resolve_multisample(@builtin(position) position : vec4f) -> @location(0) vec4f "
              "{\n"
              "    var sum = vec4f(0.0, 0.0, 0.0, 0.0);\n"
              "    sum += textureLoad(srcTex, vec2u(position.xy), 0);\n"
              "    sum += textureLoad(srcTex, vec2u(position.xy), 1);\n"
              "    sum += textureLoad(srcTex, vec2u(position.xy), 2);\n"
              "    sum += textureLoad(srcTex, vec2u(position.xy), 3);\n"
              "    return sum / 4;\n"
              "}\n");
}

// Each of the five copies differs from the default key in one field, so a field dropped from
// operator== or from the hash fails in its own round. Hash functions may collide in general; for
// these values the test demands that they do not.
TEST(ExpandResolveShaderTest, KeysCompareAndHashEveryField) {
    const ExpandResolvePipelineKey base;
    std::vector<ExpandResolvePipelineKey> changed(5, base);
    // A late slot shows that the whole format array counts and not just its first entry.
    changed[0].colorFormats[7] = wgpu::TextureFormat::RGBA8Unorm;
    changed[1].expandMask = 1;
    changed[2].resolveMask = 1;
    changed[3].depthStencilFormat = wgpu::TextureFormat::Depth24Plus;
    changed[4].sampleCount = 4;
    for (const ExpandResolvePipelineKey& key : changed) {
        EXPECT_FALSE(key == base);
        EXPECT_NE(ExpandResolvePipelineKey::Hash()(key), ExpandResolvePipelineKey::Hash()(base));
    }
    EXPECT_TRUE(changed[4] == changed[4]);
}

// Attachments 0 and 2 expand, attachment 1 only resolves: the pass starts
// with one draw reading the two resolve targets at bindings 0 and 2 and
// writing only targets 0 and 2; the application's draw still needs its own
// pipeline. Another depth-stencil format is another pipeline, the same
// pass again is not.
TEST_F(ExpandResolveDrawTest, PassStartsWithTheExpandDraw) {
    WGPUDevice device = MakeDevice({});
    ASSERT_NE(device, nullptr);
    std::vector<WGPURenderPassColorAttachment> attachments;
    std::vector<WGPUTextureView> resolveTargets;
    for (const char* label : {"a", "b", "c"}) {
        resolveTargets.push_back(View(MakeTexture(device, label, 1)));
        attachments.push_back(Attachment(View(MakeTexture(device, "ms", 4)), resolveTargets.back(),
                                         WGPULoadOp_ExpandResolveTexture));
    }
    attachments[1].loadOp = WGPULoadOp_Load;

    std::string drawError;
    // The application draws without setting a pipeline. The expand draw has just set one in the
    // same pass, so this error appears only because EncodeExpandResolveDraw resets the pass's
    // state after its draw.
    CommandBufferBase* commands = Record(
        device, attachments, nullptr, nullptr,
        [&](WGPURenderPassEncoder pass) { Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0); });
    EXPECT_TRUE(commands->IsError());
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_NE(mErrors[0].find("No pipeline set."), std::string::npos) << mErrors[0];
    // Emptied so that the check at the end of the test covers only the recordings that must
    // succeed.
    mErrors.clear();

    commands = Record(device, attachments);
    EXPECT_EQ(Describe(commands),
              (std::vector<std::string>{
                  "Begin ms>a Expand Store, ms>b Load Store, ms>c Expand Store", "SetBindGroup",
                  "SetPipeline expand_multisample", "Draw 3", "End"}));
    InternalPipelines* store = FromAPI(device)->GetInternalPipelines();
    // Two passes with the same key have been recorded by now, hence a single entry.
    ASSERT_EQ(store->expandResolvePipelines.size(), 1u);
    const ExpandResolvePipelineKey& key = store->expandResolvePipelines.begin()->first;
    EXPECT_EQ(key.expandMask, 0b101u);
    EXPECT_EQ(key.resolveMask, 0b111u);
    EXPECT_EQ(key.sampleCount, 4u);
    EXPECT_EQ(key.colorFormats[2], wgpu::TextureFormat::RGBA8Unorm);
    // Slot 3 lies past the three attachments and keeps the key's default.
    EXPECT_EQ(key.colorFormats[3], wgpu::TextureFormat::Undefined);
    RenderPipelineBase* pipeline = store->expandResolvePipelines.begin()->second.Get();
    EXPECT_EQ(pipeline->GetColorTargetState(0)->writeMask, WGPUColorWriteMask_All);
    EXPECT_EQ(pipeline->GetColorTargetState(1)->writeMask, WGPUColorWriteMask_None);
    EXPECT_EQ(pipeline->GetColorTargetState(2)->writeMask, WGPUColorWriteMask_All);

    // The bind group reads the resolve targets of the expanding slots.
    CommandIterator* iterator = commands->GetCommands();
    Command id;
    // After each id its command has to be consumed, by SkipCommand or by NextCommand, so that the
    // next id is read from the right place.
    while (iterator->NextCommandId(&id)) {
        if (id != Command::SetBindGroup) {
            SkipCommand(iterator, id);
            continue;
        }
        BindGroupBase* group = iterator->NextCommand<SetBindGroupCmd>()->group.Get();
        EXPECT_EQ(group->GetBindingAsTextureView(0), FromAPI(resolveTargets[0]));
        // The index counts the group's entries in packed order, not by binding number: entry 1 is
        // binding 2, and so the resolve target of slot 2.
        EXPECT_EQ(group->GetBindingAsTextureView(1), FromAPI(resolveTargets[2]));
    }
    iterator->Reset();

    Record(device, attachments);
    EXPECT_EQ(store->expandResolvePipelines.size(), 1u);
    WGPURenderPassDepthStencilAttachment depth = {};
    // The depth texture has 4 samples like the colour attachments, as WebGPU requires within a
    // pass. Its format replaces Undefined in the key, so the lookup misses and a second pipeline
    // is stored.
    depth.view = View(MakeTexture(device, "depth", 4, 1, 1, 16, WGPUTextureFormat_Depth24Plus));
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = 1.0f;
    Record(device, attachments, nullptr, &depth, [](WGPURenderPassEncoder) {});
    EXPECT_EQ(store->expandResolvePipelines.size(), 2u);
    EXPECT_EQ(mErrors, std::vector<std::string>{});
}

// A pass that clears one attachment by drawing and expands another runs
// both draws: the clear pipeline matches the pass's expand and resolve
// attachments too.
TEST_F(ExpandResolveDrawTest, ClearByDrawingThenExpand) {
    WGPUDevice device = MakeDevice({"clear_color_with_draw"});
    ASSERT_NE(device, nullptr);
    CommandBufferBase* commands = Record(
        device,
        {Attachment(View(MakeTexture(device, "cleared", 4)), nullptr),
         Attachment(View(MakeTexture(device, "ms", 4)), View(MakeTexture(device, "target", 1)),
                    WGPULoadOp_ExpandResolveTexture)});
    EXPECT_EQ(mErrors, std::vector<std::string>{});
    // WriteBuffer has to precede Begin, because WebGPU allows no buffer writes inside a render
    // pass.
    EXPECT_EQ(Describe(commands),
              (std::vector<std::string>{"WriteBuffer",
                                        "Begin cleared Clear Store, ms>target Expand Store",
                                        "SetBindGroup", "SetPipeline ", "Draw 3", "SetBindGroup",
                                        "SetPipeline expand_multisample", "Draw 3", "End"}));
}

}  // namespace
}  // namespace velt::native
