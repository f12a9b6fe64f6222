/*
 * Tests render pass recording end to end: passes are encoded through the WebGPU API, run on a real
 * Vulkan device, and checked by reading textures and buffers back. The fixture also swaps entries
 * of the device's function table for fakes that note a call in a shared log and then forward it,
 * so a test can check which Vulkan commands were recorded as well as the pixels. The log is
 * reached through a global pointer that is valid between the fixture's SetUp and TearDown. Derived
 * fixtures add toggles or features in their constructors, before SetUp creates the device.
 */
#include "velt/native/vulkan/RenderPassVk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Toggles.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan::render_pass_test {
namespace {

// What the fakes in the device's function table saw; each fake then calls
// the real entry point (from the table the device had before), so the
// commands still run on lavapipe.
struct RenderCallLog {
    // A copy of the table from before the fakes went in. The fakes must forward through this copy,
    // because the device's own entries now lead back to them and would recurse without end.
    VulkanFunctions real;
    // Names in call order, counted by the tests. CreateGraphicsPipelines adds nothing here, since
    // it may run on another thread.
    std::vector<std::string> names;
    // The values are copied, so they outlast the call. A pass records its default viewport first,
    // so in a test with a single pass the viewport it sets itself is at index 1.
    std::vector<VkViewport> viewports;
    // The first set index of each graphics bind call. A call that binds several sets at once adds
    // a single entry.
    std::vector<uint32_t> boundSets;
    std::vector<std::vector<uint32_t>> pushes;  // {offset, size, word}
    // One thread id per creation call, not per pipeline. Reads and writes of this list go through
    // gRenderLogMutex.
    std::vector<std::thread::id> pipelineThreads;
};
// Vulkan entry points are plain functions with no user data argument, so the fakes find the
// running test's log through this pointer.
RenderCallLog* gRenderLog = nullptr;
// Pipelines may be created on a worker.
std::mutex gRenderLogMutex;

// The pattern of the command fakes: note the call, then forward the unchanged arguments. They take
// no lock, so they rely on commands being recorded by one thread at a time.
VKAPI_ATTR void VKAPI_CALL LogSetViewport(VkCommandBuffer cb,
                                          uint32_t first,
                                          uint32_t count,
                                          const VkViewport* viewports) {
    gRenderLog->names.push_back("CmdSetViewport");
    gRenderLog->viewports.insert(gRenderLog->viewports.end(), viewports, viewports + count);
    gRenderLog->real.CmdSetViewport(cb, first, count, viewports);
}
// The name is logged for compute binds as well, so tests that care about the sets of a render pass
// compare boundSets instead of counting this name.
VKAPI_ATTR void VKAPI_CALL LogBindDescriptorSets(VkCommandBuffer cb,
                                                 VkPipelineBindPoint point,
                                                 VkPipelineLayout layout,
                                                 uint32_t firstSet,
                                                 uint32_t count,
                                                 const VkDescriptorSet* sets,
                                                 uint32_t offsetCount,
                                                 const uint32_t* offsets) {
    gRenderLog->names.push_back("CmdBindDescriptorSets");
    // The render passes' own binds: the compute passes that validate
    // indirect draws ahead of a pass bind their sets too.
    if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        gRenderLog->boundSets.push_back(firstSet);
    }
    gRenderLog->real.CmdBindDescriptorSets(cb, point, layout, firstSet, count, sets, offsetCount,
                                           offsets);
}
// Keeps the first 4 bytes of the data, which is the whole value when a push is one word long. The
// size is logged next to it, so a longer push would show up in a comparison.
VKAPI_ATTR void VKAPI_CALL LogPushConstants(VkCommandBuffer cb,
                                            VkPipelineLayout layout,
                                            VkShaderStageFlags stages,
                                            uint32_t offset,
                                            uint32_t size,
                                            const void* values) {
    gRenderLog->names.push_back("CmdPushConstants");
    uint32_t word = 0;
    std::memcpy(&word, values, sizeof(word));
    gRenderLog->pushes.push_back({offset, size, word});
    gRenderLog->real.CmdPushConstants(cb, layout, stages, offset, size, values);
}
// The four numbers are passed on in Vulkan's order and not logged; tests judge a draw's arguments
// by its pixels.
VKAPI_ATTR void VKAPI_CALL
LogDraw(VkCommandBuffer cb, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    gRenderLog->names.push_back("CmdDraw");
    gRenderLog->real.CmdDraw(cb, a, b, c, d);
}
VKAPI_ATTR void VKAPI_CALL
LogDrawIndexed(VkCommandBuffer cb, uint32_t a, uint32_t b, uint32_t c, int32_t d, uint32_t e) {
    gRenderLog->names.push_back("CmdDrawIndexed");
    gRenderLog->real.CmdDrawIndexed(cb, a, b, c, d, e);
}
// Multi-draws without a count buffer come through here too, with a count above 1, and are logged
// as one call.
VKAPI_ATTR void VKAPI_CALL LogDrawIndirect(VkCommandBuffer cb,
                                           VkBuffer buffer,
                                           VkDeviceSize offset,
                                           uint32_t count,
                                           uint32_t stride) {
    gRenderLog->names.push_back("CmdDrawIndirect");
    gRenderLog->real.CmdDrawIndirect(cb, buffer, offset, count, stride);
}
VKAPI_ATTR void VKAPI_CALL LogDrawIndexedIndirect(VkCommandBuffer cb,
                                                  VkBuffer buffer,
                                                  VkDeviceSize offset,
                                                  uint32_t count,
                                                  uint32_t stride) {
    gRenderLog->names.push_back("CmdDrawIndexedIndirect");
    gRenderLog->real.CmdDrawIndexedIndirect(cb, buffer, offset, count, stride);
}

VKAPI_ATTR VkResult VKAPI_CALL LogCreateGraphicsPipelines(VkDevice device,
                                                          VkPipelineCache cache,
                                                          uint32_t count,
                                                          const VkGraphicsPipelineCreateInfo* infos,
                                                          const VkAllocationCallbacks* allocator,
                                                          VkPipeline* pipelines) {
    {
        // The lock covers just the log entry and is released before the real call, so pipelines
        // compiled on several threads do not wait for each other.
        std::lock_guard<std::mutex> lock(gRenderLogMutex);
        gRenderLog->pipelineThreads.push_back(std::this_thread::get_id());
    }
    return gRenderLog->real.CreateGraphicsPipelines(device, cache, count, infos, allocator,
                                                    pipelines);
}
// Logged without the KHR suffix of the table entry; the tests compare with this shorter name.
VKAPI_ATTR void VKAPI_CALL LogDrawIndirectCount(VkCommandBuffer cb,
                                                VkBuffer buffer,
                                                VkDeviceSize offset,
                                                VkBuffer countBuffer,
                                                VkDeviceSize countOffset,
                                                uint32_t maxCount,
                                                uint32_t stride) {
    gRenderLog->names.push_back("CmdDrawIndirectCount");
    gRenderLog->real.CmdDrawIndirectCountKHR(cb, buffer, offset, countBuffer, countOffset, maxCount,
                                             stride);
}
VKAPI_ATTR void VKAPI_CALL LogDrawIndexedIndirectCount(VkCommandBuffer cb,
                                                       VkBuffer buffer,
                                                       VkDeviceSize offset,
                                                       VkBuffer countBuffer,
                                                       VkDeviceSize countOffset,
                                                       uint32_t maxCount,
                                                       uint32_t stride) {
    gRenderLog->names.push_back("CmdDrawIndexedIndirectCount");
    gRenderLog->real.CmdDrawIndexedIndirectCountKHR(cb, buffer, offset, countBuffer, countOffset,
                                                    maxCount, stride);
}

// A quad from a vertex buffer of float2 positions whose colour comes from a
// uniform; and a triangle placed by the vertex index.
constexpr char kUniformColorShader[] = R"(
@group(0) @binding(0) var<uniform> color : vec4f;
@vertex fn vs(@location(0) position : vec2f) -> @builtin(position) vec4f {
    return vec4f(position, 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return color; }
)";

// Positions come from the vertex index, so these pipelines need no vertex buffer. `vs` needs 6
// vertices, two triangles that make up one quadrant. `vsFull` needs 3: its corners at 3.0 lie
// outside the clip volume, so a single triangle covers the whole target.
constexpr char kFixedColorShader[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    // The quadrant x in [-1, 0], y in [0, 1]: NDC's upper left.
    var p = array(vec2f(-1.0, 0.0), vec2f(0.0, 0.0), vec2f(-1.0, 1.0),
                  vec2f(0.0, 0.0), vec2f(0.0, 1.0), vec2f(-1.0, 1.0));
    return vec4f(p[i], 0.0, 1.0);
}
@vertex fn vsFull(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
)";

