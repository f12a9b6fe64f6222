#include "velt/native/vulkan/RenderPassVk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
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
    VulkanFunctions real;
    std::vector<std::string> names;
    std::vector<VkViewport> viewports;
    std::vector<uint32_t> boundSets;
    std::vector<std::vector<uint32_t>> pushes;  // {offset, size, word}
};
RenderCallLog* gRenderLog = nullptr;

VKAPI_ATTR void VKAPI_CALL LogSetViewport(VkCommandBuffer cb,
                                          uint32_t first,
                                          uint32_t count,
                                          const VkViewport* viewports) {
    gRenderLog->names.push_back("CmdSetViewport");
    gRenderLog->viewports.insert(gRenderLog->viewports.end(), viewports, viewports + count);
    gRenderLog->real.CmdSetViewport(cb, first, count, viewports);
}
VKAPI_ATTR void VKAPI_CALL LogBindDescriptorSets(VkCommandBuffer cb,
                                                 VkPipelineBindPoint point,
                                                 VkPipelineLayout layout,
                                                 uint32_t firstSet,
                                                 uint32_t count,
                                                 const VkDescriptorSet* sets,
                                                 uint32_t offsetCount,
                                                 const uint32_t* offsets) {
    gRenderLog->names.push_back("CmdBindDescriptorSets");
    gRenderLog->boundSets.push_back(firstSet);
    gRenderLog->real.CmdBindDescriptorSets(cb, point, layout, firstSet, count, sets, offsetCount,
                                           offsets);
}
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
VKAPI_ATTR void VKAPI_CALL LogDraw(VkCommandBuffer cb, uint32_t a, uint32_t b, uint32_t c,
                                   uint32_t d) {
    gRenderLog->names.push_back("CmdDraw");
    gRenderLog->real.CmdDraw(cb, a, b, c, d);
}
VKAPI_ATTR void VKAPI_CALL LogDrawIndexed(VkCommandBuffer cb, uint32_t a, uint32_t b, uint32_t c,
                                          int32_t d, uint32_t e) {
    gRenderLog->names.push_back("CmdDrawIndexed");
    gRenderLog->real.CmdDrawIndexed(cb, a, b, c, d, e);
}
VKAPI_ATTR void VKAPI_CALL LogDrawIndirect(VkCommandBuffer cb, VkBuffer buffer,
                                           VkDeviceSize offset, uint32_t count, uint32_t stride) {
    gRenderLog->names.push_back("CmdDrawIndirect");
    gRenderLog->real.CmdDrawIndirect(cb, buffer, offset, count, stride);
}
VKAPI_ATTR void VKAPI_CALL LogDrawIndexedIndirect(VkCommandBuffer cb, VkBuffer buffer,
                                                  VkDeviceSize offset, uint32_t count,
                                                  uint32_t stride) {
    gRenderLog->names.push_back("CmdDrawIndexedIndirect");
    gRenderLog->real.CmdDrawIndexedIndirect(cb, buffer, offset, count, stride);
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

class VulkanRenderPassTest : public VulkanRenderTest {
  protected:
    void SetUp() override {
        VulkanRenderTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
        mLog.real = *fn;
        gRenderLog = &mLog;
        fn->CmdSetViewport = LogSetViewport;
        fn->CmdBindDescriptorSets = LogBindDescriptorSets;
        fn->CmdPushConstants = LogPushConstants;
        // The skip-draw toggle put no-ops here already; the log then shows
        // no draw.
        if (!VkDevice()->IsToggleEnabled(Toggle::VulkanSkipDraw)) {
            fn->CmdDraw = LogDraw;
            fn->CmdDrawIndexed = LogDrawIndexed;
            fn->CmdDrawIndirect = LogDrawIndirect;
            fn->CmdDrawIndexedIndirect = LogDrawIndexedIndirect;
        }
    }

    void TearDown() override {
        if (mDevice != nullptr) {
            WaitIdle();
            *VkDevice()->GetMutableFunctionsForTesting() = mLog.real;
        }
        gRenderLog = nullptr;
        for (WGPURenderPipeline pipeline : mPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        VulkanRenderTest::TearDown();
    }

    // A pipeline drawing into one RGBA8Unorm target; `buffers` may be null.
    WGPURenderPipeline MakePipeline(WGPUShaderModule module,
                                    const char* vertexEntry,
                                    const char* fragmentEntry,
                                    const WGPUVertexBufferLayout* buffers = nullptr,
                                    WGPUPipelineLayout layout = nullptr,
                                    const WGPUBlendState* blend = nullptr) {
        WGPUColorTargetState target = {};
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.blend = blend;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = {};
        fragment.module = module;
        fragment.entryPoint = {fragmentEntry, WGPU_STRLEN};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.vertex.module = module;
        descriptor.vertex.entryPoint = {vertexEntry, WGPU_STRLEN};
        descriptor.vertex.bufferCount = buffers != nullptr ? 1 : 0;
        descriptor.vertex.buffers = buffers;
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFF;
        descriptor.fragment = &fragment;
        WGPURenderPipeline pipeline = nullptr;
        EXPECT_EQ(CatchError([&] {
                      pipeline = Procs().deviceCreateRenderPipeline(mDevice, &descriptor);
                  }),
                  "");
        mPipelines.push_back(pipeline);
        return pipeline;
    }

    // RGBA8 texel at (x, y) of a 4-wide readback.
    static std::array<uint8_t, 4> Texel(const std::vector<uint8_t>& texels, int x, int y) {
        const size_t at = (size_t(y) * 4 + size_t(x)) * 4;
        return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
    }

    RenderCallLog mLog;
    std::vector<WGPURenderPipeline> mPipelines;
};

constexpr std::array<uint8_t, 4> kRed = {255, 0, 0, 255};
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
    ASSERT_EQ(texels.size(), 64u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(Texel(texels, x, y), (x < 2 && y < 2) ? kRed : kBlack) << x << "," << y;
        }
    }
    // The pass's first viewport: the whole target, from the bottom edge up.
    ASSERT_FALSE(mLog.viewports.empty());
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
        EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                             [&](WGPURenderPassEncoder encoder) {
                                 Procs().renderPassEncoderExecuteBundles(encoder, 1, &bundle);
                             }),
                  "");
    }
    Procs().textureViewRelease(view);
    Procs().renderBundleRelease(bundle);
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
    const std::array<double, 4> src = {0.8, 0.4, 0.2, 0.5};
    const std::array<double, 4> dst = {0.2, 0.6, 0.4, 1.0};
    const std::array<double, 4> constant = {0.25, 0.5, 0.75, 1.0};
    struct Row {
        const char* name;
        WGPUBlendComponent component;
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
                 r[i] = s[i] * c[i] + d[i] * (1.0 - c[i]);
             }
             return r;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WGPUBlendState blend = {row.component, row.component};
        WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs", nullptr, nullptr, &blend);
        WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        EXPECT_EQ(RenderPass(view, {dst[0], dst[1], dst[2], dst[3]},
                             [&](WGPURenderPassEncoder pass) {
                                 Procs().renderPassEncoderSetPipeline(pass, pipeline);
                                 const WGPUColor c = {constant[0], constant[1], constant[2],
                                                      constant[3]};
                                 Procs().renderPassEncoderSetBlendConstant(pass, &c);
                                 Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                             }),
                  "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
        ASSERT_EQ(texels.size(), 64u);
        const std::array<double, 4> expected = row.expected(src, dst, constant);
        for (int i = 0; i < 4; ++i) {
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
    layout.arrayStride = 8;
    layout.attributeCount = 1;
    layout.attributes = &attribute;
    WGPURenderPipeline pipeline = MakePipeline(module, "vs", "fs", &layout);

    const float positions[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    WGPUBuffer vertices = MakeBuffer(sizeof(positions), WGPUBufferUsage_Vertex, positions,
                                     sizeof(positions));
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
                                 Procs().renderPassEncoderSetIndexBuffer(pass, indexBuffer,
                                                                         c.format, 0,
                                                                         WGPU_WHOLE_SIZE);
                                 Procs().renderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
                             }),
                  "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
        ASSERT_EQ(texels.size(), 64u);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(Texel(texels, x, y), (std::array<uint8_t, 4>{0, 255, 0, 255}))
                    << x << "," << y;
            }
        }
    }
    Procs().bindGroupRelease(group);
}

