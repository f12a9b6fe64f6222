/*
 * Checks the state a render pipeline hands to Vulkan by replacing the device's graphics pipeline
 * creation entry with a logging function. The fixture installs that hook once the base class has
 * set up the device, builds pipelines through the WebGPU procs, and compares a copy of the create
 * info with expectations. The hook has no user data parameter, so it finds the fixture's log
 * through a global that is set for one test at a time. It also forwards to the real function, so
 * the pipelines are really created. The frag_depth test looks at the frontend's immediate mask
 * instead, and the vertex format test calls the conversion directly without a device.
 */
#include "velt/native/vulkan/RenderPipelineVk.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan::render_pipeline_test {
namespace {

// What one vkCreateGraphicsPipelines call was given, copied out of the
// create info while its pointers are valid.
struct SeenPipeline {
    uint32_t stageCount = 0;
    bool hasColorBlend = false;
    std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    // No real topology has this value, so a record that was never filled in cannot match an
    // expected topology.
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    VkBool32 primitiveRestart = VK_FALSE;
    VkBool32 depthTest = VK_FALSE;
    VkBool32 depthWrite = VK_FALSE;
    std::vector<VkDynamicState> dynamicStates;
    std::vector<VkFormat> attributeFormats;
};
struct PipelineLog {
    PFN_vkCreateGraphicsPipelines real = nullptr;
    std::vector<SeenPipeline> seen;
};
// Non-null only between SetUp and TearDown; the hook dereferences it without a check, so the hook
// must not stay installed longer than that.
PipelineLog* gPipelineLog = nullptr;

// Has the exact signature of the entry it replaces. It changes nothing in the arguments and
// returns the real result, so the caller sees normal behaviour.
VKAPI_ATTR VkResult VKAPI_CALL LogCreateGraphicsPipelines(VkDevice device,
                                                          VkPipelineCache cache,
                                                          uint32_t count,
                                                          const VkGraphicsPipelineCreateInfo* infos,
                                                          const VkAllocationCallbacks* allocator,
                                                          VkPipeline* pipelines) {
    // One call may carry several create infos; each gets its own record, in order.
    for (uint32_t i = 0; i < count; ++i) {
        const VkGraphicsPipelineCreateInfo& info = infos[i];
        SeenPipeline seen;
        seen.stageCount = info.stageCount;
        // Null when the pipeline has no fragment stage, so it is tested before the attachment
        // array behind it is read.
        seen.hasColorBlend = info.pColorBlendState != nullptr;
        if (seen.hasColorBlend) {
            seen.blendAttachments.assign(
                info.pColorBlendState->pAttachments,
                info.pColorBlendState->pAttachments + info.pColorBlendState->attachmentCount);
        }
        // Unlike the blend state, the structures from here on are read unchecked. Depth-stencil
        // state must therefore be supplied even for a pipeline with no depth attachment, as in the
        // colour target test.
        seen.topology = info.pInputAssemblyState->topology;
        seen.primitiveRestart = info.pInputAssemblyState->primitiveRestartEnable;
        seen.depthTest = info.pDepthStencilState->depthTestEnable;
        seen.depthWrite = info.pDepthStencilState->depthWriteEnable;
        seen.dynamicStates.assign(
            info.pDynamicState->pDynamicStates,
            info.pDynamicState->pDynamicStates + info.pDynamicState->dynamicStateCount);
        for (uint32_t a = 0; a < info.pVertexInputState->vertexAttributeDescriptionCount; ++a) {
            seen.attributeFormats.push_back(info.pVertexInputState->pVertexAttributeDescriptions[a].format);
        }
        // Recorded before the real call, so a creation that Vulkan then rejects is logged as well.
        gPipelineLog->seen.push_back(seen);
    }
    return gPipelineLog->real(device, cache, count, infos, allocator, pipelines);
}

// The vs entry derives its position from the vertex index and needs no vertex buffer. TwoTargets
// skips location 1, which leaves a gap between the written colour outputs.
constexpr char kShaders[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    return vec4f(f32(i), 0.0, 0.0, 1.0);
}
@vertex fn vsAttribute(@location(0) p : vec4f) -> @builtin(position) vec4f { return p; }
struct TwoTargets {
    @location(0) a : vec4f,
    @location(2) c : vec4f,
}
@fragment fn fsSlots02() -> TwoTargets {
    return TwoTargets(vec4f(1.0), vec4f(1.0));
}
@fragment fn fsSlot0() -> @location(0) vec4f { return vec4f(1.0); }
@fragment fn fsDepth() -> @builtin(frag_depth) f32 { return 0.5; }
)";