// Puts the logging fakes into the device's table for the length of one test. GoogleTest makes a
// new fixture for each test, so mLog starts empty, but it keeps growing over the passes of one
// test unless the test clears it.
class VulkanRenderPassTest : public VulkanRenderTest {
  protected:
    void SetUp() override {
        VulkanRenderTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure()) {
            return;
        }
        VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
        // The copy has to be taken before the first entry is replaced, or a fake would end up
        // forwarding to itself.
        mLog.real = *fn;
        gRenderLog = &mLog;
        fn->CmdSetViewport = LogSetViewport;
        fn->CmdBindDescriptorSets = LogBindDescriptorSets;
        fn->CmdPushConstants = LogPushConstants;
        fn->CreateGraphicsPipelines = LogCreateGraphicsPipelines;
        // The skip-draw toggle put no-ops here already; the log then shows
        // no draw.
        if (!VkDevice()->IsToggleEnabled(Toggle::VulkanSkipDraw)) {
            fn->CmdDraw = LogDraw;
            fn->CmdDrawIndexed = LogDrawIndexed;
            fn->CmdDrawIndirect = LogDrawIndirect;
            fn->CmdDrawIndexedIndirect = LogDrawIndexedIndirect;
        }
        // The count draws exist with VK_KHR_draw_indirect_count only.
        if (fn->CmdDrawIndirectCountKHR != nullptr) {
            fn->CmdDrawIndirectCountKHR = LogDrawIndirectCount;
            // Both count entries come from the same extension, so the test of the first one is
            // enough for the pair. They are replaced under the skip-draw toggle too, which lets
            // those tests see count draws.
            fn->CmdDrawIndexedIndirectCountKHR = LogDrawIndexedIndirectCount;
        }
    }

    void TearDown() override {
        // Without a device there is no table to restore, as when the base SetUp could not create
        // one.
        if (mDevice != nullptr) {
            // Work that is still running could call a fake, so the device has to be idle before
            // the table is restored and the log pointer is cleared.
            WaitIdle();
            *VkDevice()->GetMutableFunctionsForTesting() = mLog.real;
        }
        gRenderLog = nullptr;
        VulkanRenderTest::TearDown();
    }

    // A pipeline drawing into one RGBA8Unorm target; `buffers` may be null.
    WGPURenderPipeline MakePipeline(WGPUShaderModule module,
                                    const char* vertexEntry,
                                    const char* fragmentEntry,
                                    const WGPUVertexBufferLayout* buffers = nullptr,
                                    WGPUPipelineLayout layout = nullptr,
                                    const WGPUBlendState* blend = nullptr) {
        DrawPipelineState state(module, vertexEntry, fragmentEntry);
        // With a null blend state the fragment colour replaces what the target held.
        state.target.blend = blend;
        // A null layout asks for one derived from the shader. Bind groups for such a pipeline must
        // use the layouts obtained from the pipeline itself.
        state.descriptor.layout = layout;
        // At most one vertex buffer is supported here; without a layout the count has to be 0.
        state.descriptor.vertex.bufferCount = buffers != nullptr ? 1 : 0;
        state.descriptor.vertex.buffers = buffers;
        return MakePipelineFrom(state.descriptor);
    }

    // RGBA8 texel at (x, y) of a 4-wide readback.
    static std::array<uint8_t, 4> Texel(const std::vector<uint8_t>& texels, int x, int y) {
        // Rows are read as tightly packed, 4 texels of 4 bytes: texel (1, 2) starts at byte (2 * 4
        // + 1) * 4 = 36. The index is not checked, so callers assert the size of the data first.
        const size_t at = (size_t(y) * 4 + size_t(x)) * 4;
        return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
    }

    RenderCallLog mLog;
};

constexpr std::array<uint8_t, 4> kRed = {255, 0, 0, 255};
// Alpha is 255 because the passes clear to {0, 0, 0, 1}. A texel that was lazily zeroed has alpha
// 0 and would not compare equal.
constexpr std::array<uint8_t, 4> kBlack = {0, 0, 0, 255};

// WebGPU's clip space has Y up and its framebuffer Y down: the flipped
// viewport puts NDC's upper-left quadrant into the top-left texels.
TEST_F(VulkanRenderPassTest, UpperLeftTriangleLandsTopLeft) {
    WGPUShaderModule module = MakeModule(kFixedColorShader);
    WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs");
    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                         [&](WGPURenderPassEncoder pass) {
                             Procs().renderPassEncoderSetPipeline(pass, pipeline);
                             Procs().renderPassEncoderDraw(pass, 6, 1, 0, 0);
                         }),
              "");
    Procs().textureViewRelease(view);
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    // 4 * 4 texels of 4 bytes. A fatal assertion, because Texel would read past the end of shorter
    // data.
    ASSERT_EQ(texels.size(), 64u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // With y 4 and height -4, an NDC y lands on row 4 - (y + 1) / 2 * 4: y 1 gives row 0
            // and y 0 gives row 2. The quadrant's rows are therefore 0 and 1, and without the flip
            // they would be 2 and 3.
            EXPECT_EQ(Texel(texels, x, y), (x < 2 && y < 2) ? kRed : kBlack) << x << "," << y;
        }
    }
    // The pass's first viewport: the whole target, from the bottom edge up.
    ASSERT_FALSE(mLog.viewports.empty());
    // This test sets no viewport, so the first entry is the default that the pass records on its
    // own.
    const VkViewport& first = mLog.viewports[0];
    EXPECT_EQ(first.x, 0.0f);
    EXPECT_EQ(first.y, 4.0f);
    EXPECT_EQ(first.width, 4.0f);
    EXPECT_EQ(first.height, -4.0f);
}

// A render bundle gives the pixels of the same commands in the pass.
TEST_F(VulkanRenderPassTest, BundleDrawsAsThePassDoes) {
    WGPUShaderModule module = MakeModule(kFixedColorShader);
    WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs");
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    WGPURenderBundleEncoderDescriptor bundleDescriptor = {};
    // The bundle has to declare the same attachment formats and sample count as the pass that runs
    // it, or validation rejects the pass.
    bundleDescriptor.colorFormatCount = 1;
    bundleDescriptor.colorFormats = &format;
    bundleDescriptor.sampleCount = 1;
    WGPURenderBundleEncoder bundleEncoder =
        Procs().deviceCreateRenderBundleEncoder(mDevice, &bundleDescriptor);
    Procs().renderBundleEncoderSetPipeline(bundleEncoder, pipeline);
    Procs().renderBundleEncoderDraw(bundleEncoder, 6, 1, 0, 0);
    WGPURenderBundle bundle = Procs().renderBundleEncoderFinish(bundleEncoder, nullptr);
    Procs().renderBundleEncoderRelease(bundleEncoder);

    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    // Twice: a bundle's commands replay again in a later pass.
    for (int pass = 0; pass < 2; ++pass) {
        // The target is cleared again at the start of each pass, so the final pixels come from the
        // second replay alone. A bundle that was not rewound would leave a black target.
        EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                             [&](WGPURenderPassEncoder encoder) {
                                 Procs().renderPassEncoderExecuteBundles(encoder, 1, &bundle);
                             }),
                  "");
    }
    Procs().textureViewRelease(view);
    Procs().renderBundleRelease(bundle);
    // One draw per pass. The replay goes through the same CmdDraw entry as a direct draw, which is
    // why the fake sees it.
    EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), "CmdDraw"), 2);
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(Texel(texels, x, y), (x < 2 && y < 2) ? kRed : kBlack) << x << "," << y;
        }
    }
}

// Blending against CPU arithmetic: the source (0.8, 0.4, 0.2, 0.5) over the
// cleared destination (0.2, 0.6, 0.4, 1.0), to within one unit of RGBA8.
TEST_F(VulkanRenderPassTest, BlendRowsMatchCpuArithmetic) {
    WGPUShaderModule module = MakeModule(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(0.8, 0.4, 0.2, 0.5); }
)");
    // Must repeat the constant returned by the fragment shader above, since the expected values
    // are computed from this array.
    const std::array<double, 4> src = {0.8, 0.4, 0.2, 0.5};
    const std::array<double, 4> dst = {0.2, 0.6, 0.4, 1.0};
    const std::array<double, 4> constant = {0.25, 0.5, 0.75, 1.0};
    struct Row {
        const char* name;
        // Used for colour and alpha alike, so one formula gives the expected value of all four
        // components.
        WGPUBlendComponent component;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        std::array<double, 4> (*expected)(const std::array<double, 4>& s,
                                          const std::array<double, 4>& d,
                                          const std::array<double, 4>& c);
    };
    const Row rows[] = {
        {"SrcAlphaOver",
         {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
         [](const std::array<double, 4>& s, const std::array<double, 4>& d,
            const std::array<double, 4>&) {
             std::array<double, 4> r;
             for (int i = 0; i < 4; ++i) {
                 // Source alpha is 0.5, so red is 0.8 * 0.5 + 0.2 * 0.5 = 0.5 and alpha is 0.5 *
                 // 0.5 + 1.0 * 0.5 = 0.75.
                 r[i] = s[i] * s[3] + d[i] * (1.0 - s[3]);
             }
             return r;
         }},
        {"Min",
         {WGPUBlendOperation_Min, WGPUBlendFactor_One, WGPUBlendFactor_One},
         [](const std::array<double, 4>& s, const std::array<double, 4>& d,
            const std::array<double, 4>&) {
             std::array<double, 4> r;
             for (int i = 0; i < 4; ++i) {
                 // Min compares the unweighted values, giving (0.2, 0.4, 0.2, 0.5). WebGPU
                 // requires both factors to be One with this operation.
                 r[i] = std::min(s[i], d[i]);
             }
             return r;
         }},
        {"Constant",
         {WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_OneMinusConstant},
         [](const std::array<double, 4>& s, const std::array<double, 4>& d,
            const std::array<double, 4>& c) {
             std::array<double, 4> r;
             for (int i = 0; i < 4; ++i) {
                 // The blend constant weighs each component on its own: red is 0.8 * 0.25 + 0.2 *
                 // 0.75 = 0.35, while alpha, with a constant of 1.0, is the source's 0.5.
                 r[i] = s[i] * c[i] + d[i] * (1.0 - c[i]);
             }
             return r;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same component goes to the colour and alpha halves of the state, which the
        // comparison of alpha below relies on.
        WGPUBlendState blend = {row.component, row.component};
        WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs", nullptr, nullptr, &blend);
        WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        // The clear supplies the blend destination. Its components are 51, 153, 102 and 255 in
        // RGBA8, so storing them loses nothing and the tolerance is left for the blend itself.
        EXPECT_EQ(
            RenderPass(view, {dst[0], dst[1], dst[2], dst[3]},
                       [&](WGPURenderPassEncoder pass) {
                           Procs().renderPassEncoderSetPipeline(pass, pipeline);
                           const WGPUColor c = {constant[0], constant[1], constant[2], constant[3]};
                           // Set for each row, although only the factors of the Constant row read
                           // it. In that row, a blend constant left at the pass's default of zeros
                           // would return the destination unchanged.
                           Procs().renderPassEncoderSetBlendConstant(pass, &c);
                           Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                       }),
            "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
        ASSERT_EQ(texels.size(), 64u);
        const std::array<double, 4> expected = row.expected(src, dst, constant);
        for (int i = 0; i < 4; ++i) {
            // A result such as 0.5 is 127.5 in RGBA8 and may be stored as 127 or 128, so one unit
            // either way is accepted.
            EXPECT_NEAR(texels[i], expected[i] * 255.0, 1.0) << "component " << i;
        }
    }
}

// A quad from vertex and index buffers of both index formats, coloured by a
// uniform, covers the whole target.
TEST_F(VulkanRenderPassTest, IndexedQuadColouredByUniform) {
    WGPUShaderModule module = MakeModule(kUniformColorShader);
    WGPUVertexAttribute attribute = {};
    attribute.format = WGPUVertexFormat_Float32x2;
    attribute.offset = 0;
    attribute.shaderLocation = 0;
    WGPUVertexBufferLayout layout = {};
    layout.stepMode = WGPUVertexStepMode_Vertex;
    // Two packed 4-byte floats per vertex, matching the Float32x2 attribute.
    layout.arrayStride = 8;
    layout.attributeCount = 1;
    layout.attributes = &attribute;
    WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs", &layout);

    // The four corners in counter-clockwise order, starting at NDC's lower left; the index lists
    // below refer to them by these positions.
    const float positions[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    WGPUBuffer vertices =
        MakeBuffer(sizeof(positions), WGPUBufferUsage_Vertex, positions, sizeof(positions));
    const float color[] = {0.0f, 1.0f, 0.0f, 1.0f};
    WGPUBuffer uniform = MakeBuffer(16, WGPUBufferUsage_Uniform, color, sizeof(color));
    // The pipeline was created without an explicit layout, so the group's layout has to come from
    // this pipeline to be compatible with it.
    WGPUBindGroupLayout groupLayout = Procs().renderPipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroupEntry entry = {};
    entry.binding = 0;
    entry.buffer = uniform;
    // One vec4f, the size of the uniform that the shader declares.
    entry.size = 16;
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = groupLayout;
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &entry;
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
    Procs().bindGroupLayoutRelease(groupLayout);

    // The triangles 0-1-2 and 0-2-3 share the diagonal from corner 0 to corner 2 and together fill
    // the target. Both lists hold the same indices, so the two cases differ in the index width
    // alone.
    const uint16_t indices16[] = {0, 1, 2, 0, 2, 3};
    const uint32_t indices32[] = {0, 1, 2, 0, 2, 3};
    struct Case {
        WGPUIndexFormat format;
        const void* data;
        uint64_t size;
    };
    for (const Case& c : {Case{WGPUIndexFormat_Uint16, indices16, sizeof(indices16)},
                          Case{WGPUIndexFormat_Uint32, indices32, sizeof(indices32)}}) {
        SCOPED_TRACE(c.format);
        // Buffer sizes are rounded up to a multiple of 4. The 12 and 24 bytes used here already
        // are, while three 16-bit indices would grow from 6 bytes to 8.
        WGPUBuffer indexBuffer = MakeBuffer((c.size + 3) & ~uint64_t{3}, WGPUBufferUsage_Index,
                                            c.data, static_cast<size_t>(c.size));
        WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                             [&](WGPURenderPassEncoder pass) {
                                 Procs().renderPassEncoderSetPipeline(pass, pipeline);
                                 Procs().renderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                                 Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0,
                                                                          WGPU_WHOLE_SIZE);
                                 Procs().renderPassEncoderSetIndexBuffer(
                                     pass, indexBuffer, c.format, 0, WGPU_WHOLE_SIZE);
                                 // Six indices in both cases: the count is in indices, not bytes,
                                 // so it does not depend on the format.
                                 Procs().renderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
                             }),
                  "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
        ASSERT_EQ(texels.size(), 64u);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // A wrong index width would show here: two 16-bit indices 0 and 1 read as one
                // 32-bit index give 65536, far outside the four vertices.
                EXPECT_EQ(Texel(texels, x, y), (std::array<uint8_t, 4>{0, 255, 0, 255}))
                    << x << "," << y;
            }
        }
    }
    // Released after both cases, as the loop binds the same group in each of its passes.
    Procs().bindGroupRelease(group);
}

