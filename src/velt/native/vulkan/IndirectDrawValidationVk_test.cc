// Indirect draws through the C interface on lavapipe with the validation
// layers: the validation pre-pass runs ahead of the render pass, and the
// pixels show which draws it let through.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

// Cell c of a 4×4 target (x = c % 4, y = c / 4) gets a small triangle over
// its texel centre from vertices 3c..3c+2, so each draw's vertex or index
// range shows as one texel.
constexpr char kCellShader[] = R"(
@vertex fn vs(@builtin(vertex_index) v : u32) -> @builtin(position) vec4f {
    let cell = v / 3u;
    let corner = v % 3u;
    var p = vec2f(f32(cell % 4u), f32(cell / 4u));
    if (corner == 1u) {
        p.x = p.x + 1.5;
    } else if (corner == 2u) {
        p.y = p.y + 1.5;
    }
    return vec4f(p.x / 2.0 - 1.0, 1.0 - p.y / 2.0, 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
)";

class VulkanIndirectDrawValidationTest : public VulkanRenderTest {
  protected:
    void SetUp() override {
        // Multi-draws are behind allow_unsafe_apis.
        mAllowUnsafeApis = true;
        VulkanTest::SetUp();
        WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(adapter, nullptr);
        mHasMultiDraw = Procs().adapterHasFeature(adapter, WGPUFeatureName_MultiDrawIndirect);
        const bool hasFirstInstance =
            Procs().adapterHasFeature(adapter, WGPUFeatureName_IndirectFirstInstance);
        Procs().adapterRelease(adapter);
        if (mWithFirstInstance) {
            if (!hasFirstInstance) {
                GTEST_SKIP() << "no indirect-first-instance";
            }
            mRequiredFeatures.push_back(WGPUFeatureName_IndirectFirstInstance);
        }
        if (mHasMultiDraw) {
            mRequiredFeatures.push_back(WGPUFeatureName_MultiDrawIndirect);
        }
        VulkanRenderTest::SetUp();
    }

    WGPURenderPipeline CellPipeline() {
        DrawPipelineState state(MakeModule(kCellShader), "vs", "fs");
        return MakePipelineFrom(state.descriptor);
    }

    WGPUBuffer Words(const std::vector<uint32_t>& words, WGPUBufferUsage usage) {
        return MakeBuffer(words.size() * 4, usage, words.data(), words.size() * 4);
    }

    // Draws with `draw` into a cleared 4×4 target: which cells are red.
    template <typename F>
    std::vector<bool> DrawnCells(F&& draw) {
        WGPURenderPipeline pipeline = CellPipeline();
        WGPUTexture target = MakeTarget(WGPUTextureFormat_RGBA8Unorm);
        WGPUTextureView view = Procs().textureCreateView(target, nullptr);
        EXPECT_EQ(RenderPass(view, {0, 0, 0, 1},
                             [&](WGPURenderPassEncoder pass) {
                                 Procs().renderPassEncoderSetPipeline(pass, pipeline);
                                 draw(pass);
                             }),
                  "");
        Procs().textureViewRelease(view);
        const std::vector<uint8_t> texels = ReadTexture(target, 4, 4, 4);
        std::vector<bool> cells;
        for (size_t i = 0; i + 3 < texels.size(); i += 4) {
            cells.push_back(texels[i] == 255);
        }
        return cells;
    }

    static std::vector<bool> Cells(std::initializer_list<int> red) {
        std::vector<bool> cells(16, false);
        for (int cell : red) {
            cells[cell] = true;
        }
        return cells;
    }

    bool mWithFirstInstance = false;
    bool mHasMultiDraw = false;
};

class VulkanIndirectFirstInstanceTest : public VulkanIndirectDrawValidationTest {
  protected:
    void SetUp() override {
        mWithFirstInstance = true;
        VulkanIndirectDrawValidationTest::SetUp();
    }
};

// firstInstance 7 (cell 0) needs "indirect-first-instance": without it the
// draw draws nothing, the draw with firstInstance 0 (cell 1) still draws.
TEST_F(VulkanIndirectDrawValidationTest, FirstInstanceNeedsTheFeature) {
    WGPUBuffer indirect = Words({3, 1, 0, 7, 3, 1, 3, 0}, WGPUBufferUsage_Indirect);
    EXPECT_EQ(DrawnCells([&](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderDrawIndirect(pass, indirect, 0);
                  Procs().renderPassEncoderDrawIndirect(pass, indirect, 16);
              }),
              Cells({1}));
}

TEST_F(VulkanIndirectFirstInstanceTest, FirstInstanceDrawsWithTheFeature) {
    WGPUBuffer indirect = Words({3, 1, 0, 7, 3, 1, 3, 0}, WGPUBufferUsage_Indirect);
    EXPECT_EQ(DrawnCells([&](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderDrawIndirect(pass, indirect, 0);
                  Procs().renderPassEncoderDrawIndirect(pass, indirect, 16);
              }),
              Cells({0, 1}));
}

// The index buffer holds 18 indices, of which 12 are bound (cells 0..3):
// firstIndex 9 with 3 indices is the last cell within the bound range and
// draws; firstIndex 10 runs one index past it and draws nothing, though
// the buffer holds more. (Bound at offset 0: on lavapipe indexed indirect
// draws read the index buffer from its start whatever offset it is bound
// at, with or without this validation.)
TEST_F(VulkanIndirectDrawValidationTest, IndexedDrawPastTheBoundRangeDrawsNothing) {
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 18; ++i) {
        indices.push_back(i);
    }
    WGPUBuffer index = Words(indices, WGPUBufferUsage_Index);
    WGPUBuffer indirect =
        Words({3, 1, 9, 0, 0, 3, 1, 10, 0, 0, 3, 1, 0, 0, 0}, WGPUBufferUsage_Indirect);
    EXPECT_EQ(DrawnCells([&](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderSetIndexBuffer(pass, index, WGPUIndexFormat_Uint32, 0,
                                                          48);
                  for (uint64_t offset : {0, 20, 40}) {
                      Procs().renderPassEncoderDrawIndexedIndirect(pass, indirect, offset);
                  }
              }),
              Cells({0, 3}));
}