class VulkanRenderPipelineTest : public VulkanRenderTest {
  protected:
    // Vertex-only pipelines as the application made them.
    VulkanRenderPipelineTest() {
        // Set in the constructor because it has to precede SetUp, where the base class prepares
        // the device. The single stage expected by NoFragmentStageHasNoBlendState is counted with
        // this toggle off.
        mDisabledToggles.push_back("use_placeholder_fragment_in_vertex_only_pipeline");
    }

    void SetUp() override {
        VulkanRenderTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure()) {
            return;
        }
        VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
        // The real pointer is saved and the log published before the swap, since the hook needs
        // both from its first call.
        mLog.real = fn->CreateGraphicsPipelines;
        gPipelineLog = &mLog;
        fn->CreateGraphicsPipelines = LogCreateGraphicsPipelines;
        // The base class keeps the module in its list and releases it in TearDown, so this fixture
        // must not release it.
        mModule = MakeModule(kShaders);
    }

    void TearDown() override {
        // Setup may have failed before there was a device. Restoring the entry comes before the
        // global is cleared and the base tears down, so no later call can reach the hook with a
        // null log.
        if (mDevice != nullptr) {
            VkDevice()->GetMutableFunctionsForTesting()->CreateGraphicsPipelines = mLog.real;
        }
        gPipelineLog = nullptr;
        VulkanRenderTest::TearDown();
    }

    // Creates the pipeline of `descriptor` (its vertex module is the
    // fixture's) and returns what Vulkan was given.
    SeenPipeline Create(WGPURenderPipelineDescriptor descriptor) {
        // The descriptor is a by-value copy, so the defaults filled in here do not reach the
        // caller. The fragment and depth-stencil structures it points to still belong to the
        // caller.
        descriptor.vertex.module = mModule;
        if (descriptor.vertex.entryPoint.data == nullptr) {
            descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
        }
        // A zero-initialised descriptor has the undefined topology, which is why a test can pass
        // {} and get triangles.
        if (descriptor.primitive.topology == WGPUPrimitiveTopology_Undefined) {
            descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        }
        // Set unconditionally, so a test cannot vary the sample count or mask through this helper.
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFF;
        // A pipeline needs some attachment.
        WGPUDepthStencilState depth = {};
        // Declared outside the condition below because the descriptor may keep its address until
        // creation. Compare always without writes is also the case where the depth test is
        // expected to be off.
        depth.format = WGPUTextureFormat_Depth32Float;
        depth.depthWriteEnabled = WGPUOptionalBool_False;
        depth.depthCompare = WGPUCompareFunction_Always;
        if (descriptor.fragment == nullptr && descriptor.depthStencil == nullptr) {
            descriptor.depthStencil = &depth;
        }
        // Tests call this in loops, so the check below measures growth of the log and not its
        // total size.
        const size_t before = mLog.seen.size();
        WGPURenderPipeline pipeline = nullptr;
        EXPECT_EQ(CatchError([&] {
                      pipeline = Procs().deviceCreateRenderPipeline(mDevice, &descriptor);
                  }),
                  "");
        // The record holds copies, so it stays valid after the pipeline is released.
        if (pipeline != nullptr) {
            Procs().renderPipelineRelease(pipeline);
        }
        // Creation must reach Vulkan exactly once. The check is non-fatal because gtest's fatal
        // assertions cannot be used in a function that returns a value.
        EXPECT_EQ(mLog.seen.size(), before + 1);
        // Falls back to an empty record, since back() on an empty log is undefined and an older
        // entry would describe another pipeline.
        return mLog.seen.size() > before ? mLog.seen.back() : SeenPipeline{};
    }

    // Leaves the blend pointer null, which means blending is off; an undefined format makes the
    // slot a hole.
    static WGPUColorTargetState Target(WGPUTextureFormat format) {
        WGPUColorTargetState target = {};
        target.format = format;
        target.writeMask = WGPUColorWriteMask_All;
        return target;
    }

    PipelineLog mLog;
    WGPUShaderModule mModule = nullptr;
};