// A scissor keeps a full-target triangle to its rectangle; an indirect draw
// draws as the direct one does.
TEST_F(VulkanRenderPassTest, ScissorAndIndirectDraw) {
    WGPUShaderModule module = MakeModule(kFixedColorShader);
    WGPURenderPipeline pipeline = MakePipeline(module, "vsFull", "fs");
    // Vertex count, instance count, first vertex and first instance: the same numbers that the
    // direct draw below passes.
    const uint32_t arguments[] = {3, 1, 0, 0};
    WGPUBuffer indirect =
        MakeBuffer(sizeof(arguments), WGPUBufferUsage_Indirect, arguments, sizeof(arguments));
    for (bool useIndirect : {false, true}) {
        SCOPED_TRACE(useIndirect);
        // A new target for each variant, so pixels left by the direct draw cannot make the
        // indirect one pass.
        WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                             [&](WGPURenderPassEncoder pass) {
                                 Procs().renderPassEncoderSetPipeline(pass, pipeline);
                                 // x 1, y 2, width 2, height 1: the texels (1, 2) and (2, 2).
                                 Procs().renderPassEncoderSetScissorRect(pass, 1, 2, 2, 1);
                                 if (useIndirect) {
                                     Procs().renderPassEncoderDrawIndirect(pass, indirect, 0);
                                 } else {
                                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                                 }
                             }),
                  "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
        ASSERT_EQ(texels.size(), 64u);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // The scissor is counted from the top, so it lies in row 2 even though the
                // viewport is flipped. If it were flipped as well, it would land in row 4 - 2 - 1
                // = 1.
                const bool inside = y == 2 && (x == 1 || x == 2);
                EXPECT_EQ(Texel(texels, x, y), inside ? kRed : kBlack) << x << "," << y;
            }
        }
    }
}

// Clear values reach the attachment in its own numeric type, bit-exact
// where a float conversion would round.
TEST_F(VulkanRenderPassTest, ClearsOfFloatSintAndUintFormatsAreExact) {
    // The expected texel is kept as four raw words, so one comparison serves the float format and
    // both integer formats.
    struct Case {
        const char* name;
        WGPUTextureFormat format;
        WGPUColor clear;
        std::array<uint32_t, 4> expected;
    };
    // Copies the bit pattern instead of converting the number, so the float case is compared
    // exactly.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // 16777217 is 2^24 + 1, the first whole number that a 32-bit float cannot hold; on a path
    // through float it would come back as 16777216. The ends of the signed range and the largest
    // unsigned value test the limits of the conversions.
    const Case cases[] = {
        {"Float",
         WGPUTextureFormat_RGBA32Float,
         {0.1, -2.5, 1e10, 1.0},
         {bits(0.1f), bits(-2.5f), bits(1e10f), bits(1.0f)}},
        {"Sint",
         WGPUTextureFormat_RGBA32Sint,
         {-7, 2147483647.0, -2147483648.0, 16777217.0},
         {static_cast<uint32_t>(-7), 2147483647u, 0x80000000u, 16777217u}},
        {"Uint",
         WGPUTextureFormat_RGBA32Uint,
         {4294967295.0, 16777217.0, 0, 3},
         {4294967295u, 16777217u, 0u, 3u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUTexture target = MakeTarget(c.format, 2, 2);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        // The pass has no draw, so what is read back is the work of the attachment's clear and
        // store alone.
        EXPECT_EQ(RenderPass(view, c.clear, [](WGPURenderPassEncoder) {}), "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 2, 2, 16);
        // 2 * 2 texels of four 4-byte components, 16 bytes each.
        ASSERT_EQ(texels.size(), 64u);
        for (size_t texel = 0; texel < 4; ++texel) {
            std::array<uint32_t, 4> got;
            std::memcpy(got.data(), texels.data() + texel * 16, 16);
            EXPECT_EQ(got, c.expected) << "texel " << texel;
        }
    }
}

// An attachment loaded before anything wrote it loads zeros, not the
// image's undefined contents.
TEST_F(VulkanRenderPassTest, LoadOfAFreshAttachmentLoadsZeros) {
    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    // Load and store without a draw: the pass has to supply defined contents for a texture that
    // nothing has written.
    EXPECT_EQ(
        Pass({ColorAttachment(MakeView(target), nullptr, WGPULoadOp_Load, WGPUStoreOp_Store, {})}),
        "");
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    // All 64 bytes are compared, alpha included, so a clear to opaque black would fail as well.
    EXPECT_EQ(texels, std::vector<uint8_t>(64, 0));
}

// A zero-width viewport, which Vulkan forbids, becomes an empty one at the
// same flipped origin.
TEST_F(VulkanRenderPassTest, ZeroWidthViewportRecordsAnEmptyViewport) {
    WGPUShaderModule module = MakeModule(kFixedColorShader);
    WGPURenderPipeline pipeline = MakePipeline(module, "vsFull", "fs");
    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                         [&](WGPURenderPassEncoder pass) {
                             Procs().renderPassEncoderSetPipeline(pass, pipeline);
                             // The flipped bottom edge is y 1 + height 2 = 3, the y value expected
                             // in the log below. The width of 0 is what triggers the replacement.
                             Procs().renderPassEncoderSetViewport(pass, 1, 1, 0, 2, 0, 1);
                             Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                             // Set after the last draw, so it has no effect on pixels and is
                             // checked through the log. It is an ordinary viewport with a fraction
                             // in y and its own depth range: bottom edge 0.5 + 3 = 3.5.
                             Procs().renderPassEncoderSetViewport(pass, 1, 0.5, 2, 3, 0.25, 0.75);
                         }),
              "");
    Procs().textureViewRelease(view);
    // The pass's default viewport and the two set above, in that order.
    ASSERT_EQ(mLog.viewports.size(), 3u);
    const VkViewport& empty = mLog.viewports[1];
    EXPECT_EQ(empty.x, 0.0f);
    EXPECT_EQ(empty.y, 3.0f);
    EXPECT_EQ(empty.width, 1.0f);
    EXPECT_EQ(empty.height, 0.0f);
    const VkViewport& flipped = mLog.viewports[2];
    EXPECT_EQ(flipped.x, 1.0f);
    EXPECT_EQ(flipped.y, 3.5f);
    EXPECT_EQ(flipped.width, 2.0f);
    EXPECT_EQ(flipped.height, -3.0f);
    EXPECT_EQ(flipped.minDepth, 0.25f);
    EXPECT_EQ(flipped.maxDepth, 0.75f);
    // Nothing drawn through the empty viewport.
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    // vsFull fills whatever viewport it is given, so with a visible width the texel at the
    // viewport's corner would be red.
    EXPECT_EQ(Texel(texels, 1, 1), kBlack);
}

// Two pipelines of one layout (differing in their vertex stride): the
// second binds nothing again.
TEST_F(VulkanRenderPassTest, SameLayoutPipelinesRebindNothing) {
    WGPUShaderModule module = MakeModule(kUniformColorShader);
    WGPUVertexAttribute attribute = {};
    attribute.format = WGPUVertexFormat_Float32x2;
    attribute.shaderLocation = 0;
    WGPUVertexBufferLayout vertexLayout = {};
    vertexLayout.stepMode = WGPUVertexStepMode_Vertex;
    vertexLayout.arrayStride = 8;
    vertexLayout.attributeCount = 1;
    vertexLayout.attributes = &attribute;

    // The layout is made explicitly so that both pipelines can share it. Layouts derived per
    // pipeline would not let one bind group serve both.
    WGPUBindGroupLayoutEntry layoutEntry = {};
    layoutEntry.binding = 0;
    layoutEntry.visibility = WGPUShaderStage_Fragment;
    layoutEntry.buffer.type = WGPUBufferBindingType_Uniform;
    WGPUBindGroupLayoutDescriptor bglDescriptor = {};
    bglDescriptor.entryCount = 1;
    bglDescriptor.entries = &layoutEntry;
    WGPUBindGroupLayout bgl = Procs().deviceCreateBindGroupLayout(mDevice, &bglDescriptor);
    WGPUPipelineLayoutDescriptor plDescriptor = {};
    plDescriptor.bindGroupLayoutCount = 1;
    plDescriptor.bindGroupLayouts = &bgl;
    WGPUPipelineLayout pipelineLayout = Procs().deviceCreatePipelineLayout(mDevice, &plDescriptor);
    WGPURenderPipeline first = MakePipeline(module, "vs", "fs", &vertexLayout, pipelineLayout);
    // The stride is the single difference between the two pipelines. The struct can be reused
    // because the first pipeline has already been created from it.
    vertexLayout.arrayStride = 16;
    WGPURenderPipeline second = MakePipeline(module, "vs", "fs", &vertexLayout, pipelineLayout);

    // Three positions, each padded to 16 bytes. With stride 16 they are the corners of a
    // full-target triangle; with stride 8 every second vertex is padding. The pixels are not
    // checked, so the shape does not matter.
    const float positions[] = {-1, -1, 0, 0, 3, -1, 0, 0, -1, 3, 0, 0};
    WGPUBuffer vertices =
        MakeBuffer(sizeof(positions), WGPUBufferUsage_Vertex, positions, sizeof(positions));
    const float color[] = {0.0f, 0.0f, 1.0f, 1.0f};
    WGPUBuffer uniform = MakeBuffer(16, WGPUBufferUsage_Uniform, color, sizeof(color));
    WGPUBindGroupEntry entry = {};
    entry.binding = 0;
    entry.buffer = uniform;
    entry.size = 16;
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = bgl;
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &entry;
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);

    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                         [&](WGPURenderPassEncoder pass) {
                             Procs().renderPassEncoderSetPipeline(pass, first);
                             Procs().renderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                             Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0,
                                                                      WGPU_WHOLE_SIZE);
                             Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                             Procs().renderPassEncoderSetPipeline(pass, second);
                             // One vertex makes no triangle. The draw is there to trigger a flush
                             // after the pipeline change, and that flush is expected to find
                             // nothing to bind.
                             Procs().renderPassEncoderDraw(pass, 1, 1, 0, 0);
                         }),
              "");
    Procs().textureViewRelease(view);
    // A list with one element, set index 0, and not an empty list: two draws flushed but a single
    // bind was recorded.
    EXPECT_EQ(mLog.boundSets, std::vector<uint32_t>{0});
    // Confirms that both draws were recorded, so the single bind above is not the result of a
    // missing draw.
    EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), "CmdDraw"), 2);
    Procs().bindGroupRelease(group);
    Procs().pipelineLayoutRelease(pipelineLayout);
    Procs().bindGroupLayoutRelease(bgl);
}