// A draw count of 3 with maxDrawCount 10 draws cells 0..2; draws 3..9
// would cover cells 3..9. A second multi-draw in the same pass rewrites the
// constants for its own check: its draw past the 42 indices (cell 13) is
// zeroed, its other draw (cell 12) draws.
TEST_F(VulkanIndirectDrawValidationTest, MultiDrawWithACountBufferDrawsThatMany) {
    if (!mHasMultiDraw) {
        GTEST_SKIP() << "no multi-draw-indirect";
    }
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 42; ++i) {
        indices.push_back(i);
    }
    WGPUBuffer index = Words(indices, WGPUBufferUsage_Index);
    std::vector<uint32_t> params = {0, 0, 0};  // the records start at byte 12
    for (uint32_t cell = 0; cell < 10; ++cell) {
        params.insert(params.end(), {3, 1, 3 * cell, 0, 0});
    }
    // Bytes 212 and 232.
    params.insert(params.end(), {3, 1, 36, 0, 0, 3, 1, 40, 0, 0});
    WGPUBuffer indirect = Words(params, WGPUBufferUsage_Indirect);
    WGPUBuffer count = Words({0, 3}, WGPUBufferUsage_Indirect);
    EXPECT_EQ(
        DrawnCells([&](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetIndexBuffer(pass, index, WGPUIndexFormat_Uint32, 0, 4 * 42);
            Procs().renderPassEncoderMultiDrawIndexedIndirect(pass, indirect, 12, 10, count, 4);
            Procs().renderPassEncoderMultiDrawIndexedIndirect(pass, indirect, 212, 2, nullptr, 0);
        }),
        Cells({0, 1, 2, 12}));
}

}  // namespace
}  // namespace velt::native::vulkan