// The six dynamic states, in order, whatever the pipeline.
TEST_F(VulkanRenderPipelineTest, SixDynamicStatesInOrder) {
    const SeenPipeline seen = Create({});
    EXPECT_EQ(seen.dynamicStates,
              (std::vector<VkDynamicState>{
                  VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                  VK_DYNAMIC_STATE_LINE_WIDTH, VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                  VK_DYNAMIC_STATE_DEPTH_BOUNDS, VK_DYNAMIC_STATE_STENCIL_REFERENCE}));
}

// Without a fragment stage: one shader stage and no colour blend state.
TEST_F(VulkanRenderPipelineTest, NoFragmentStageHasNoBlendState) {
    WGPUDepthStencilState depth = {};
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_Less;
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.depthStencil = &depth;
    const SeenPipeline seen = Create(descriptor);
    EXPECT_EQ(seen.stageCount, 1u);
    EXPECT_FALSE(seen.hasColorBlend);
}

// Targets in slots 0 and 2 give three blend attachments; slot 1 gets
// blending off and an empty write mask.
TEST_F(VulkanRenderPipelineTest, ColorTargetSlotsAndWrittenOutputs) {
    // Slot 1 also gets the full write mask from Target, so the zero mask expected below has to
    // come from the backend and not from this input.
    WGPUColorTargetState targets[3] = {Target(WGPUTextureFormat_RGBA8Unorm),
                                       Target(WGPUTextureFormat_Undefined),
                                       Target(WGPUTextureFormat_RGBA8Unorm)};
    WGPUBlendState blend = {};
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha,
                   WGPUBlendFactor_OneMinusSrcAlpha};
    // Differs from the colour equation so that a mix-up of the two would show. WebGPU requires
    // both factors to be One with Min.
    blend.alpha = {WGPUBlendOperation_Min, WGPUBlendFactor_One, WGPUBlendFactor_One};
    targets[2].blend = &blend;
    WGPUFragmentState fragment = {};
    fragment.module = mModule;
    fragment.entryPoint = {"fsSlots02", WGPU_STRLEN};
    fragment.targetCount = 3;
    fragment.targets = targets;
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.fragment = &fragment;
    SeenPipeline seen = Create(descriptor);
    // Fatal, because the lines below index the vector.
    ASSERT_EQ(seen.blendAttachments.size(), 3u);
    // All four channels: R 1, G 2, B 4 and A 8 add up to 0xF.
    EXPECT_EQ(seen.blendAttachments[0].colorWriteMask, 0xFu);
    EXPECT_EQ(seen.blendAttachments[0].blendEnable, VK_FALSE);
    EXPECT_EQ(seen.blendAttachments[1].colorWriteMask, 0u);
    EXPECT_EQ(seen.blendAttachments[1].blendEnable, VK_FALSE);
    EXPECT_EQ(seen.blendAttachments[2].colorWriteMask, 0xFu);
    EXPECT_EQ(seen.blendAttachments[2].blendEnable, VK_TRUE);
    EXPECT_EQ(seen.blendAttachments[2].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(seen.blendAttachments[2].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(seen.blendAttachments[2].alphaBlendOp, VK_BLEND_OP_MIN);

}

// Primitive restart is on for the strip topologies only.
TEST_F(VulkanRenderPipelineTest, RestartOnlyForStrips) {
    struct Row {
        WGPUPrimitiveTopology topology;
        VkPrimitiveTopology expected;
        VkBool32 restart;
    };
    const Row rows[] = {
        {WGPUPrimitiveTopology_PointList, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_FALSE},
        {WGPUPrimitiveTopology_LineList, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_FALSE},
        {WGPUPrimitiveTopology_LineStrip, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, VK_TRUE},
        {WGPUPrimitiveTopology_TriangleList, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE},
        {WGPUPrimitiveTopology_TriangleStrip, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_TRUE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.topology);
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.primitive.topology = row.topology;
        // WebGPU accepts a strip index format only with strip topologies, so the list rows must
        // leave it undefined.
        if (row.restart == VK_TRUE) {
            descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Uint32;
        }
        const SeenPipeline seen = Create(descriptor);
        EXPECT_EQ(seen.topology, row.expected);
        EXPECT_EQ(seen.primitiveRestart, row.restart);
    }
}

// A depth test that always passes and writes nothing is turned off;
// writes keep it on.
TEST_F(VulkanRenderPipelineTest, AlwaysWithoutWritesDisablesDepthTest) {
    struct Row {
        WGPUCompareFunction compare;
        WGPUOptionalBool writes;
        VkBool32 test;
    };
    // Always without writes has no effect, so the test can be off. Always with writes must keep it
    // on, because Vulkan writes depth only while the depth test is enabled. Less can still reject
    // fragments, so it stays on even without writes.
    const Row rows[] = {
        {WGPUCompareFunction_Always, WGPUOptionalBool_False, VK_FALSE},
        {WGPUCompareFunction_Always, WGPUOptionalBool_True, VK_TRUE},
        {WGPUCompareFunction_Less, WGPUOptionalBool_False, VK_TRUE},
    };
    for (const Row& row : rows) {
        WGPUDepthStencilState depth = {};
        depth.format = WGPUTextureFormat_Depth32Float;
        depth.depthWriteEnabled = row.writes;
        depth.depthCompare = row.compare;
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.depthStencil = &depth;
        const SeenPipeline seen = Create(descriptor);
        EXPECT_EQ(seen.depthTest, row.test) << row.compare << " " << row.writes;
        EXPECT_EQ(seen.depthWrite, row.writes == WGPUOptionalBool_True ? VK_TRUE : VK_FALSE);
    }
}

// A shader writing frag_depth reads the viewport's depth range from
// immediate words 16 and 17 unless the rasteriser clamps depth itself.
TEST_F(VulkanRenderPipelineTest, FragDepthUsesDepthRangeWordsWithoutUnclippedDepth) {
    // Bypasses Create because it needs the live pipeline object and not the logged state, so every
    // field Create would supply is filled in by hand. Unclipped depth stays false from the zero
    // initialisation.
    WGPUFragmentState fragment = {};
    fragment.module = mModule;
    fragment.entryPoint = {"fsDepth", WGPU_STRLEN};
    WGPUDepthStencilState depth = {};
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_Always;
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.fragment = &fragment;
    descriptor.depthStencil = &depth;
    descriptor.vertex.module = mModule;
    descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    WGPURenderPipeline pipeline = Procs().deviceCreateRenderPipeline(mDevice, &descriptor);
    ASSERT_NE(pipeline, nullptr);
    const uint32_t mask =
        static_cast<uint32_t>(FromAPI(pipeline)->GetImmediateMask().to_ulong());
    // Bit n stands for immediate word n: 1 << 16 is 0x10000 and 1 << 17 is 0x20000, together
    // 0x30000. Other words may be in use too and are masked out.
    EXPECT_EQ(mask & 0x30000u, 0x30000u);
    Procs().renderPipelineRelease(pipeline);
}

// Every listed vertex format has its own Vulkan format; any other value
// maps to R8_UINT.
TEST(VulkanVertexFormatTest, UnknownFormatMapsToR8Uint) {
    EXPECT_EQ(ToVkVertexFormat(wgpu::VertexFormat::Uint8), VK_FORMAT_R8_UINT);
    EXPECT_EQ(ToVkVertexFormat(wgpu::VertexFormat::Float32x3), VK_FORMAT_R32G32B32_SFLOAT);
    // Vulkan names packed formats from the highest bit down, so A2B10G10R10 has red in the lowest
    // ten bits.
    EXPECT_EQ(ToVkVertexFormat(wgpu::VertexFormat::Unorm10_10_10_2),
              VK_FORMAT_A2B10G10R10_UNORM_PACK32);
    EXPECT_EQ(ToVkVertexFormat(wgpu::VertexFormat::Unorm8x4BGRA), VK_FORMAT_B8G8R8A8_UNORM);
    // Neither 0 nor 0x1234 is a listed format, so both take the fallback. Uint8 gives the same
    // result legitimately, so R8_UINT alone does not reveal an unknown format.
    EXPECT_EQ(ToVkVertexFormat(static_cast<wgpu::VertexFormat>(0)), VK_FORMAT_R8_UINT);
    EXPECT_EQ(ToVkVertexFormat(static_cast<wgpu::VertexFormat>(0x1234)), VK_FORMAT_R8_UINT);
}

}  // namespace
}  // namespace velt::native::vulkan::render_pipeline_test