// A fragment shader writing frag_depth is clamped to the viewport's depth
// range, which reaches it through the two depth-range immediate words.
TEST_F(VulkanRenderPassTest, FragDepthIsClampedToTheViewportDepthRange) {
    WGPUShaderModule module = MakeModule(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.5, 1.0);
}
@fragment fn fs() -> @builtin(frag_depth) f32 { return 0.9; }
)");
    WGPUDepthStencilState depth = {};
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    // The depth test passes for any value, so the stored depth shows just what the shader wrote
    // after clamping.
    depth.depthCompare = WGPUCompareFunction_Always;
    // The descriptor is filled in by hand because this fragment stage has no colour target; the
    // shader's one output is the depth.
    WGPUFragmentState fragment = {};
    fragment.module = module;
    fragment.entryPoint = {"fs", WGPU_STRLEN};
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.vertex.module = module;
    descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.depthStencil = &depth;
    descriptor.fragment = &fragment;
    WGPURenderPipeline pipeline = nullptr;
    // The creation runs inside CatchError, so a validation message appears as the compared string
    // instead of surfacing later.
    ASSERT_EQ(
        CatchError([&] { pipeline = Procs().deviceCreateRenderPipeline(mDevice, &descriptor); }),
        "");
    // This pipeline does not come from the fixture's helpers, so the test adds it to the fixture's
    // list itself.
    mPipelines.push_back(pipeline);

    WGPUTexture target = MakeTarget(WGPUTextureFormat_Depth32Float);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  WGPURenderPassDepthStencilAttachment ds = {};
                  ds.view = view;
                  ds.depthLoadOp = WGPULoadOp_Clear;
                  ds.depthStoreOp = WGPUStoreOp_Store;
                  // Cleared to 0, a value that differs from the expected one, so a draw that wrote
                  // nothing would be noticed.
                  ds.depthClearValue = 0.0f;
                  WGPURenderPassDescriptor passDescriptor = {};
                  passDescriptor.depthStencilAttachment = &ds;
                  WGPURenderPassEncoder pass =
                      Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
                  Procs().renderPassEncoderSetPipeline(pass, pipeline);
                  // The depth range 0.25 to 0.75 applies to this viewport and also goes into the
                  // immediate words that the draw flushes.
                  Procs().renderPassEncoderSetViewport(pass, 0, 0, 4, 4, 0.25f, 0.75f);
                  Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                  Procs().renderPassEncoderEnd(pass);
                  Procs().renderPassEncoderRelease(pass);
              }),
              "");
    Procs().textureViewRelease(view);
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (size_t i = 0; i < 16; ++i) {
        float value;
        std::memcpy(&value, texels.data() + 4 * i, 4);
        // The shader writes 0.9, which is above the range, so its upper end is stored. 0.75 is
        // exact in a float and can be compared directly. The interpolated depth of 0.5 would have
        // been mapped to 0.25 + 0.5 * 0.5 = 0.5, so it cannot be mistaken for this.
        EXPECT_EQ(value, 0.75f) << "texel " << i;
    }
}

// createRenderPipelineAsync initialises the pipeline on a worker of the
// device, not on the calling thread; the pipeline then draws as a
// synchronously created one does.
TEST_F(VulkanRenderPassTest, AsynchronousPipelineIsMadeOnAWorkerAndDraws) {
    DrawPipelineState state(MakeModule(kFixedColorShader), "vs", "fs");
    struct Outcome {
        // Starts as an error, so a callback that did not run fails the status check below.
        WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_InternalError;
        WGPURenderPipeline pipeline = nullptr;
    } outcome;
    WGPUCreateRenderPipelineAsyncCallbackInfo info = {};
    // In this mode the callback runs inside instanceWaitAny on the calling thread, so `outcome`
    // needs no lock.
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                       WGPUStringView, void* userdata1, void*) {
        auto* result = static_cast<Outcome*>(userdata1);
        result->status = status;
        result->pipeline = pipeline;
    };
    info.userdata1 = &outcome;
    WGPUFutureWaitInfo wait = {
        Procs().deviceCreateRenderPipelineAsync(mDevice, &state.descriptor, info), 0};
    // Waits without a time limit; the pipeline exists when this returns with success.
    EXPECT_EQ(Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX), WGPUWaitStatus_Success);
    ASSERT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success);
    // Ownership of the pipeline came through the callback, so the test adds it to the fixture's
    // list itself.
    mPipelines.push_back(outcome.pipeline);
    {
        // The fake appended to this list from another thread, so reading it takes the same lock.
        std::lock_guard<std::mutex> lock(gRenderLogMutex);
        // This test creates no other pipeline before this point, so the single entry belongs to
        // the asynchronous one. Fatal, because the next line reads that entry.
        ASSERT_EQ(mLog.pipelineThreads.size(), 1u);
        EXPECT_NE(mLog.pipelineThreads[0], std::this_thread::get_id());
    }

    WGPUTexture texture = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                         [&](WGPURenderPassEncoder pass) {
                             Procs().renderPassEncoderSetPipeline(pass, outcome.pipeline);
                             Procs().renderPassEncoderDraw(pass, 6, 1, 0, 0);
                         }),
              "");
    Procs().textureViewRelease(view);
    const std::vector<uint8_t> texels = ReadTexture(texture, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The same picture as in the synchronous test of this shader: the upper-left quadrant
            // in red over the clear colour.
            EXPECT_EQ(Texel(texels, x, y), (x < 2 && y < 2) ? kRed : kBlack) << x << "," << y;
        }
    }
}

// The toggle is added in the constructor because SetUp creates the device with it. The inherited
// SetUp then leaves the four ordinary draw entries alone, so the log stays without their names.
class VulkanSkipDrawRenderTest : public VulkanRenderPassTest {
  protected:
    VulkanSkipDrawRenderTest() { mExtraToggles.push_back("vulkan_skip_draw"); }
};