// A scissor keeps a full-target triangle to its rectangle; an indirect draw
// draws as the direct one does.
TEST_F(VulkanRenderPassTest, ScissorAndIndirectDraw) {
    WGPUShaderModule module = MakeModule(kFixedColorShader);
    WGPURenderPipeline pipeline = MakePipeline(module, "vsFull", "fs");
    const uint32_t arguments[] = {3, 1, 0, 0};
    WGPUBuffer indirect = MakeBuffer(sizeof(arguments), WGPUBufferUsage_Indirect, arguments,
                                     sizeof(arguments));
    for (bool useIndirect : {false, true}) {
        SCOPED_TRACE(useIndirect);
        WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                             [&](WGPURenderPassEncoder pass) {
                                 Procs().renderPassEncoderSetPipeline(pass, pipeline);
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
                const bool inside = y == 2 && (x == 1 || x == 2);
                EXPECT_EQ(Texel(texels, x, y), inside ? kRed : kBlack) << x << "," << y;
            }
        }
    }
}

// Clear values reach the attachment in its own numeric type, bit-exact
// where a float conversion would round.
TEST_F(VulkanRenderPassTest, ClearsOfFloatSintAndUintFormatsAreExact) {
    struct Case {
        const char* name;
        WGPUTextureFormat format;
        WGPUColor clear;
        std::array<uint32_t, 4> expected;
    };
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    const Case cases[] = {
        {"Float", WGPUTextureFormat_RGBA32Float, {0.1, -2.5, 1e10, 1.0},
         {bits(0.1f), bits(-2.5f), bits(1e10f), bits(1.0f)}},
        {"Sint", WGPUTextureFormat_RGBA32Sint, {-7, 2147483647.0, -2147483648.0, 16777217.0},
         {static_cast<uint32_t>(-7), 2147483647u, 0x80000000u, 16777217u}},
        {"Uint", WGPUTextureFormat_RGBA32Uint, {4294967295.0, 16777217.0, 0, 3},
         {4294967295u, 16777217u, 0u, 3u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUTexture target = MakeTarget(c.format, 2, 2);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        EXPECT_EQ(RenderPass(view, c.clear, [](WGPURenderPassEncoder) {}), "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 2, 2, 16);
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
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  WGPURenderPassColorAttachment color = {};
                  color.view = view;
                  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
                  color.loadOp = WGPULoadOp_Load;
                  color.storeOp = WGPUStoreOp_Store;
                  WGPURenderPassDescriptor descriptor = {};
                  descriptor.colorAttachmentCount = 1;
                  descriptor.colorAttachments = &color;
                  WGPURenderPassEncoder pass =
                      Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
                  Procs().renderPassEncoderEnd(pass);
                  Procs().renderPassEncoderRelease(pass);
              }),
              "");
    Procs().textureViewRelease(view);
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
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
                             Procs().renderPassEncoderSetViewport(pass, 1, 1, 0, 2, 0, 1);
                             Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                             Procs().renderPassEncoderSetViewport(pass, 1, 0.5, 2, 3, 0.25,
                                                                  0.75);
                         }),
              "");
    Procs().textureViewRelease(view);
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
    vertexLayout.arrayStride = 16;
    WGPURenderPipeline second = MakePipeline(module, "vs", "fs", &vertexLayout, pipelineLayout);

    const float positions[] = {-1, -1, 0, 0, 3, -1, 0, 0, -1, 3, 0, 0};
    WGPUBuffer vertices = MakeBuffer(sizeof(positions), WGPUBufferUsage_Vertex, positions,
                                     sizeof(positions));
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
                             Procs().renderPassEncoderDraw(pass, 1, 1, 0, 0);
                         }),
              "");
    Procs().textureViewRelease(view);
    EXPECT_EQ(mLog.boundSets, std::vector<uint32_t>{0});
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
    depth.depthCompare = WGPUCompareFunction_Always;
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
    ASSERT_EQ(CatchError([&] {
                  pipeline = Procs().deviceCreateRenderPipeline(mDevice, &descriptor);
              }),
              "");
    mPipelines.push_back(pipeline);

    WGPUTexture target = MakeTarget(WGPUTextureFormat_Depth32Float);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  WGPURenderPassDepthStencilAttachment ds = {};
                  ds.view = view;
                  ds.depthLoadOp = WGPULoadOp_Clear;
                  ds.depthStoreOp = WGPUStoreOp_Store;
                  ds.depthClearValue = 0.0f;
                  WGPURenderPassDescriptor passDescriptor = {};
                  passDescriptor.depthStencilAttachment = &ds;
                  WGPURenderPassEncoder pass =
                      Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
                  Procs().renderPassEncoderSetPipeline(pass, pipeline);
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
        EXPECT_EQ(value, 0.75f) << "texel " << i;
    }
}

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
    WGPUBuffer vertices = MakeBuffer(sizeof(positions), WGPUBufferUsage_Vertex, positions,
                                     sizeof(positions));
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
    const uint32_t arguments[] = {3, 1, 0, 0, 0};
    WGPUBuffer indirect = MakeBuffer(sizeof(arguments) + 12, WGPUBufferUsage_Indirect, arguments,
                                     sizeof(arguments));
    const uint32_t indices[] = {0, 1, 2, 0};
    WGPUBuffer indexBuffer = MakeBuffer(sizeof(indices), WGPUBufferUsage_Index, indices,
                                        sizeof(indices));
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
                             Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                             Procs().renderPassEncoderDrawIndexed(pass, 3, 1, 0, 0, 0);
                             Procs().renderPassEncoderDrawIndirect(pass, indirect, 0);
                             Procs().renderPassEncoderDrawIndexedIndirect(pass, indirect, 0);
                         }),
              "");
    Procs().textureViewRelease(view);
    for (const char* draw : {"CmdDraw", "CmdDrawIndexed", "CmdDrawIndirect",
                             "CmdDrawIndexedIndirect"}) {
        EXPECT_EQ(std::count(mLog.names.begin(), mLog.names.end(), draw), 0) << draw;
    }
    EXPECT_EQ(mLog.boundSets, std::vector<uint32_t>{0});
    // Nothing drawn: the clear colour stays.
    const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
    ASSERT_EQ(texels.size(), 64u);
    EXPECT_EQ(Texel(texels, 0, 0), kBlack);
    Procs().bindGroupRelease(group);
}

}  // namespace
}  // namespace velt::native::vulkan::render_pass_test