// The skipped draws record nothing, but the descriptor sets they flush are
// still bound.
TEST_F(VulkanSkipDrawRenderTest, DrawsAreDroppedButBindsStay) {
    WGPUShaderModule module = MakeModule(kUniformColorShader);
    WGPUVertexAttribute attribute = {};
    attribute.format = WGPUVertexFormat_Float32x2;
    attribute.shaderLocation = 0;
    WGPUVertexBufferLayout vertexLayout = {};
    vertexLayout.stepMode = WGPUVertexStepMode_Vertex;
    vertexLayout.arrayStride = 8;
    vertexLayout.attributeCount = 1;
    vertexLayout.attributes = &attribute;
    WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs", &vertexLayout);
    const float positions[] = {-1, -1, 3, -1, -1, 3};
    WGPUBuffer vertices =
        MakeBuffer(sizeof(positions), WGPUBufferUsage_Vertex, positions, sizeof(positions));
    const float color[] = {0.0f, 1.0f, 0.0f, 1.0f};
    WGPUBuffer uniform = MakeBuffer(16, WGPUBufferUsage_Uniform, color, sizeof(color));
    WGPUBindGroupLayout groupLayout = Procs().renderPipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroupEntry entry = {};
    entry.binding = 0;
    entry.buffer = uniform;
    entry.size = 16;
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = groupLayout;
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &entry;
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
    Procs().bindGroupLayoutRelease(groupLayout);
    // Five words serve both indirect draws. The plain one reads the first four as 3 vertices and 1
    // instance; the indexed one reads all five, with 3 taken as the index count.
    const uint32_t arguments[] = {3, 1, 0, 0, 0};
    WGPUBuffer indirect =
        MakeBuffer(sizeof(arguments) + 12, WGPUBufferUsage_Indirect, arguments, sizeof(arguments));
    // The draws use the first three indices; the fourth lies past the count they ask for.
    const uint32_t indices[] = {0, 1, 2, 0};
    WGPUBuffer indexBuffer =
        MakeBuffer(sizeof(indices), WGPUBufferUsage_Index, indices, sizeof(indices));
    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                         [&](WGPURenderPassEncoder pass) {
                             Procs().renderPassEncoderSetPipeline(pass, pipeline);
                             Procs().renderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                             Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0,
                                                                      WGPU_WHOLE_SIZE);
                             Procs().renderPassEncoderSetIndexBuffer(
                                 pass, indexBuffer, WGPUIndexFormat_Uint32, 0, WGPU_WHOLE_SIZE);
                             // One draw for each of the four entry points that the toggle
                             // silences. The first flushes the bind group, and the other three
                             // have no change to flush.
                             Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                             Procs().renderPassEncoderDrawIndexed(pass, 3, 1, 0, 0, 0);
                             Procs().renderPassEncoderDrawIndirect(pass, indirect, 0);
                             Procs().renderPassEncoderDrawIndexedIndirect(pass, indirect, 0);
                         }),
              "");
    Procs().textureViewRelease(view);
    for (const char* draw :
         {"CmdDraw", "CmdDrawIndexed", "CmdDrawIndirect", "CmdDrawIndexedIndirect"}) {
        EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), draw), 0) << draw;
    }
    // The flush happens in the recorder before the draw entry is called, so replacing that entry
    // does not suppress the bind.
    EXPECT_EQ(mLog.boundSets, std::vector<uint32_t>{0});
    // Nothing drawn: the clear colour stays.
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    // The triangle covers the whole target, so a draw that did run would have made this texel
    // green.
    EXPECT_EQ(Texel(texels, 0, 0), kBlack);
    Procs().bindGroupRelease(group);
}

// Draws of the stage-state rows below: a quadrant chosen by the vertex
// index's sixes plus the instance index (0 upper left, 1 lower right); a
// full-target triangle at depth 0.25 (instance 0) or 0.75 (instance 1); the
// lower-left half of the target; fragments in red or green.
constexpr char kDrawStateShader[] = R"(
@vertex fn vsQuadrant(@builtin(vertex_index) i : u32,
                      @builtin(instance_index) q : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, 0.0), vec2f(0.0, 0.0), vec2f(-1.0, 1.0),
                  vec2f(0.0, 0.0), vec2f(0.0, 1.0), vec2f(-1.0, 1.0));
    var o = array(vec2f(0.0, 0.0), vec2f(1.0, -1.0));
    return vec4f(p[i % 6u] + o[min(i / 6u + q, 1u)], 0.0, 1.0);
}
@vertex fn vsDepth(@builtin(vertex_index) i : u32,
                   @builtin(instance_index) q : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], select(0.25, 0.75, q == 1u), 1.0);
}
@vertex fn vsHalf(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(-1.0, 1.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fsRed() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
@fragment fn fsGreen() -> @location(0) vec4f { return vec4f(0.0, 1.0, 0.0, 1.0); }
)";

// What fsGreen gives in RGBA8Unorm; it tells the second pipeline's fragments from the red ones of
// the first.
constexpr std::array<uint8_t, 4> kGreen = {0, 255, 0, 255};

// Depth tests against a target cleared to 0.5: the fragment's colour and
// the stored depth, for each compare function, depth and write flag.
TEST_F(VulkanRenderPassTest, DepthTestKeepsOrDiscardsByCompare) {
    WGPUShaderModule module = MakeModule(kDrawStateShader);
    // A row states the test's setting and both of its visible results. Colour and depth are
    // checked apart because a fragment can pass the test without storing its depth.
    struct Row {
        const char* name;
        WGPUCompareFunction compare;
        bool write;
        uint32_t instance;  // 0: depth 0.25, 1: depth 0.75
        bool drawn;
        float storedDepth;
    };
    // The stored depth is 0.5 in all rows. Less lets 0.25 through and rejects 0.75, Greater lets
    // 0.75 through, and Never rejects even the nearer fragment. Without the write flag the colour
    // is drawn while the depth stays 0.5.
    const Row rows[] = {
        {"LessNearer", WGPUCompareFunction_Less, true, 0, true, 0.25f},
        {"LessFarther", WGPUCompareFunction_Less, true, 1, false, 0.5f},
        {"GreaterFarther", WGPUCompareFunction_Greater, true, 1, true, 0.75f},
        {"LessNearerWithoutWrite", WGPUCompareFunction_Less, false, 0, true, 0.5f},
        {"Never", WGPUCompareFunction_Never, true, 0, false, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The state is built anew for each row, since the compare function and the write flag are
        // part of the pipeline.
        DrawPipelineState state(module, "vsDepth", "fsRed");
        state.SetDepthStencil(WGPUTextureFormat_Depth32Float, row.compare, row.write);
        WGPURenderPipeline pipeline = MakePipelineFrom(state.descriptor);
        WGPUTexture color = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTexture depth = MakeTarget(WGPUTextureFormat_Depth32Float);
        WGPUTextureView colorView = Procs().textureCreateView(color, nullptr);
        WGPUTextureView depthView = Procs().textureCreateView(depth, nullptr);
        EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                      WGPURenderPassColorAttachment colorAttachment = {};
                      colorAttachment.view = colorView;
                      // A 2D attachment must leave the depth slice undefined; 0 would count as a
                      // chosen slice and fail validation.
                      colorAttachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
                      colorAttachment.loadOp = WGPULoadOp_Clear;
                      colorAttachment.storeOp = WGPUStoreOp_Store;
                      colorAttachment.clearValue = {0, 0, 0, 1};
                      WGPURenderPassDepthStencilAttachment ds = {};
                      ds.view = depthView;
                      ds.depthLoadOp = WGPULoadOp_Clear;
                      ds.depthStoreOp = WGPUStoreOp_Store;
                      // The value that the fragments are compared with. It lies between the two
                      // depths the shader can produce.
                      ds.depthClearValue = 0.5f;
                      WGPURenderPassDescriptor descriptor = {};
                      descriptor.colorAttachmentCount = 1;
                      descriptor.colorAttachments = &colorAttachment;
                      descriptor.depthStencilAttachment = &ds;
                      WGPURenderPassEncoder pass =
                          Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
                      Procs().renderPassEncoderSetPipeline(pass, pipeline);
                      // The row's number is passed as the first instance, and WGSL's
                      // instance_index includes it: 0 gives depth 0.25 and 1 gives 0.75.
                      Procs().renderPassEncoderDraw(pass, 3, 1, 0, row.instance);
                      Procs().renderPassEncoderEnd(pass);
                      Procs().renderPassEncoderRelease(pass);
                  }),
                  "");
        Procs().textureViewRelease(colorView);
        Procs().textureViewRelease(depthView);
        const std::vector<uint8_t> texels = ReadTexture(color, 4, 4, 4);
        const std::vector<uint8_t> depths = ReadTexture(depth, 4, 4, 4);
        ASSERT_EQ(texels.size(), 64u);
        ASSERT_EQ(depths.size(), 64u);
        for (int i = 0; i < 16; ++i) {
            // The flat index is split into column i % 4 and row i / 4, so texel 6 is (2, 1).
            EXPECT_EQ(Texel(texels, i % 4, i / 4), row.drawn ? kRed : kBlack) << "texel " << i;
            float value;
            std::memcpy(&value, depths.data() + 4 * i, 4);
            // 0.25, 0.5 and 0.75 are exact in a 32-bit float, and the default depth range of 0 to
            // 1 leaves them unchanged, so no tolerance is needed.
            EXPECT_EQ(value, row.storedDepth) << "texel " << i;
        }
    }
}

// A first draw writes stencil reference 1 into the upper-left quadrant; a
// second, over the whole target, passes only where the stencil equals the
// reference.
TEST_F(VulkanRenderPassTest, StencilTestMasksTheSecondDraw) {
    WGPUShaderModule module = MakeModule(kDrawStateShader);
    DrawPipelineState write(module, "vsQuadrant", "fsRed");
    // Depth passes for any value and is not written in either pipeline, so the stencil alone
    // decides the outcome.
    write.SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8, WGPUCompareFunction_Always, false);
    // Replace stores the current stencil reference where a fragment passes. Both faces are set, so
    // the result does not depend on which way the triangles face.
    write.depthStencil.stencilFront.passOp = WGPUStencilOperation_Replace;
    write.depthStencil.stencilBack.passOp = WGPUStencilOperation_Replace;
    WGPURenderPipeline writer = MakePipelineFrom(write.descriptor);
    DrawPipelineState test(module, "vsDepth", "fsGreen");
    test.SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8, WGPUCompareFunction_Always, false);
    // The second pipeline compares only; its stencil operations are left as the helper sets them.
    test.depthStencil.stencilFront.compare = WGPUCompareFunction_Equal;
    test.depthStencil.stencilBack.compare = WGPUCompareFunction_Equal;
    WGPURenderPipeline tester = MakePipelineFrom(test.descriptor);

    WGPUTexture color = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTexture stencil = MakeTarget(WGPUTextureFormat_Depth24PlusStencil8);
    WGPURenderPassDepthStencilAttachment ds = {};
    ds.view = MakeView(stencil);
    ds.depthLoadOp = WGPULoadOp_Clear;
    // The depth aspect is not read after the pass, so it is discarded, while the stencil is stored
    // for the readback below.
    ds.depthStoreOp = WGPUStoreOp_Discard;
    ds.depthClearValue = 1.0f;
    ds.stencilLoadOp = WGPULoadOp_Clear;
    ds.stencilStoreOp = WGPUStoreOp_Store;
    // Cleared to 0, which differs from the reference of 1, so texels the first draw misses fail
    // the second draw's test.
    ds.stencilClearValue = 0;
    EXPECT_EQ(Pass({ColorAttachment(MakeView(color), nullptr, WGPULoadOp_Clear, WGPUStoreOp_Store,
                                    {0, 0, 0, 1})},
                   &ds,
                   [&](WGPURenderPassEncoder pass) {
                       // Set once for both draws: the reference is pass state and survives the
                       // pipeline change. The first draw writes it and the second compares with
                       // it.
                       Procs().renderPassEncoderSetStencilReference(pass, 1);
                       Procs().renderPassEncoderSetPipeline(pass, writer);
                       Procs().renderPassEncoderDraw(pass, 6, 1, 0, 0);
                       Procs().renderPassEncoderSetPipeline(pass, tester);
                       Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                   }),
              "");
    const std::vector<uint8_t> texels = ReadTexture(color, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Green inside shows that the second draw covered the first one's red there; black
            // outside shows that neither left a fragment.
            EXPECT_EQ(Texel(texels, x, y), (x < 2 && y < 2) ? kGreen : kBlack) << x << "," << y;
        }
    }
    // Reads the stencil aspect alone, one byte per texel, hence 16 bytes in total.
    const std::vector<uint8_t> stencils =
        ReadTexture(stencil, 4, 4, 1, 1, WGPUTextureAspect_StencilOnly);
    ASSERT_EQ(stencils.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        // Ones in the quadrant of the first draw. The second draw covers the whole target and has
        // not changed them.
        EXPECT_EQ(stencils[i], (i % 4 < 2 && i / 4 < 2) ? 1 : 0) << "texel " << i;
    }
}

// A pass on one depth slice of a 3D texture writes that slice only; the
// others read as zeros.
TEST_F(VulkanRenderPassTest, ThreeDimensionalAttachmentRendersIntoItsSlice) {
    WGPUShaderModule module = MakeModule(kDrawStateShader);
    DrawPipelineState state(module, "vsDepth", "fsRed");
    WGPURenderPipeline pipeline = MakePipelineFrom(state.descriptor);
    WGPUTextureDescriptor descriptor = {};
    // Rendered to by the pass, and copied from when the texture is read back.
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    descriptor.dimension = WGPUTextureDimension_3D;
    descriptor.size = {4, 4, 4};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    WGPUTexture volume = Procs().deviceCreateTexture(mDevice, &descriptor);
    mTextures.push_back(volume);
    // A view created without a descriptor is three-dimensional and spans the whole volume, so the
    // slice comes from the attachment's depthSlice.
    WGPUTextureView view = Procs().textureCreateView(volume, nullptr);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  WGPURenderPassColorAttachment color = {};
                  color.view = view;
                  // A slice other than 0, so that ignoring the number would be noticed.
                  color.depthSlice = 2;
                  color.loadOp = WGPULoadOp_Clear;
                  color.storeOp = WGPUStoreOp_Store;
                  color.clearValue = {0, 0, 1, 1};
                  WGPURenderPassDescriptor passDescriptor = {};
                  passDescriptor.colorAttachmentCount = 1;
                  passDescriptor.colorAttachments = &color;
                  WGPURenderPassEncoder pass =
                      Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
                  Procs().renderPassEncoderSetPipeline(pass, pipeline);
                  // The upper-left quadrant keeps the clear colour.
                  Procs().renderPassEncoderSetScissorRect(pass, 2, 0, 2, 4);
                  // The scissor set above starts at column 2 and is 2 wide and 4 high, so the draw
                  // turns the right half red while columns 0 and 1 keep the blue of the clear.
                  Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                  Procs().renderPassEncoderEnd(pass);
                  Procs().renderPassEncoderRelease(pass);
              }),
              "");
    Procs().textureViewRelease(view);
    const std::vector<uint8_t> texels = ReadTexture(volume, 4, 4, 4, /*depth=*/4);
    // Four slices of 64 bytes each.
    ASSERT_EQ(texels.size(), 256u);
    constexpr std::array<uint8_t, 4> kBlue = {0, 0, 255, 255};
    constexpr std::array<uint8_t, 4> kZero = {0, 0, 0, 0};
    for (int z = 0; z < 4; ++z) {
        // Cuts slice z out of the packed data, bytes z * 64 up to (z + 1) * 64, so that Texel can
        // be used on it as on a 2D image.
        const std::vector<uint8_t> slice(texels.begin() + z * 64, texels.begin() + (z + 1) * 64);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Slices 0, 1 and 3 were not written, so they read as zero in alpha too. A pass
                // that cleared the whole volume would show blue there.
                const std::array<uint8_t, 4> expected = z != 2 ? kZero : x < 2 ? kBlue : kRed;
                EXPECT_EQ(Texel(slice, x, y), expected) << x << "," << y << "," << z;
            }
        }
    }
}

// A 4x multisampled draw of the target's lower-left half resolves into a
// single-sampled texture: covered texels red, uncovered ones the clear
// colour, and the diagonal's partly covered texels in between.
TEST_F(VulkanRenderPassTest, MultisampledDrawResolves) {
    WGPUShaderModule module = MakeModule(kDrawStateShader);
    DrawPipelineState state(module, "vsHalf", "fsRed");
    // Must match the sample count of the colour texture below, since WebGPU validates the two
    // against each other.
    state.descriptor.multisample.count = 4;
    WGPURenderPipeline pipeline = MakePipelineFrom(state.descriptor);
    WGPUTextureDescriptor descriptor = {};
    descriptor.usage = WGPUTextureUsage_RenderAttachment;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 4;
    WGPUTexture multisampled = Procs().deviceCreateTexture(mDevice, &descriptor);
    mTextures.push_back(multisampled);
    WGPUTexture resolved = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    // The multisampled contents are discarded at the end of the pass; the resolve happens all the
    // same, and its result is what the test reads.
    EXPECT_EQ(Pass({ColorAttachment(MakeView(multisampled), MakeView(resolved), WGPULoadOp_Clear,
                                    WGPUStoreOp_Discard, {0, 0, 0, 1})},
                   nullptr,
                   [&](WGPURenderPassEncoder pass) {
                       Procs().renderPassEncoderSetPipeline(pass, pipeline);
                       Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                   }),
              "");
    const std::vector<uint8_t> texels = ReadTexture(resolved, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::array<uint8_t, 4> texel = Texel(texels, x, y);
            // The triangle's long edge runs from the top-left to the bottom-right corner, through
            // the texels with x equal to y. Some of their 4 samples are covered and some are not,
            // so red lies strictly between 0 and 255. Alpha stays 255, as both colours averaged
            // have alpha 1.
            if (x == y) {
                EXPECT_GT(texel[0], 0) << x << "," << y;
                EXPECT_LT(texel[0], 255) << x << "," << y;
                EXPECT_EQ(texel[3], 255) << x << "," << y;
            } else {
                // Rows count downwards, so x < y is the half below the diagonal, which the
                // triangle covers completely.
                EXPECT_EQ(texel, x < y ? kRed : kBlack) << x << "," << y;
            }
        }
    }
}

// An occlusion query around a visible draw counts samples; one around a
// draw whose front faces are culled counts none (WebGPU's counter-clockwise
// front faces stay front-facing through the flipped viewport).
TEST_F(VulkanRenderPassTest, OcclusionQueriesCountVisibleSamplesOnly) {
    WGPUShaderModule module = MakeModule(kDrawStateShader);
    DrawPipelineState visibleState(module, "vsDepth", "fsRed");
    // The triangle is counter-clockwise and thus front-facing, so culling back faces leaves it
    // visible. The same geometry with front faces culled disappears, which makes the cull mode the
    // one difference between the two queries.
    visibleState.descriptor.primitive.cullMode = WGPUCullMode_Back;
    WGPURenderPipeline visible = MakePipelineFrom(visibleState.descriptor);
    DrawPipelineState culledState(module, "vsDepth", "fsRed");
    culledState.descriptor.primitive.cullMode = WGPUCullMode_Front;
    WGPURenderPipeline culled = MakePipelineFrom(culledState.descriptor);

    WGPUQuerySetDescriptor queryDescriptor = {};
    queryDescriptor.type = WGPUQueryType_Occlusion;
    queryDescriptor.count = 2;
    WGPUQuerySet queries = Procs().deviceCreateQuerySet(mDevice, &queryDescriptor);
    // Two results of 8 bytes each. The buffer receives the resolved queries and is then copied for
    // the readback.
    WGPUBuffer results = MakeBuffer(16, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  WGPURenderPassColorAttachment color = {};
                  color.view = view;
                  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
                  color.loadOp = WGPULoadOp_Clear;
                  color.storeOp = WGPUStoreOp_Store;
                  WGPURenderPassDescriptor descriptor = {};
                  descriptor.colorAttachmentCount = 1;
                  descriptor.colorAttachments = &color;
                  // The pass must name the query set; the begin calls below give just an index
                  // into it.
                  descriptor.occlusionQuerySet = queries;
                  WGPURenderPassEncoder pass =
                      Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
                  Procs().renderPassEncoderBeginOcclusionQuery(pass, 0);
                  Procs().renderPassEncoderSetPipeline(pass, visible);
                  Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                  Procs().renderPassEncoderEndOcclusionQuery(pass);
                  Procs().renderPassEncoderBeginOcclusionQuery(pass, 1);
                  Procs().renderPassEncoderSetPipeline(pass, culled);
                  Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                  Procs().renderPassEncoderEndOcclusionQuery(pass);
                  Procs().renderPassEncoderEnd(pass);
                  Procs().renderPassEncoderRelease(pass);
                  // Recorded after the pass has ended, because resolving queries is not allowed
                  // inside a render pass.
                  Procs().commandEncoderResolveQuerySet(encoder, queries, 0, 2, results, 0);
              }),
              "");
    Procs().textureViewRelease(view);
    const std::vector<uint8_t> bytes = ReadBuffer(results, 16);
    ASSERT_EQ(bytes.size(), 16u);
    uint64_t counts[2];
    std::memcpy(counts, bytes.data(), sizeof(counts));
    // Compared with zero and not with 16 samples: the queries are recorded without the precise
    // flag, so any non-zero value is a correct answer for a visible draw.
    EXPECT_GT(counts[0], 0u);
    EXPECT_EQ(counts[1], 0u);
    Procs().querySetRelease(queries);
}

// Bind groups of render passes are bound where the current layout needs
// them anew: a pipeline of the same layout rebinds nothing; one whose layout
// shares only group 0 rebinds group 1; a group set at an index the layout
// lacks is bound once a layout uses it.
TEST_F(VulkanRenderPassTest, BindGroupsRebindOnlyWhatTheLayoutChanged) {
    WGPUShaderModule module = MakeModule(R"(
@group(0) @binding(0) var<uniform> a : vec4f;
@group(1) @binding(0) var<uniform> b : vec4f;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn first() -> @location(0) vec4f { return a; }
@fragment fn second() -> @location(0) vec4f { return a + b; }
)");
    // Makes a layout with one uniform buffer at binding 0. The visibility is a parameter because
    // it is what makes two of these layouts differ.
    auto makeGroupLayout = [&](WGPUShaderStage visibility) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = 0;
        entry.visibility = visibility;
        entry.buffer.type = WGPUBufferBindingType_Uniform;
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = 1;
        descriptor.entries = &entry;
        return Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
    };
    WGPUBindGroupLayout layout0 = makeGroupLayout(WGPUShaderStage_Fragment);
    // layout1b differs from layout1 in its visibility: with1b shares only
    // group 0 with with1.
    WGPUBindGroupLayout layout1 = makeGroupLayout(WGPUShaderStage_Fragment);
    WGPUBindGroupLayout layout1b =
        makeGroupLayout(WGPUShaderStage_Fragment | WGPUShaderStage_Vertex);
    // Remembers the layouts so that they can be released together at the end of the test.
    std::vector<WGPUPipelineLayout> pipelineLayouts;
    // Takes the vector by value and points the descriptor at its data, which stays alive until the
    // creation call has returned.
    auto makePipelineLayout = [&](std::vector<WGPUBindGroupLayout> groups) {
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        pipelineLayouts.push_back(Procs().deviceCreatePipelineLayout(mDevice, &descriptor));
        return pipelineLayouts.back();
    };
    WGPUPipelineLayout only0 = makePipelineLayout({layout0});
    WGPUPipelineLayout with1 = makePipelineLayout({layout0, layout1});
    WGPUPipelineLayout with1b = makePipelineLayout({layout0, layout1b});
    // Both use the layout that has just group 0, so going from one to the other must not bind
    // anything again.
    WGPURenderPipeline firstOnly0 = MakePipeline(module, "vs", "first", nullptr, only0);
    WGPURenderPipeline againOnly0 = MakePipeline(module, "vs", "first", nullptr, only0);
    WGPURenderPipeline secondWith1 = MakePipeline(module, "vs", "second", nullptr, with1);
    WGPURenderPipeline secondWith1b = MakePipeline(module, "vs", "second", nullptr, with1b);

    std::vector<WGPUBindGroup> groups;
    // Makes a buffer for the value and a group that binds it whole. The group is kept in `groups`
    // for the release at the end.
    auto makeGroup = [&](WGPUBindGroupLayout layout, std::array<float, 4> value) {
        WGPUBindGroupEntry entry = {};
        entry.binding = 0;
        entry.buffer = MakeBuffer(16, WGPUBufferUsage_Uniform, value.data(), 16);
        entry.size = 16;
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.entryCount = 1;
        descriptor.entries = &entry;
        groups.push_back(Procs().deviceCreateBindGroup(mDevice, &descriptor));
        return groups.back();
    };
    // Alpha is 1 in group 0 and 0 in the others, so the sum a + b keeps an alpha of 1 and each
    // colour channel shows which group it came from.
    WGPUBindGroup group0 = makeGroup(layout0, {0.0f, 0.0f, 1.0f, 1.0f});
    WGPUBindGroup group1 = makeGroup(layout1, {1.0f, 0.0f, 0.0f, 0.0f});
    WGPUBindGroup group1b = makeGroup(layout1b, {0.0f, 1.0f, 0.0f, 0.0f});

    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                         [&](WGPURenderPassEncoder pass) {
                             auto draw = [&] { Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0); };
                             // No pipeline is set yet. The group is remembered, and nothing is
                             // bound until a draw has a layout to bind it for.
                             Procs().renderPassEncoderSetBindGroup(pass, 0, group0, 0, nullptr);
                             // Index 1 is not in the first layout.
                             Procs().renderPassEncoderSetBindGroup(pass, 1, group1, 0, nullptr);
                             Procs().renderPassEncoderSetPipeline(pass, firstOnly0);
                             draw();  // binds 0
                             Procs().renderPassEncoderSetPipeline(pass, againOnly0);
                             draw();  // nothing: same layout
                             Procs().renderPassEncoderSetPipeline(pass, secondWith1);
                             draw();  // binds 1, set before
                             // The pipeline change alone makes group 1 incompatible, since it was
                             // made for the other layout. A matching group has to be set before
                             // the draw, or validation would reject it.
                             Procs().renderPassEncoderSetPipeline(pass, secondWith1b);
                             Procs().renderPassEncoderSetBindGroup(pass, 1, group1b, 0, nullptr);
                             draw();  // binds 1 again, 0 stays
                         }),
              "");
    Procs().textureViewRelease(view);
    // First set 0 for the first draw, nothing for the second, then set 1 for the third and set 1
    // again for the fourth. Set 0 does not appear twice because the layouts agree up to that
    // index.
    EXPECT_EQ(mLog.boundSets, (std::vector<uint32_t>{0, 1, 1}));
    EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), "CmdDraw"), 4);
    // The last draw's a + b: group 0 stayed bound under the last layout.
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    // Group 0 gives (0, 0, 1, 1) and the last group (0, 1, 0, 0). Their sum is cyan, while the
    // earlier group 1 would have added red instead of green.
    EXPECT_EQ(Texel(texels, 1, 1), (std::array<uint8_t, 4>{0, 255, 255, 255}));
    for (WGPUBindGroup group : groups) {
        Procs().bindGroupRelease(group);
    }
    for (WGPUPipelineLayout layout : pipelineLayouts) {
        Procs().pipelineLayoutRelease(layout);
    }
    for (WGPUBindGroupLayout layout : {layout0, layout1, layout1b}) {
        Procs().bindGroupLayoutRelease(layout);
    }
}

// Multi-draws (an experimental feature) take their draws from an indirect
// buffer of two, and with a count buffer their number from it, clamped to
// the maximum.
class VulkanMultiDrawRenderTest : public VulkanRenderPassTest {
  protected:
    // Set in the constructor, since SetUp uses both to create the device.
    VulkanMultiDrawRenderTest() {
        mAllowUnsafeApis = true;
        mRequiredFeatures.push_back(WGPUFeatureName_MultiDrawIndirect);
    }
};

// Each row draws into its own target with a maximum of 2 draws and checks which Vulkan entry point
// was used and which quadrants were filled.
TEST_F(VulkanMultiDrawRenderTest, CountBufferLimitsTheDraws) {
    WGPUShaderModule module = MakeModule(kDrawStateShader);
    WGPURenderPipeline pipeline = MakePipeline(module, "vsQuadrant", "fsRed");
    // Draw 0: the upper-left quadrant (vertices 0-5); draw 1: the lower
    // right (vertices 6-11). Indexed: the same through indices 0-11.
    const uint32_t direct[] = {6, 1, 0, 0, 6, 1, 6, 0};
    // Indexed records have five words, with the base vertex in fourth place. The second one starts
    // at index 6 where the plain one starts at vertex 6, so both forms draw the same quadrants.
    const uint32_t indexed[] = {6, 1, 0, 0, 0, 6, 1, 6, 0, 0};
    WGPUBuffer directBuffer =
        MakeBuffer(sizeof(direct), WGPUBufferUsage_Indirect, direct, sizeof(direct));
    WGPUBuffer indexedBuffer =
        MakeBuffer(sizeof(indexed), WGPUBufferUsage_Indirect, indexed, sizeof(indexed));
    std::vector<uint32_t> indices(12);
    // Each index equals its position, so the indexed draws see the same vertex numbers as the
    // plain ones.
    for (uint32_t i = 0; i < 12; ++i) {
        indices[i] = i;
    }
    WGPUBuffer indexBuffer =
        MakeBuffer(indices.size() * 4, WGPUBufferUsage_Index, indices.data(), indices.size() * 4);
    // A row picks one of these by its position: countIndex 3 is byte offset 12 and holds 5, more
    // than the maximum of 2, so both draws run and no more.
    const uint32_t counts[] = {0, 1, 2, 5};
    WGPUBuffer countBuffer =
        MakeBuffer(sizeof(counts), WGPUBufferUsage_Indirect, counts, sizeof(counts));
    struct Row {
        const char* name;
        bool indexed;
        int64_t countIndex;  // -1: no count buffer
        bool upperLeft;
        bool lowerRight;
        // The name that the fakes log. It tells a draw with a count buffer from one without, which
        // the pixels alone could not do when both draws run.
        const char* vkCall;
    };
    const Row rows[] = {
        {"NoCountBuffer", false, -1, true, true, "CmdDrawIndirect"},
        {"CountZero", false, 0, false, false, "CmdDrawIndirectCount"},
        {"CountOne", false, 1, true, false, "CmdDrawIndirectCount"},
        {"CountPastTheMaximum", false, 3, true, true, "CmdDrawIndirectCount"},
        {"IndexedNoCountBuffer", true, -1, true, true, "CmdDrawIndexedIndirect"},
        {"IndexedCountOne", true, 1, true, false, "CmdDrawIndexedIndirectCount"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The log spans the whole test, so it is emptied to let each row expect exactly one call.
        mLog.names.clear();
        WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        // Without a count buffer the offset is 0 as well, since there is no buffer for it to point
        // into.
        WGPUBuffer count = row.countIndex < 0 ? nullptr : countBuffer;
        const uint64_t countOffset = row.countIndex < 0 ? 0 : uint64_t(row.countIndex) * 4;
        EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                             [&](WGPURenderPassEncoder pass) {
                                 Procs().renderPassEncoderSetPipeline(pass, pipeline);
                                 if (row.indexed) {
                                     Procs().renderPassEncoderSetIndexBuffer(pass, indexBuffer,
                                                                             WGPUIndexFormat_Uint32,
                                                                             0, WGPU_WHOLE_SIZE);
                                     Procs().renderPassEncoderMultiDrawIndexedIndirect(
                                         pass, indexedBuffer, 0, 2, count, countOffset);
                                 } else {
                                     Procs().renderPassEncoderMultiDrawIndirect(
                                         pass, directBuffer, 0, 2, count, countOffset);
                                 }
                             }),
                  "");
        Procs().textureViewRelease(view);
        // Both draws of a multi-draw go out in a single Vulkan call, not in one call per draw.
        EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), row.vkCall), 1);
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
        ASSERT_EQ(texels.size(), 64u);
        // One corner texel stands for each quadrant: (0, 0) for draw 0 and (3, 3) for draw 1.
        EXPECT_EQ(Texel(texels, 0, 0), row.upperLeft ? kRed : kBlack);
        EXPECT_EQ(Texel(texels, 3, 3), row.lowerRight ? kRed : kBlack);
        // Neither draw covers the upper-right and lower-left quadrants, so they must keep the
        // clear colour in every row.
        EXPECT_EQ(Texel(texels, 3, 0), kBlack);
        EXPECT_EQ(Texel(texels, 0, 3), kBlack);
    }
}

// Immediate data (an experimental feature) in a render pass: every word of
// the layout's range is pushed, 4 bytes each, before each draw, holding
// what was set last.
class VulkanImmediateRenderTest : public VulkanRenderPassTest {
  protected:
    // The feature is experimental, so unsafe APIs are allowed along with it; both must be set
    // before SetUp creates the device.
    VulkanImmediateRenderTest() {
        mAllowUnsafeApis = true;
        mRequiredFeatures.push_back(WGPUFeatureName_QuorvexExperimentalImmediateData);
    }
};

// Two draws in different quadrants use different immediate colours, so the pixels show what each
// draw received and the log shows how it was pushed.
TEST_F(VulkanImmediateRenderTest, ImmediateDataReachesTheFragmentShader) {
    WGPUShaderModule module = MakeModule(R"(
enable quorvex_experimental_push_constant;
var<push_constant> color : vec4f;
@vertex fn vs(@builtin(vertex_index) i : u32,
              @builtin(instance_index) q : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, 0.0), vec2f(0.0, 0.0), vec2f(-1.0, 1.0),
                  vec2f(0.0, 0.0), vec2f(0.0, 1.0), vec2f(-1.0, 1.0));
    var o = array(vec2f(0.0, 0.0), vec2f(1.0, -1.0));
    return vec4f(p[i] + o[q], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return color; }
)");
    WGPUPipelineLayoutDescriptor layoutDescriptor = {};
    // 16 bytes, one vec4f, which makes four words to push.
    layoutDescriptor.immediateDataRangeByteSize = 16;
    WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &layoutDescriptor);
    WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs", nullptr, layout);
    WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                         [&](WGPURenderPassEncoder pass) {
                             Procs().renderPassEncoderSetPipeline(pass, pipeline);
                             const float red[] = {1.0f, 0.0f, 0.0f, 1.0f};
                             Procs().renderPassEncoderSetImmediateData(pass, 0, red, 16);
                             // Instance 0 adds no offset, so the red quad lands in the upper left.
                             Procs().renderPassEncoderDraw(pass, 6, 1, 0, 0);
                             // Only words 0 and 1 change: green.
                             const float green[] = {0.0f, 1.0f};
                             Procs().renderPassEncoderSetImmediateData(pass, 0, green, 8);
                             // The first instance is 1, which selects the offset (1, -1) and moves
                             // the quad to the lower right, where it does not cover the red one.
                             Procs().renderPassEncoderDraw(pass, 6, 1, 0, 1);
                         }),
              "");
    Procs().textureViewRelease(view);
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    // The first draw keeps its red although the data changed later: the values are pushed when a
    // draw is recorded, not when the pass ends.
    EXPECT_EQ(Texel(texels, 0, 0), kRed);
    EXPECT_EQ(Texel(texels, 3, 3), kGreen);
    EXPECT_EQ(Texel(texels, 3, 0), kBlack);
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // One row per draw and one column per word. In the second row words 2 and 3 still hold the 0
    // and 1 of the first colour, because the second call replaced the first 8 bytes alone.
    const uint32_t expected[2][4] = {{bits(1), 0, 0, bits(1)}, {0, bits(1), 0, bits(1)}};
    // Two draws of four words. The unchanged words are pushed again for the second draw; pushing
    // just the changed ones would give 6 entries.
    ASSERT_EQ(mLog.pushes.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        // Push i belongs to draw i / 4 and word i % 4. For i = 5 that is draw 1, word 1: offset 4,
        // size 4 and the bits of 1.0.
        EXPECT_EQ(mLog.pushes[i], (std::vector<uint32_t>{(i % 4) * 4, 4, expected[i / 4][i % 4]}))
            << i;
    }
    Procs().pipelineLayoutRelease(layout);
}

// Under `vulkan_skip_draw` the count draws still record, as do the push
// constants a draw flushes (here the depth-range words of a pipeline that
// writes frag_depth).
class VulkanSkipDrawMultiDrawTest : public VulkanSkipDrawRenderTest {
  protected:
    // Adds the multi-draw feature to the toggle that the base class's constructor has already set.
    VulkanSkipDrawMultiDrawTest() {
        mAllowUnsafeApis = true;
        mRequiredFeatures.push_back(WGPUFeatureName_MultiDrawIndirect);
    }
};

// Makes a direct draw, which the toggle drops, and a count draw, which it does not, and compares
// the log and the stored depth.
TEST_F(VulkanSkipDrawMultiDrawTest, CountDrawsAndPushConstantsStay) {
    WGPUShaderModule module = MakeModule(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.5, 1.0);
}
struct Out { @location(0) color : vec4f, @builtin(frag_depth) depth : f32 }
@fragment fn fs() -> Out { return Out(vec4f(1.0, 0.0, 0.0, 1.0), 0.9); }
)");
    DrawPipelineState state(module, "vs", "fs");
    // The compare function lets any depth pass and the write flag is on, so a fragment that runs
    // leaves its depth behind as proof.
    state.SetDepthStencil(WGPUTextureFormat_Depth32Float, WGPUCompareFunction_Always, true);
    WGPURenderPipeline pipeline = MakePipelineFrom(state.descriptor);
    const uint32_t arguments[] = {3, 1, 0, 0};
    WGPUBuffer indirect =
        MakeBuffer(sizeof(arguments), WGPUBufferUsage_Indirect, arguments, sizeof(arguments));
    // The count equals the maximum given to the draw below, so exactly one draw is executed.
    const uint32_t count = 1;
    WGPUBuffer countBuffer = MakeBuffer(4, WGPUBufferUsage_Indirect, &count, 4);
    WGPUTexture color = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
    WGPUTexture depth = MakeTarget(WGPUTextureFormat_Depth32Float);
    WGPURenderPassDepthStencilAttachment ds = {};
    ds.view = MakeView(depth);
    ds.depthLoadOp = WGPULoadOp_Clear;
    ds.depthStoreOp = WGPUStoreOp_Store;
    // The clear value differs from the shader's 0.9, so the stored depth tells whether a fragment
    // was drawn.
    ds.depthClearValue = 0.0f;
    EXPECT_EQ(Pass({ColorAttachment(MakeView(color), nullptr, WGPULoadOp_Clear, WGPUStoreOp_Store,
                                    {0, 0, 0, 1})},
                   &ds,
                   [&](WGPURenderPassEncoder pass) {
                       Procs().renderPassEncoderSetPipeline(pass, pipeline);
                       Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                       Procs().renderPassEncoderMultiDrawIndirect(pass, indirect, 0, 1, countBuffer,
                                                                  0);
                   }),
              "");
    // The direct draw's entry was replaced by a no-op when the device was made, and the fixture
    // has not put its fake there.
    EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), "CmdDraw"), 0);
    EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), "CmdDrawIndirectCount"), 1);
    // Both draws flushed the depth-range words {0.0, 1.0}.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // Two words for each of the two draws. The dropped draw is counted as well, because its flush
    // comes before the call that does nothing.
    ASSERT_EQ(mLog.pushes.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // Element 2 of a push is its data word. Even entries are the lower end of the range, 0.0,
        // and odd ones the upper end, 1.0, as the pass uses its default viewport.
        EXPECT_EQ(mLog.pushes[i][2], bits(i % 2 == 0 ? 0.0f : 1.0f)) << i;
    }
    // The count draw drew: frag_depth 0.9 stored.
    const std::vector<uint8_t> depths = ReadTexture(depth, 4, 4, 4);
    ASSERT_EQ(depths.size(), 64u);
    float value;
    std::memcpy(&value, depths.data(), 4);
    // 0.9 lies inside the default range of 0 to 1, so clamping leaves it alone, and the shader's
    // f32 constant has the same bits as 0.9f.
    EXPECT_EQ(value, 0.9f);
}

}  // namespace
}  // namespace velt::native::vulkan::render_pass_test
