// Direct3D 12 render pipelines: the graphics pipeline state description made
// from validated pipelines (built on the null backend, which compiles
// nothing), and the bytes the description adds to the cache key.
#include "velt/native/d3d12/RenderPipelineD3D12.h"

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/native/CacheKey.h"
#include "velt/native/RenderPipelineTestHelpers.h"
#include "velt/native/d3d/D3DShaderTestHelpers.h"
#include "velt/native/d3d12/D3D12PipelineTestHelpers.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"

namespace velt::native::d3d12 {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fragment outputs at locations 0 and 2, for targets with a gap at 1.
constexpr char kTwoTargetFragment[] = R"(
struct Out { @location(0) a : vec4f, @location(2) b : vec4f }
@fragment fn main() -> Out { return Out(vec4f(1.0), vec4f(1.0)); })";

// Attributes at locations 3, 0 and 1, declared out of order.
constexpr char kThreeAttributeVertex[] = R"(
@vertex fn main(@location(3) c : vec2f, @location(0) a : vec4f, @location(1) b : u32)
    -> @builtin(position) vec4f {
    return a + vec4f(c, f32(b), 0.0);
})";

// What a row needs of its device.
struct DeviceNeeds {
    // The strings are borrowed: DeviceWith passes this vector's storage straight to the toggles
    // descriptor, so each name must stay alive while the device is made. The rows use string
    // literals.
    std::vector<const char*> toggles;
    // Optional features the row's state depends on. A row setting unclippedDepth, for example,
    // must ask for DepthClipControl, or validation turns its pipeline into an error.
    std::vector<WGPUFeatureName> features;
};

// One row of the description table. The test starts from a fresh PipelineSpec, lets `mutate`
// change it, creates the pipeline on a device that satisfies `device`, and gives the resulting
// description to `check`.
struct DescCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as googletest requires.
    const char* name;
    DeviceNeeds device;
    // Runs before the shader modules are made and wired, so it may replace the shader code as well
    // as the state. The spec it receives already has one colour target with its blend entry, which
    // is why rows can write to blends[0] directly.
    std::function<void(PipelineSpec*)> mutate;
    // Runs while the input elements are still alive, so it may follow
    // desc.InputLayout.pInputElementDescs.
    std::function<void(const D3D12_GRAPHICS_PIPELINE_STATE_DESC&)> check;
};

// States what a slot without a target must hold. The slot number is streamed into each failure
// because callers run this in a loop.
void ExpectTargetUnused(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, uint32_t slot) {
    const D3D12_RENDER_TARGET_BLEND_DESC& target = desc.BlendState.RenderTarget[slot];
    EXPECT_EQ(target.BlendEnable, FALSE) << slot;
    EXPECT_EQ(target.RenderTargetWriteMask, 0u) << slot;
    EXPECT_EQ(target.LogicOpEnable, FALSE) << slot;
    // A zeroed blend description would hold D3D12_LOGIC_OP_CLEAR (0) here, so this shows that
    // unused slots are filled in deliberately and not just left cleared.
    EXPECT_EQ(target.LogicOp, D3D12_LOGIC_OP_NOOP) << slot;
}

// The colour and alpha factors and operations of target 0.
void ExpectBlend(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                 D3D12_BLEND src,
                 D3D12_BLEND dst,
                 D3D12_BLEND_OP op,
                 D3D12_BLEND srcAlpha,
                 D3D12_BLEND dstAlpha,
                 D3D12_BLEND_OP opAlpha) {
    // Requires blending to be on as well: with BlendEnable FALSE the six values would have no
    // effect, and comparing them would prove nothing.
    const D3D12_RENDER_TARGET_BLEND_DESC& target = desc.BlendState.RenderTarget[0];
    EXPECT_EQ(target.BlendEnable, TRUE);
    EXPECT_EQ(target.SrcBlend, src);
    EXPECT_EQ(target.DestBlend, dst);
    EXPECT_EQ(target.BlendOp, op);
    EXPECT_EQ(target.SrcBlendAlpha, srcAlpha);
    EXPECT_EQ(target.DestBlendAlpha, dstAlpha);
    EXPECT_EQ(target.BlendOpAlpha, opAlpha);
}

// Adds with DstAlpha as the source factor in both parts, leaving just the two destination factors
// to the row. This is the shape that both the missing-alpha adjustment and the subtract toggle act
// on.
WGPUBlendState DstAlphaBlend(WGPUBlendFactor colorDst, WGPUBlendFactor alphaDst) {
    WGPUBlendState blend = {};
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_DstAlpha, colorDst};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_DstAlpha, alphaDst};
    return blend;
}

// Must match the toggle's registered name exactly. It is shared so that the rows that turn it on
// cannot drift apart.
constexpr const char* kSubtractToggle =
    "d3d12_replace_add_with_minus_when_dst_factor_is_zero_and_src_factor_is_dst_alpha";

// Each row reads as name, {toggles, features}, mutate, check. An empty second element means a
// device without extra toggles or features. A new row needs nothing else: the instantiation below
// picks it up.
const std::vector<DescCase> kDescCases = {
    {"DefaultPipeline",
     {},
     [](PipelineSpec*) {},
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // The untouched spec has a single RGBA8 target, so one format is set and the slots after
         // it stay UNKNOWN.
         EXPECT_EQ(desc.NumRenderTargets, 1u);
         EXPECT_EQ(desc.RTVFormats[0], DXGI_FORMAT_R8G8B8A8_UNORM);
         EXPECT_EQ(desc.RTVFormats[1], DXGI_FORMAT_UNKNOWN);
         EXPECT_EQ(desc.BlendState.RenderTarget[0].BlendEnable, FALSE);
         EXPECT_EQ(desc.BlendState.RenderTarget[0].RenderTargetWriteMask, 0xFu);
         // Expected even for a single target. With FALSE, Direct3D 12 applies RenderTarget[0] to
         // all targets and ignores the other slots, so differing blend states or write masks would
         // be lost.
         EXPECT_EQ(desc.BlendState.IndependentBlendEnable, TRUE);
         EXPECT_EQ(desc.BlendState.AlphaToCoverageEnable, FALSE);
         for (uint32_t slot = 1; slot < 8; ++slot) {
             ExpectTargetUnused(desc, slot);
         }
         // No depth-stencil attachment means no DSV format, and both tests must be off because
         // there is nothing to test against.
         EXPECT_EQ(desc.DSVFormat, DXGI_FORMAT_UNKNOWN);
         EXPECT_EQ(desc.DepthStencilState.DepthEnable, FALSE);
         EXPECT_EQ(desc.DepthStencilState.StencilEnable, FALSE);
         EXPECT_EQ(desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
         EXPECT_EQ(desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
         EXPECT_EQ(desc.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);
         EXPECT_EQ(desc.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
         // WebGPU's default front face is counter-clockwise, while a zeroed rasterizer description
         // would mean clockwise.
         EXPECT_EQ(desc.RasterizerState.FrontCounterClockwise, TRUE);
         // The inverse of unclippedDepth, which is off by default. A zeroed description would
         // switch clipping off.
         EXPECT_EQ(desc.RasterizerState.DepthClipEnable, TRUE);
         EXPECT_EQ(desc.RasterizerState.MultisampleEnable, FALSE);
         // All bits set lets every sample through; a mask of 0 would discard all output.
         EXPECT_EQ(desc.SampleMask, 0xFFFFFFFFu);
         EXPECT_EQ(desc.SampleDesc.Count, 1u);
         EXPECT_EQ(desc.SampleDesc.Quality, 0u);
         // These three do not come from the frontend pipeline, so the function must leave them
         // empty for its caller to fill in.
         EXPECT_EQ(desc.VS.pShaderBytecode, nullptr);
         EXPECT_EQ(desc.pRootSignature, nullptr);
         EXPECT_EQ(desc.CachedPSO.pCachedBlob, nullptr);
     }},
    {"GapBetweenTargetsIsRgba8WithoutWrites",
     {},
     [](PipelineSpec* spec) {
         spec->fragmentCode = kTwoTargetFragment;
         // The default target and its blend entry are both dropped so that the first AddTarget
         // lands in slot 0. The two lists are cleared together to keep their indices in step.
         spec->targets.clear();
         spec->blends.clear();
         spec->AddTarget(WGPUTextureFormat_BGRA8Unorm);
         // The hole at slot 1: no format, no blend state and no writes, matching a fragment shader
         // that has no output at location 1.
         spec->AddTarget(WGPUTextureFormat_Undefined, std::nullopt, WGPUColorWriteMask_None);
         spec->AddTarget(WGPUTextureFormat_R16Float,
                         PipelineSpec::Blend(WGPUBlendFactor_One, WGPUBlendFactor_One),
                         WGPUColorWriteMask_Red | WGPUColorWriteMask_Alpha);
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // The count reaches up to the highest used slot, hole included: the last target is slot
         // 2, so the count is 2 + 1 = 3.
         EXPECT_EQ(desc.NumRenderTargets, 3u);
         EXPECT_EQ(desc.RTVFormats[0], DXGI_FORMAT_B8G8R8A8_UNORM);
         // The hole carries a real format, unlike the slots past the count, which stay UNKNOWN.
         // ExpectTargetUnused below checks that nothing is written through it.
         EXPECT_EQ(desc.RTVFormats[1], DXGI_FORMAT_R8G8B8A8_UNORM);
         EXPECT_EQ(desc.RTVFormats[2], DXGI_FORMAT_R16_FLOAT);
         for (uint32_t slot = 3; slot < 8; ++slot) {
             EXPECT_EQ(desc.RTVFormats[slot], DXGI_FORMAT_UNKNOWN) << slot;
         }
         ExpectTargetUnused(desc, 1);
         EXPECT_EQ(desc.BlendState.RenderTarget[0].RenderTargetWriteMask, 0xFu);
         EXPECT_EQ(desc.BlendState.RenderTarget[2].BlendEnable, TRUE);
         // Red is bit 0 (1) and alpha is bit 3 (8), so the mask is 1 | 8 = 0x9. WebGPU and
         // Direct3D 12 number the channels alike.
         EXPECT_EQ(desc.BlendState.RenderTarget[2].RenderTargetWriteMask, 0x9u);
         EXPECT_EQ(desc.BlendState.RenderTarget[2].LogicOp, D3D12_LOGIC_OP_NOOP);
     }},
    {"TriangleStripUint16CutsAt0xFFFF",
     {},
     [](PipelineSpec* spec) {
         // The cut value depends on both fields: the topology must be a strip, and the strip index
         // format selects the width of the restart index.
         spec->primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
         spec->primitive.stripIndexFormat = WGPUIndexFormat_Uint16;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         EXPECT_EQ(desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
         // The description's topology type does not tell lists from strips. That difference is
         // made at draw time by the value from ToD3D12PrimitiveTopology.
         EXPECT_EQ(desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
     }},
    {"LineStripUint32CutsAt0xFFFFFFFF",
     {},
     [](PipelineSpec* spec) {
         spec->primitive.topology = WGPUPrimitiveTopology_LineStrip;
         spec->primitive.stripIndexFormat = WGPUIndexFormat_Uint32;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // With 32-bit indices 0xFFFF is an ordinary vertex number, so cutting there would split
         // strips that use more than 65535 vertices.
         EXPECT_EQ(desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFFFFFF);
         EXPECT_EQ(desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
     }},
    {"StripWithoutIndexFormatDoesNotCut",
     {},
     [](PipelineSpec* spec) { spec->primitive.topology = WGPUPrimitiveTopology_TriangleStrip; },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // A strip without an index format can only be drawn non-indexed, so no index value may be
         // given a restart meaning.
         EXPECT_EQ(desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
     }},
    // Validation refuses a strip index format on a list; without it the
    // format still must not reach a list, which the runtime rejects.
    {"TriangleListIgnoresStripIndexFormat",
     {{"skip_validation"}, {}},
     [](PipelineSpec* spec) {
         spec->primitive.topology = WGPUPrimitiveTopology_TriangleList;
         spec->primitive.stripIndexFormat = WGPUIndexFormat_Uint32;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         EXPECT_EQ(desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
     }},
    {"PointListIsPointType",
     {},
     [](PipelineSpec* spec) { spec->primitive.topology = WGPUPrimitiveTopology_PointList; },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // The type must agree with the topology set for the draw, so points need a type of their
         // own rather than the triangle default.
         EXPECT_EQ(desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT);
     }},
    {"DstAlphaOnTwoComponentTargetIsOneForColorOnly",
     {},
     [](PipelineSpec* spec) {
         // The default RGBA8 target has an alpha channel and would not trigger the adjustment, so
         // it is replaced by a format without one.
         spec->targets.clear();
         spec->blends.clear();
         spec->AddTarget(WGPUTextureFormat_RG8Unorm,
                         DstAlphaBlend(WGPUBlendFactor_OneMinusSrc, WGPUBlendFactor_Zero));
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // RG8 stores no alpha, and a missing destination alpha counts as 1, so the colour source
         // factor DstAlpha becomes ONE. The alpha part keeps DEST_ALPHA: its result has no channel
         // to land in.
         ExpectBlend(desc, D3D12_BLEND_ONE, D3D12_BLEND_INV_SRC_COLOR, D3D12_BLEND_OP_ADD,
                     D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD);
     }},
    {"DstAlphaOnFourComponentTargetStays",
     {},
     [](PipelineSpec* spec) {
         // The counterpart of the row above: same blend state, but on the default RGBA8 target,
         // whose stored alpha must really be read.
         spec->blends[0] = DstAlphaBlend(WGPUBlendFactor_OneMinusSrc, WGPUBlendFactor_Zero);
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         ExpectBlend(desc, D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_INV_SRC_COLOR, D3D12_BLEND_OP_ADD,
                     D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD);
     }},
    {"OneMinusDstAlphaOnOneComponentTargetStays",
     {},
     [](PipelineSpec* spec) {
         spec->targets.clear();
         spec->blends.clear();
         // Only DstAlpha itself is adjusted for targets without alpha. This row pins down that the
         // inverse factor passes through as INV_DEST_ALPHA.
         spec->AddTarget(WGPUTextureFormat_R8Unorm,
                         PipelineSpec::Blend(WGPUBlendFactor_OneMinusDstAlpha));
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         ExpectBlend(desc, D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD,
                     D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD);
     }},
    // The alpha part takes the alpha form of colour factors.
    {"ColorFactorsInAlphaTakeTheirAlphaForm",
     {},
     [](PipelineSpec* spec) {
         WGPUBlendState blend = {};
         // The colour part keeps the colour factors, and the constant maps to Direct3D 12's blend
         // factor: OneMinusConstant becomes INV_BLEND_FACTOR.
         blend.color = {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_Dst,
                        WGPUBlendFactor_OneMinusConstant};
         // Direct3D 12 refuses factors ending in _COLOR for the alpha part, so Src has to become
         // SRC_ALPHA and OneMinusDst INV_DEST_ALPHA; a direct copy of the colour mapping would
         // make pipeline creation fail.
         blend.alpha = {WGPUBlendOperation_Subtract, WGPUBlendFactor_Src,
                        WGPUBlendFactor_OneMinusDst};
         spec->blends[0] = blend;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         ExpectBlend(desc, D3D12_BLEND_DEST_COLOR, D3D12_BLEND_INV_BLEND_FACTOR,
                     D3D12_BLEND_OP_REV_SUBTRACT, D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_DEST_ALPHA,
                     D3D12_BLEND_OP_SUBTRACT);
     }},
    {"SubtractToggleTurnsAddIntoSubtract",
     {{kSubtractToggle}, {}},
     [](PipelineSpec* spec) {
         // With both destination factors Zero the destination contributes nothing, so source minus
         // destination equals source plus destination. That is what lets the toggle swap the
         // operation without changing the result.
         spec->blends[0] = DstAlphaBlend(WGPUBlendFactor_Zero, WGPUBlendFactor_Zero);
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         ExpectBlend(desc, D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_SUBTRACT,
                     D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_SUBTRACT);
     }},
    {"SubtractToggleOffKeepsAdd",
     {},
     [](PipelineSpec* spec) {
         // The same blend state as the row before on a device without the toggle, which shows that
         // the toggle alone causes the swap.
         spec->blends[0] = DstAlphaBlend(WGPUBlendFactor_Zero, WGPUBlendFactor_Zero);
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         ExpectBlend(desc, D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD,
                     D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD);
     }},
    {"SubtractToggleNeedsBothDestinationsZero",
     {{kSubtractToggle}, {}},
     [](PipelineSpec* spec) {
         // Here the swap would change the picture. With source alpha 0.5 over destination alpha
         // 0.5, Add gives 0.5 x 0.5 + 0.5 = 0.75, while Subtract gives 0.25 - 0.5, below zero. The
         // colour part would qualify alone, yet it keeps ADD too: the rewrite takes both parts or
         // neither.
         spec->blends[0] = DstAlphaBlend(WGPUBlendFactor_Zero, WGPUBlendFactor_One);
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         ExpectBlend(desc, D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD,
                     D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ONE, D3D12_BLEND_OP_ADD);
     }},
    // After the colour factor became ONE on a target without alpha, the
    // rewrite no longer applies.
    {"SubtractToggleAfterTheAlphaAdjustment",
     {{kSubtractToggle}, {}},
     [](PipelineSpec* spec) {
         // The order of the two steps matters here: the adjustment for the missing alpha comes
         // first, and the toggle then looks at the adjusted factors.
         spec->targets.clear();
         spec->blends.clear();
         spec->AddTarget(WGPUTextureFormat_R8Unorm,
                         DstAlphaBlend(WGPUBlendFactor_Zero, WGPUBlendFactor_Zero));
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // The alpha part still has DEST_ALPHA and ZERO but keeps ADD, because the colour source
         // is now ONE and the rewrite needs both parts to fit.
         ExpectBlend(desc, D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD,
                     D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD);
     }},
    {"DepthAlwaysWithoutWritesIsOff",
     {},
     [](PipelineSpec* spec) { spec->SetDepthStencil(WGPUTextureFormat_Depth32Float); },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // The attachment's format is still declared although the depth test is off, since the
         // pipeline has to match the render pass it is used in.
         EXPECT_EQ(desc.DSVFormat, DXGI_FORMAT_D32_FLOAT);
         // A comparison that passes everything and writes nothing has no effect, so the test is
         // switched off. SetDepthStencil leaves the spec in exactly this state, which the next
         // rows build on.
         EXPECT_EQ(desc.DepthStencilState.DepthEnable, FALSE);
         EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
         EXPECT_EQ(desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_ALWAYS);
     }},
    {"DepthAlwaysWithWritesIsOn",
     {},
     [](PipelineSpec* spec) {
         spec->SetDepthStencil(WGPUTextureFormat_Depth32Float);
         // Direct3D 12 writes depth only while DepthEnable is TRUE. Treating Always as off in this
         // case would silently lose the writes.
         spec->depthStencil.depthWriteEnabled = WGPUOptionalBool_True;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         EXPECT_EQ(desc.DepthStencilState.DepthEnable, TRUE);
         EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
         EXPECT_EQ(desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_ALWAYS);
     }},
    {"DepthLessWithoutWritesIsOn",
     {},
     [](PipelineSpec* spec) {
         spec->SetDepthStencil(WGPUTextureFormat_Depth32Float);
         // Less can reject fragments, so the test has to stay on even though nothing is written.
         spec->depthStencil.depthCompare = WGPUCompareFunction_Less;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         EXPECT_EQ(desc.DepthStencilState.DepthEnable, TRUE);
         EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
         EXPECT_EQ(desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_LESS);
     }},
    {"StencilFacesAndLowMaskBits",
     {},
     [](PipelineSpec* spec) {
         spec->SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8);
         // The members are compare, fail, depth-fail and pass, in that order. Front and back use
         // different operations throughout, so swapping the faces or two of the operations would
         // be noticed.
         spec->depthStencil.stencilFront = {
             WGPUCompareFunction_Equal, WGPUStencilOperation_IncrementWrap,
             WGPUStencilOperation_DecrementClamp, WGPUStencilOperation_Replace};
         spec->depthStencil.stencilBack = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                           WGPUStencilOperation_Invert, WGPUStencilOperation_Zero};
         // Nine bits wide on purpose. WebGPU masks are 32-bit and Direct3D 12's are 8-bit, so only
         // the low byte survives: 0x1F0 & 0xFF = 0xF0.
         spec->depthStencil.stencilReadMask = 0x1F0;
         spec->depthStencil.stencilWriteMask = 0x0F;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         const D3D12_DEPTH_STENCIL_DESC& state = desc.DepthStencilState;
         EXPECT_EQ(state.StencilEnable, TRUE);
         EXPECT_EQ(state.StencilReadMask, 0xF0u);
         EXPECT_EQ(state.StencilWriteMask, 0x0Fu);
         EXPECT_EQ(state.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
         // The naming differs between the APIs: Direct3D 12's plain INCR wraps around, and the
         // clamping forms carry the suffix _SAT. IncrementWrap is therefore INCR, and
         // DecrementClamp is DECR_SAT.
         EXPECT_EQ(state.FrontFace.StencilFailOp, D3D12_STENCIL_OP_INCR);
         EXPECT_EQ(state.FrontFace.StencilDepthFailOp, D3D12_STENCIL_OP_DECR_SAT);
         EXPECT_EQ(state.FrontFace.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
         EXPECT_EQ(state.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
         EXPECT_EQ(state.BackFace.StencilFailOp, D3D12_STENCIL_OP_KEEP);
         EXPECT_EQ(state.BackFace.StencilDepthFailOp, D3D12_STENCIL_OP_INVERT);
         EXPECT_EQ(state.BackFace.StencilPassOp, D3D12_STENCIL_OP_ZERO);
         // The depth half of the state is still Always without writes, so using stencil must not
         // switch the depth test on.
         EXPECT_EQ(state.DepthEnable, FALSE);
     }},
    {"PackedDepth24Stencil8",
     {{"use_packed_depth24_unorm_stencil8_format"}, {}},
     [](PipelineSpec* spec) { spec->SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8); },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // With the toggle on, Depth24PlusStencil8 maps to the packed format with 24 bits of depth
         // and 8 of stencil. The toggle is read from the pipeline's device, so the row needs
         // nothing beyond the format.
         EXPECT_EQ(desc.DSVFormat, DXGI_FORMAT_D24_UNORM_S8_UINT);
     }},
    {"RasterizerFromPrimitiveAndDepthBias",
     {{}, {WGPUFeatureName_DepthClipControl}},
     [](PipelineSpec* spec) {
         spec->primitive.cullMode = WGPUCullMode_Front;
         spec->primitive.frontFace = WGPUFrontFace_CW;
         // Needs the DepthClipControl feature requested above. It is inverted on the way:
         // unclippedDepth 1 must give DepthClipEnable FALSE.
         spec->primitive.unclippedDepth = 1;
         spec->SetDepthStencil(WGPUTextureFormat_Depth32Float);
         // Negative, to show that the sign survives. The three bias values belong to the
         // depth-stencil state in WebGPU but to the rasterizer state in Direct3D 12, hence the
         // depth attachment in this row.
         spec->depthStencil.depthBias = -3;
         spec->depthStencil.depthBiasSlopeScale = 1.5f;
         spec->depthStencil.depthBiasClamp = 0.25f;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         const D3D12_RASTERIZER_DESC& state = desc.RasterizerState;
         EXPECT_EQ(state.CullMode, D3D12_CULL_MODE_FRONT);
         // Clockwise front faces turn the flag off, the opposite of the default pipeline's value.
         EXPECT_EQ(state.FrontCounterClockwise, FALSE);
         EXPECT_EQ(state.DepthBias, -3);
         EXPECT_EQ(state.SlopeScaledDepthBias, 1.5f);
         EXPECT_EQ(state.DepthBiasClamp, 0.25f);
         EXPECT_EQ(state.DepthClipEnable, FALSE);
         // This field and the two after it have no counterpart in the frontend state used here, so
         // they are expected at their neutral values.
         EXPECT_EQ(state.AntialiasedLineEnable, FALSE);
         EXPECT_EQ(state.ForcedSampleCount, 0u);
         EXPECT_EQ(state.ConservativeRaster, D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF);
     }},
    {"MultisampleCountMaskAndAlphaToCoverage",
     {},
     [](PipelineSpec* spec) {
         spec->primitive.cullMode = WGPUCullMode_Back;
         spec->multisample.count = 4;
         // Bits 0 and 2, so only samples 0 and 2 of the four may be written. The value must arrive
         // unchanged and not be widened to all samples.
         spec->multisample.mask = 0x5;
         // WebGPU allows this only with more than one sample, so the count of 4 above is needed
         // for the pipeline to be valid.
         spec->multisample.alphaToCoverageEnabled = 1;
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         EXPECT_EQ(desc.RasterizerState.CullMode, D3D12_CULL_MODE_BACK);
         // Follows the sample count: FALSE for the default count of 1, TRUE for 4.
         EXPECT_EQ(desc.RasterizerState.MultisampleEnable, TRUE);
         EXPECT_EQ(desc.SampleDesc.Count, 4u);
         EXPECT_EQ(desc.SampleDesc.Quality, 0u);
         EXPECT_EQ(desc.SampleMask, 0x5u);
         EXPECT_EQ(desc.BlendState.AlphaToCoverageEnable, TRUE);
     }},
    {"InputElementsInLocationOrder",
     {},
     [](PipelineSpec* spec) {
         spec->vertexCode = kThreeAttributeVertex;
         // Slot 0 steps per vertex and holds locations 3 and 0; slot 1 steps per instance and
         // holds location 1. Ascending location order therefore has to alternate between the
         // buffers, which an element list built buffer by buffer would not do.
         spec->buffers.resize(2);
         spec->buffers[0].stepMode = WGPUVertexStepMode_Vertex;
         // The strides must be large enough for the attributes (16 + 8 = 24 bytes fit in 32, 4 + 4
         // = 8 fit in 8), but they do not appear in the description: Direct3D 12 takes them from
         // the vertex buffer views.
         spec->buffers[0].arrayStride = 32;
         spec->buffers[1].stepMode = WGPUVertexStepMode_Instance;
         spec->buffers[1].arrayStride = 8;
         // attributes[i] belongs to buffers[i]. The arguments are format, offset and shader
         // location, so the first entry is a vec2f at byte 16 for location 3.
         spec->attributes = {{PipelineSpec::Attribute(WGPUVertexFormat_Float32x2, 16, 3),
                              PipelineSpec::Attribute(WGPUVertexFormat_Float32x4, 0, 0)},
                             {PipelineSpec::Attribute(WGPUVertexFormat_Uint32, 4, 1)}};
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         // An ASSERT, because the loop below reads three elements and would run past the array if
         // there were fewer.
         ASSERT_EQ(desc.InputLayout.NumElements, 3u);
         const D3D12_INPUT_ELEMENT_DESC* elements = desc.InputLayout.pInputElementDescs;
         // Location 2 is unused, so the semantic index jumps from 1 to 3: it is the location, not
         // the element's position in the list.
         const struct {
             UINT index;
             DXGI_FORMAT format;
             UINT slot;
             UINT offset;
             D3D12_INPUT_CLASSIFICATION classification;
             UINT stepRate;
         } kExpected[] = {
             {0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
              0},
             {1, DXGI_FORMAT_R32_UINT, 1, 4, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1},
             {3, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
         };
         for (uint32_t i = 0; i < 3; ++i) {
             // Compared by content: the shader matches on the text of the semantic, not on where
             // the string is stored.
             EXPECT_STREQ(elements[i].SemanticName, "TEXCOORD") << i;
             EXPECT_EQ(elements[i].SemanticIndex, kExpected[i].index) << i;
             EXPECT_EQ(elements[i].Format, kExpected[i].format) << i;
             EXPECT_EQ(elements[i].InputSlot, kExpected[i].slot) << i;
             EXPECT_EQ(elements[i].AlignedByteOffset, kExpected[i].offset) << i;
             EXPECT_EQ(elements[i].InputSlotClass, kExpected[i].classification) << i;
             EXPECT_EQ(elements[i].InstanceDataStepRate, kExpected[i].stepRate) << i;
         }
     }},
    {"NoAttributesNoInputLayout",
     {},
     [](PipelineSpec* spec) {
         // The default vertex shader is replaced together with the buffers, since a shader that
         // still reads an attribute without a buffer behind it would fail validation.
         spec->vertexCode = "@vertex fn main() -> @builtin(position) vec4f { return vec4f(); }";
         spec->buffers.clear();
         spec->attributes.clear();
     },
     [](const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
         EXPECT_EQ(desc.InputLayout.NumElements, 0u);
         // The pointer is expected to be null as well, not just the count zero.
         EXPECT_EQ(desc.InputLayout.pInputElementDescs, nullptr);
     }},
};

// Creates real frontend pipelines from a table row and owns the API handles made on the way. The
// helpers record each handle as they create it, so a test body never releases anything, even when
// an ASSERT ends it early.
class GraphicsPipelineStateDescTest : public d3d::D3DShaderTestBase,
                                      public testing::WithParamInterface<DescCase> {
  protected:
    // The handles are released first and the base class is torn down last, because the releases go
    // through the base's Procs().
    void TearDown() override {
        for (WGPURenderPipeline pipeline : mPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        for (WGPUShaderModule module : mApiModules) {
            Procs().shaderModuleRelease(module);
        }
        d3d::D3DShaderTestBase::TearDown();
    }

    // The chained struct lives on this stack frame and points into `needs`, so both are valid only
    // for the duration of the MakeDevice call.
    WGPUDevice DeviceWith(const DeviceNeeds& needs) {
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = needs.toggles.size();
        toggles.enabledToggles = needs.toggles.data();
        return MakeDevice(&toggles.chain, needs.features);
    }

    // Compiles nothing by itself: it wraps the WGSL in a module and keeps the reference for
    // TearDown. The code is passed as pointer and length, so it needs no terminator.
    WGPUShaderModule Module(WGPUDevice device, const std::string& code) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {code.data(), code.size()};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(device, &descriptor);
        mApiModules.push_back(module);
        return module;
    }

    // The pipeline of `spec` on `device`; it must be valid.
    const RenderPipelineBase* Create(WGPUDevice device, PipelineSpec* spec) {
        // Done after the row's changes, since it takes the shader code from the spec as it is now.
        // The descriptor used below is ready only after Wire.
        spec->Wire(Module(device, spec->vertexCode), Module(device, spec->fragmentCode));
        // Opened right before the creation, so the scope catches an error from this call and not
        // one from the shader modules made above.
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        WGPURenderPipeline pipeline = Procs().deviceCreateRenderPipeline(device, &spec->descriptor);
        mPipelines.push_back(pipeline);
        std::string message;
        WGPUPopErrorScopeCallbackInfo info = {};
        // This mode delivers the callback only inside the wait below, so the lambda may safely
        // write to the local `message`.
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                           void* userdata1,
                           void*) { *static_cast<std::string*>(userdata1) = ToString(text); };
        info.userdata1 = &message;
        Wait(Procs().devicePopErrorScope(device, info));
        // An EXPECT, since ASSERT cannot be used in a function that returns a value. The caller
        // checks IsError() and stops there.
        EXPECT_EQ(message, "");
        // Borrowed: the reference stays in mPipelines until TearDown, so the caller must not
        // release the pointer.
        return FromAPI(pipeline);
    }

    // One owned reference per created pipeline, and per shader module in the list below.
    std::vector<WGPURenderPipeline> mPipelines;
    std::vector<WGPUShaderModule> mApiModules;
};

// Checks the two description functions without creating a native pipeline state, so a failing row
// points at the translation itself.
TEST_P(GraphicsPipelineStateDescTest, FromTheFrontendPipeline) {
    const DescCase& row = GetParam();
    WGPUDevice device = DeviceWith(row.device);
    ASSERT_NE(device, nullptr);
    PipelineSpec spec;
    row.mutate(&spec);
    const RenderPipelineBase* pipeline = Create(device, &spec);
    // An error pipeline carries no usable state to translate, so the test has to stop here.
    ASSERT_FALSE(pipeline->IsError());
    // Held in a local because the description built from it points into this vector while `check`
    // reads it.
    const std::vector<D3D12_INPUT_ELEMENT_DESC> elements = MakeInputElementDescs(*pipeline);
    row.check(MakeGraphicsPipelineStateDesc(*pipeline, elements));
}

// With the empty prefix a row is selected as
// GraphicsPipelineStateDescTest.FromTheFrontendPipeline/DefaultPipeline.
INSTANTIATE_TEST_SUITE_P(,
                         GraphicsPipelineStateDescTest,
                         testing::ValuesIn(kDescCases),
                         [](const testing::TestParamInfo<DescCase>& info) {
                             return std::string(info.param.name);
                         });

// Covers all five topologies, as this value, unlike the description's topology type, must tell
// lists from strips.
TEST(RenderPipelineTopologyTest, StoredTopologyOfEachPrimitiveTopology) {
    EXPECT_EQ(ToD3D12PrimitiveTopology(wgpu::PrimitiveTopology::PointList),
              D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
    EXPECT_EQ(ToD3D12PrimitiveTopology(wgpu::PrimitiveTopology::LineList),
              D3D_PRIMITIVE_TOPOLOGY_LINELIST);
    EXPECT_EQ(ToD3D12PrimitiveTopology(wgpu::PrimitiveTopology::LineStrip),
              D3D_PRIMITIVE_TOPOLOGY_LINESTRIP);
    EXPECT_EQ(ToD3D12PrimitiveTopology(wgpu::PrimitiveTopology::TriangleList),
              D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(ToD3D12PrimitiveTopology(wgpu::PrimitiveTopology::TriangleStrip),
              D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
}

// Little-endian writers for the expected key bytes.
struct ExpectedBytes {
    // The bytes collected so far. The test compares the whole vector at once, so a missing, extra
    // or misplaced field shifts everything after it and is detected.
    std::vector<uint8_t> bytes;

    void U8(uint8_t value) { bytes.push_back(value); }
    void U32(uint32_t value) {
        // Lowest byte first, whatever the host's byte order: U32(0x11223344) appends 44 33 22 11.
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(uint8_t(value >> (8 * i)));
        }
    }
    void U64(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(uint8_t(value >> (8 * i)));
        }
    }
    // A string is its length as a u64 and then its characters without a terminator, so "POS" takes
    // 8 + 3 = 11 bytes. The length keeps neighbouring strings from running into each other.
    void Text(const std::string& text) {
        U64(text.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
};

// Fills the description by hand, which needs no device and reaches fields the frontend translation
// leaves empty, such as stream output. Most values differ from their neighbours so that two
// swapped fields change the bytes.
TEST(GraphicsPipelineStateKeyTest, BytesInDescriptionOrder) {
    // The three blobs differ in length (3, 2 and 4) and in content, so exchanging any two of them
    // changes the expected bytes.
    const uint8_t vs[] = {0xA1, 0xA2, 0xA3};
    const uint8_t ps[] = {0xB1, 0xB2};
    const uint8_t rootSignature[] = {0xC1, 0xC2, 0xC3, 0xC4};
    const D3D12_SO_DECLARATION_ENTRY soEntry = {2, "POS", 1, 3, 4, 5};
    const UINT strides[] = {16, 32};
    D3D12_INPUT_ELEMENT_DESC element = {
        "TEXCOORD", 7,  DXGI_FORMAT_R32G32_FLOAT,
        1,          12, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA,
        1};

    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    // Not a real object: reading through it would crash. It also must not be written as a number,
    // since an address differs from run to run and the key would never match again.
    desc.pRootSignature = reinterpret_cast<ID3D12RootSignature*>(uintptr_t(0x1234));
    desc.VS = {vs, sizeof(vs)};
    desc.PS = {ps, sizeof(ps)};
    desc.StreamOutput = {&soEntry, 1, strides, 2, 9};
    desc.BlendState.AlphaToCoverageEnable = TRUE;
    desc.BlendState.IndependentBlendEnable = TRUE;
    // NOOP is 4 and not 0, so the slots no target uses still have a visible value in the key.
    for (D3D12_RENDER_TARGET_BLEND_DESC& target : desc.BlendState.RenderTarget) {
        target.LogicOp = D3D12_LOGIC_OP_NOOP;
    }
    // Slot 1 rather than slot 0, which shows that each slot's state is written at its own
    // position.
    desc.BlendState.RenderTarget[1] = {TRUE,
                                       FALSE,
                                       D3D12_BLEND_SRC_ALPHA,
                                       D3D12_BLEND_INV_SRC_ALPHA,
                                       D3D12_BLEND_OP_REV_SUBTRACT,
                                       D3D12_BLEND_ONE,
                                       D3D12_BLEND_ZERO,
                                       D3D12_BLEND_OP_MAX,
                                       D3D12_LOGIC_OP_NOOP,
                                       0x7};
    desc.SampleMask = 0xF0F0F0F0;
    desc.RasterizerState = {D3D12_FILL_MODE_SOLID,
                            D3D12_CULL_MODE_BACK,
                            TRUE,
                            -2,
                            0.5f,
                            -1.0f,
                            TRUE,
                            FALSE,
                            FALSE,
                            0,
                            D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF};
    // Set member by member, unlike the rasterizer state, because the 8-bit masks sit between
    // 32-bit fields here and the key must keep those widths.
    desc.DepthStencilState.DepthEnable = TRUE;
    desc.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
    desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_GREATER;
    desc.DepthStencilState.StencilEnable = TRUE;
    desc.DepthStencilState.StencilReadMask = 0xAB;
    desc.DepthStencilState.StencilWriteMask = 0xCD;
    desc.DepthStencilState.FrontFace = {D3D12_STENCIL_OP_ZERO, D3D12_STENCIL_OP_REPLACE,
                                        D3D12_STENCIL_OP_INVERT, D3D12_COMPARISON_FUNC_EQUAL};
    desc.DepthStencilState.BackFace = {D3D12_STENCIL_OP_INCR_SAT, D3D12_STENCIL_OP_DECR_SAT,
                                       D3D12_STENCIL_OP_INCR, D3D12_COMPARISON_FUNC_NEVER};
    desc.InputLayout = {&element, 1};
    desc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF;
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    desc.NumRenderTargets = 2;
    desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.RTVFormats[1] = DXGI_FORMAT_R16_FLOAT;
    desc.RTVFormats[2] = DXGI_FORMAT_R32_FLOAT;  // Beyond NumRenderTargets: not written.
    desc.DSVFormat = DXGI_FORMAT_D32_FLOAT;
    desc.SampleDesc = {4, 0};
    desc.NodeMask = 0;
    desc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    desc.CachedPSO = {vs, sizeof(vs)};  // Never written.

    // Written out from the declaration order, not computed from `desc`, so the test does not
    // repeat the code it checks. The root signature pointer comes first in the struct but adds no
    // bytes, so the key opens with the vertex shader's length.
    ExpectedBytes expected;
    expected.U64(3);
    expected.U8(0xA1);
    expected.U8(0xA2);
    expected.U8(0xA3);
    expected.U64(2);
    expected.U8(0xB1);
    expected.U8(0xB2);
    // An absent stage still writes its zero length. If it were skipped, the same bytecode in two
    // different stages could give the same key.
    expected.U64(0);  // DS
    expected.U64(0);  // HS
    expected.U64(0);  // GS
    expected.U64(1);  // Stream output entries.
    expected.U32(2);
    expected.Text("POS");
    expected.U32(1);
    // The start component, component count and output slot are BYTE fields, so they take one byte
    // each.
    expected.U8(3);
    expected.U8(4);
    expected.U8(5);
    expected.U64(2);  // Strides.
    expected.U32(16);
    expected.U32(32);
    expected.U32(9);
    expected.U32(1);  // AlphaToCoverageEnable
    expected.U32(1);  // IndependentBlendEnable
    // All eight slots are written, whatever NumRenderTargets says; here it is 2.
    for (uint32_t slot = 0; slot < 8; ++slot) {
        if (slot == 1) {
            // In order: blend on, logic op off, SRC_ALPHA 5, INV_SRC_ALPHA 6, REV_SUBTRACT 3, ONE
            // 2, ZERO 1, MAX 5, NOOP 4.
            for (uint32_t value : {1u, 0u, 5u, 6u, 3u, 2u, 1u, 5u, 4u}) {
                expected.U32(value);
            }
            // The write mask is a UINT8, so a slot takes 9 x 4 + 1 = 37 bytes with no padding.
            expected.U8(0x7);
        } else {
            for (uint32_t value : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 4u}) {
                expected.U32(value);
            }
            expected.U8(0);
        }
    }
    expected.U32(0xF0F0F0F0);
    expected.U32(3);           // FillMode
    expected.U32(3);           // CullMode
    expected.U32(1);           // FrontCounterClockwise
    // The signed bias is written as its two's complement bits.
    expected.U32(0xFFFFFFFE);  // DepthBias -2
    // Floats are written as their IEEE 754 bits. Converting to an integer instead would turn 0.5
    // into 0 and give different pipelines the same key.
    expected.U32(0x3F000000);  // 0.5f
    expected.U32(0xBF800000);  // -1.0f
    // DepthClipEnable, followed by four zeros for multisampling, line antialiasing, the forced
    // sample count and conservative rasterization.
    expected.U32(1);
    expected.U32(0);
    expected.U32(0);
    expected.U32(0);
    expected.U32(0);
    expected.U32(1);  // DepthEnable
    expected.U32(1);  // DepthWriteMask
    expected.U32(5);  // GREATER
    expected.U32(1);  // StencilEnable
    expected.U8(0xAB);
    expected.U8(0xCD);
    // Four values for the front face and four for the back, each as fail, depth-fail, pass and
    // function: ZERO 2, REPLACE 3, INVERT 6, EQUAL 3, then INCR_SAT 4, DECR_SAT 5, INCR 7, NEVER
    // 1.
    for (uint32_t value : {2u, 3u, 6u, 3u, 4u, 5u, 7u, 1u}) {
        expected.U32(value);
    }
    expected.U64(1);  // Input elements.
    // The semantic's characters and not its pointer, for the same reason as with the root
    // signature.
    expected.Text("TEXCOORD");
    expected.U32(7);
    expected.U32(DXGI_FORMAT_R32G32_FLOAT);
    expected.U32(1);
    expected.U32(12);
    expected.U32(1);  // Per instance.
    expected.U32(1);
    // The enum's value, not the index that cuts the strip.
    expected.U32(1);  // Strip cut 0xFFFF.
    expected.U32(2);  // Line.
    // The target count, followed by just that many formats. The R32_FLOAT in slot 2 must not show
    // up.
    expected.U64(2);
    expected.U32(DXGI_FORMAT_R8G8B8A8_UNORM);
    expected.U32(DXGI_FORMAT_R16_FLOAT);
    expected.U32(DXGI_FORMAT_D32_FLOAT);
    expected.U32(4);
    expected.U32(0);
    expected.U32(0);  // NodeMask
    expected.U32(0);  // Flags
    // The root signature is passed to the function separately, as its serialized bytes are stable
    // where the pointer in the description is not.
    expected.U64(4);
    for (uint8_t byte : rootSignature) {
        expected.U8(byte);
    }

    CacheKey key;
    key.WriteU32(0x11223344);  // What the frontend wrote before stays first.
    AppendGraphicsPipelineStateKey(&key, desc, rootSignature, sizeof(rootSignature));
    std::vector<uint8_t> written(key.begin(), key.end());
    // Guards the iterator arithmetic below, which would leave the vector if fewer than four bytes
    // had been written.
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 4),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 4, written.end()), expected.bytes);
}

// A description without pointers: empty shaders, no stream output, no input
// layout, and an empty root signature all write their zero counts.
TEST(GraphicsPipelineStateKeyTest, EmptyPartsWriteZeroCounts) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    // The count is nonzero while the pointer is null, so a writer that trusted the count alone
    // would read through null.
    desc.StreamOutput.NumEntries = 5;  // Without a declaration: nothing to read.
    desc.InputLayout.NumElements = 3;  // Likewise.
    CacheKey key;
    AppendGraphicsPipelineStateKey(&key, desc, nullptr, 0);
    // 5 shaders, entries, strides (u64 each) + rasterized stream (u32) + blend
    // 2 x u32 + 8 x (9 x u32 + u8) + sample mask + rasterizer 11 x u32 +
    // depth-stencil 4 x u32 + 2 x u8 + 8 x u32 + element count u64 + strip
    // cut, topology type + target count u64 + DSV, sample count, quality,
    // node mask, flags + root signature length u64.
    const size_t expectedSize =
        5 * 8 + 8 + 8 + 4 + 8 + 8 * 37 + 4 + 44 + 16 + 2 + 32 + 8 + 8 + 8 + 20 + 8;
    // 514 bytes in all. A blend slot counts 37 of them, being nine u32 and one byte.
    ASSERT_EQ(key.size(), expectedSize);
    std::vector<uint8_t> written(key.begin(), key.end());
    // The 56 bytes are the first seven u64 values, 5 shader lengths and 2 stream output counts.
    // The NumEntries of 5 must therefore come out as 0.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 56),
              std::vector<uint8_t>(56, 0));
    EXPECT_EQ(std::vector<uint8_t>(written.end() - 8, written.end()), std::vector<uint8_t>(8, 0));
}

// Render pipelines made by the Direct3D 12 backend under Wine (vkd3d). Wine's
// The tests of the blob cache's answers seed an embedder cache with DXBC
// compiled from hand-written shader model 5.0 HLSL; the others compile the
// generated HLSL.
constexpr char kRenderWgsl[] = R"(
@vertex fn vsPlain() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }
@vertex fn vsIndex(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    return vec4f(f32(i), 0.0, 0.0, 1.0);
}
@fragment fn fsColor() -> @location(0) vec4f { return vec4f(1.0); }
)";

// Runs whole pipeline creations on the Direct3D 12 backend. SetUp fills a blob cache with compiled
// shaders, SetUpRenderDevice makes a device with or without that cache, and Create or CreateAsync
// builds pipelines that TearDown releases.
class RenderPipelineD3D12Test : public D3D12PipelineTest {
  protected:
    // Adds the shaders before a device exists, so a seeded device finds them from its first
    // lookup. Each is filed under its stage and WGSL entry point name, while the HLSL function is
    // called velt_entry_point in all three.
    void SetUp() override {
        const struct {
            SingleShaderStage stage;
            const char* entryPoint;
            const char* hlsl;
            const char* profile;
            // Stored next to the bytecode. Only vsIndex takes SV_VertexID, so only its row is
            // true; the flag has to agree with the HLSL beside it.
            bool readsVertexIndex;
        } kShaders[] = {
            {SingleShaderStage::Vertex, "vsPlain",
             "float4 velt_entry_point() : SV_Position { return float4(0.0, 0.0, 0.0, 1.0); }",
             "vs_5_0", false},
            {SingleShaderStage::Vertex, "vsIndex",
             "float4 velt_entry_point(uint i : SV_VertexID) : SV_Position "
             "{ return float4(float(i), 0.0, 0.0, 1.0); }",
             "vs_5_0", true},
            {SingleShaderStage::Fragment, "fsColor",
             "float4 velt_entry_point() : SV_Target0 { return float4(1.0, 1.0, 1.0, 1.0); }",
             "ps_5_0", false},
        };
        for (const auto& shader : kShaders) {
            // Returns the compiler's messages, so an empty string means that the shader compiled
            // and was stored.
            std::string messages = mCache.shaders.Add(shader.stage, shader.entryPoint, shader.hlsl,
                                                      shader.profile, shader.readsVertexIndex);
            ASSERT_EQ(messages, "") << "the system's FXC refused " << shader.entryPoint;
        }
    }

    void TearDown() override {
        for (WGPURenderPipeline pipeline : mRenderPipelines) {
            // CreateAsync records whatever its callback delivered, which stays null if no pipeline
            // arrived.
            if (pipeline != nullptr) {
                Procs().renderPipelineRelease(pipeline);
            }
        }
        D3D12PipelineTest::TearDown();
    }

    // The device (with the seeded cache when `seeded`) and kRenderWgsl's
    // module.
    void SetUpRenderDevice(bool seeded, std::vector<const char*> toggles = {}) {
        DeviceOptions options;
        options.enabledToggles = std::move(toggles);
        // Null leaves the device without a blob cache, so every shader has to be compiled.
        options.cache = seeded ? mCache.Descriptor() : nullptr;
        SetUpPipelineDevice(options);
        // Without a device the module stays null. The helper does not fail the test itself, which
        // is why each test asserts on mDevice right after calling it.
        if (mDevice != nullptr) {
            mModule = MakeModule(kRenderWgsl);
        }
    }

    // A pipeline from kRenderWgsl with the vertex entry point
    // `vertexEntryPoint` and fsColor, wired into `spec`.
    const WGPURenderPipelineDescriptor& Wire(PipelineSpec* spec, const char* vertexEntryPoint) {
        // Neither vertex entry point in kRenderWgsl reads an attribute, so the spec's default
        // buffers are dropped.
        spec->buffers.clear();
        spec->attributes.clear();
        spec->vertexEntryPoint = {vertexEntryPoint, WGPU_STRLEN};
        spec->fragmentEntryPoint = {"fsColor", WGPU_STRLEN};
        spec->Wire(mModule, mModule);
        // The reference points into `*spec`, so the spec has to stay alive until the creation call
        // has returned.
        return spec->descriptor;
    }

    // The pipeline, or null with the scope's error in `*error`.
    RenderPipeline* Create(const char* vertexEntryPoint,
                           ScopeError* error,
                           const char* label = nullptr) {
        PipelineSpec spec;
        if (label != nullptr) {
            spec.label = {label, WGPU_STRLEN};
        }
        // Must come before the creation; PopError below closes this scope and returns what it
        // caught.
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPURenderPipeline created =
            Procs().deviceCreateRenderPipeline(mDevice, &Wire(&spec, vertexEntryPoint));
        // Recorded before the result is examined, so a failed creation's error object is released
        // as well.
        mRenderPipelines.push_back(created);
        *error = PopError();
        auto* pipeline = static_cast<RenderPipeline*>(FromAPI(created));
        return pipeline->IsError() ? nullptr : pipeline;
    }

    // What the callback reported. The initial status is not Success, so a callback that never ran
    // cannot pass for a created pipeline.
    struct AsyncOutcome {
        WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_CallbackCancelled;
        WGPURenderPipeline pipeline = nullptr;
        std::string message;
    };

    AsyncOutcome CreateAsync(const char* vertexEntryPoint) {
        PipelineSpec spec;
        AsyncOutcome outcome;
        WGPUCreateRenderPipelineAsyncCallbackInfo info = {};
        // As the callback runs only inside the Wait below, it can write to the local `outcome`
        // through userdata1.
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                           WGPUStringView message, void* userdata1, void*) {
            *static_cast<AsyncOutcome*>(userdata1) = {status, pipeline, ToString(message)};
        };
        info.userdata1 = &outcome;
        Wait(
            Procs().deviceCreateRenderPipelineAsync(mDevice, &Wire(&spec, vertexEntryPoint), info));
        // The callback received its own reference to the pipeline, which TearDown gives back.
        // Callers of this function only borrow it.
        mRenderPipelines.push_back(outcome.pipeline);
        return outcome;
    }

    // Filled by SetUp for every test, but a device sees it only when SetUpRenderDevice is called
    // with `seeded` true.
    PipelineCacheForTesting mCache;
    WGPUShaderModule mModule = nullptr;
    std::vector<WGPURenderPipeline> mRenderPipelines;
};

// Without the seeded cache both stages are compiled from the generated HLSL at shader model
// 5.1: the pipeline state is made, synchronously and on a worker.
TEST_F(RenderPipelineD3D12Test, GeneratedHlslMakesThePipeline) {
    SetUpRenderDevice(/*seeded=*/false);
    ASSERT_NE(mDevice, nullptr);
    ScopeError error;
    RenderPipeline* pipeline = Create("vsPlain", &error);
    ASSERT_NE(pipeline, nullptr) << error.message;
    EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    EXPECT_NE(pipeline->GetPipelineState(), nullptr);
    // One miss for the vertex stage and one for the fragment stage. Checked before the
    // asynchronous creation, which would add samples of its own.
    EXPECT_EQ(mPlatform.HistogramsWith("D3D12.CompileShader."),
              (std::vector<std::string>{"D3D12.CompileShader.CacheMiss",
                                        "D3D12.CompileShader.CacheMiss"}));

    AsyncOutcome outcome = CreateAsync("vsIndex");
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
    ASSERT_NE(outcome.pipeline, nullptr);
    auto* asyncPipeline = static_cast<RenderPipeline*>(FromAPI(outcome.pipeline));
    EXPECT_NE(asyncPipeline->GetPipelineState(), nullptr);
    // vsIndex reads the vertex index; here the flag comes from compiling the generated HLSL, with
    // no cache involved.
    EXPECT_TRUE(asyncPipeline->NeedsDrawIndexConstants());
    EXPECT_THAT(InstanceErrors(), IsEmpty());
}

// Both stages come from the cache and the pipeline state is a miss of the
// driver's cache; vkd3d keeps no driver blobs (GetCachedBlob is E_NOTIMPL, a
// runtime that cannot serialise pipeline states), so nothing is stored and no
// error reaches the instance.
TEST_F(RenderPipelineD3D12Test, SeededCacheCreatesThePipelineState) {
    SetUpRenderDevice(/*seeded=*/true);
    ASSERT_NE(mDevice, nullptr);
    ScopeError error;
    RenderPipeline* pipeline = Create("vsPlain", &error);
    ASSERT_NE(pipeline, nullptr) << error.message;
    EXPECT_NE(pipeline->GetPipelineState(), nullptr);
    EXPECT_EQ(pipeline->GetD3D12PrimitiveTopology(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_FALSE(pipeline->NeedsDrawIndexConstants());

    // One hit for each stage, so the driver was given the seeded bytecode and nothing was
    // compiled.
    EXPECT_EQ(mCache.shaders.hits, 2);
    EXPECT_EQ(
        mPlatform.HistogramsWith("D3D12.CompileShader."),
        (std::vector<std::string>{"D3D12.CompileShader.CacheHit", "D3D12.CompileShader.CacheHit"}));
    // A single sample: the shaders were found in the cache, but no stored pipeline state blob was.
    EXPECT_EQ(mPlatform.HistogramsWith("D3D12.CreateGraphicsPipelineState."),
              std::vector<std::string>{"D3D12.CreateGraphicsPipelineState.CacheMiss"});
    EXPECT_EQ(mCache.stores, 0);
    EXPECT_THAT(InstanceErrors(), IsEmpty());

    // The pipeline's key ends with the layout's root signature blob and its
    // length.
    ID3DBlob* rootSignature =
        static_cast<PipelineLayout*>(pipeline->GetLayout())->GetRootSignatureBlob();
    ASSERT_NE(rootSignature, nullptr);
    const CacheKey& key = pipeline->GetCacheKey();
    const size_t size = rootSignature->GetBufferSize();
    // Keeps the offsets below from wrapping around: both subtract from an unsigned key size.
    ASSERT_GT(key.size(), size + 8);
    // The blob fills the end of the key. In a key of 900 bytes with a 200-byte root signature it
    // starts at byte 700, and its length occupies bytes 692 to 699.
    EXPECT_EQ(std::memcmp(key.data() + key.size() - size, rootSignature->GetBufferPointer(), size),
              0);
    uint64_t writtenSize = 0;
    // Copied out because the length need not be aligned. Reading it directly into an integer
    // relies on the host being little-endian, like the key.
    std::memcpy(&writtenSize, key.data() + key.size() - size - 8, 8);
    EXPECT_EQ(writtenSize, size);

    // Without the vertex or instance index, indirect draws take the
    // device's plain signatures.
    auto draw = pipeline->GetDrawIndirectCommandSignature();
    ASSERT_FALSE(draw.IsError());
    // Compared by address: the pipeline must hand out the device's shared object, not an equal one
    // of its own.
    EXPECT_EQ(draw.AcquireSuccess(), GetDevice()->GetDrawIndirectSignature().Get());
    auto indexed = pipeline->GetDrawIndexedIndirectCommandSignature();
    ASSERT_FALSE(indexed.IsError());
    EXPECT_EQ(indexed.AcquireSuccess(), GetDevice()->GetDrawIndexedIndirectSignature().Get());

    // The same on a worker.
    AsyncOutcome outcome = CreateAsync("vsIndex");
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
    ASSERT_NE(outcome.pipeline, nullptr);
    EXPECT_NE(static_cast<RenderPipeline*>(FromAPI(outcome.pipeline))->GetPipelineState(), nullptr);
    // One miss from the synchronous creation and one from the worker. The second pipeline has a
    // different vertex shader, so its key differs as well.
    EXPECT_EQ(mPlatform.HistogramsWith("D3D12.CreateGraphicsPipelineState.CacheMiss").size(), 2u);
}

// A vertex shader reading the vertex index takes the first vertex from root
// constants: indirect draws use the layout's signatures, which write them
// from the arguments.
TEST_F(RenderPipelineD3D12Test, VertexIndexUsesTheLayoutsSignatures) {
    SetUpRenderDevice(/*seeded=*/false);
    ASSERT_NE(mDevice, nullptr);
    ScopeError error;
    RenderPipeline* pipeline = Create("vsIndex", &error);
    ASSERT_NE(pipeline, nullptr) << error.message;
    EXPECT_TRUE(pipeline->NeedsDrawIndexConstants());
    auto* layout = static_cast<PipelineLayout*>(pipeline->GetLayout());
    auto draw = pipeline->GetDrawIndirectCommandSignature();
    auto layoutDraw = layout->GetDrawIndirectCommandSignature();
    ASSERT_FALSE(draw.IsError());
    ASSERT_FALSE(layoutDraw.IsError());
    // Kept in a local because the result can be taken out only once and two comparisons need it.
    ID3D12CommandSignature* drawSignature = draw.AcquireSuccess();
    EXPECT_EQ(drawSignature, layoutDraw.AcquireSuccess());
    // Also rules out that the layout simply returned the device's plain signature, which would
    // leave the root constants unset.
    EXPECT_NE(drawSignature, GetDevice()->GetDrawIndirectSignature().Get());
    auto indexed = pipeline->GetDrawIndexedIndirectCommandSignature();
    auto layoutIndexed = layout->GetDrawIndexedIndirectCommandSignature();
    ASSERT_FALSE(indexed.IsError());
    ASSERT_FALSE(layoutIndexed.IsError());
    // Asking the layout a second time gives the same object, so the signature is shared and not
    // created per call.
    EXPECT_EQ(indexed.AcquireSuccess(), layoutIndexed.AcquireSuccess());
}

// A cached blob the driver refuses as another driver's is dropped and the
// state made again without it: the creation counts as a miss.
TEST_F(RenderPipelineD3D12Test, DriverVersionMismatchIsRetriedAsAMiss) {
    // Makes the cache answer the pipeline state lookup, so the first attempt has a blob to offer.
    // Its content does not matter, as the hook below refuses any blob.
    mCache.otherBlob = {0xDE, 0xAD, 0xBE, 0xEF};
    // Has to be set before SetUpRenderDevice, which creates the device.
    mUseStandInDevice = true;
    SetUpRenderDevice(/*seeded=*/true);
    ASSERT_NE(mDevice, nullptr);
    std::vector<bool> offers;
    // Called for each attempt to create a pipeline state. A returned HRESULT fails that attempt,
    // and nullopt lets the real creation go ahead. It captures `offers` by reference, so that
    // vector must outlive the creation.
    StandIn()->SetPipelineStateCreation([&offers](bool offersCachedBlob) -> std::optional<HRESULT> {
        offers.push_back(offersCachedBlob);
        if (offersCachedBlob) {
            return D3D12_ERROR_DRIVER_VERSION_MISMATCH;
        }
        return std::nullopt;
    });
    ScopeError error;
    RenderPipeline* pipeline = Create("vsPlain", &error);
    ASSERT_NE(pipeline, nullptr) << error.message;
    EXPECT_NE(pipeline->GetPipelineState(), nullptr);
    // Exactly two attempts: first with the blob, then without it, and no further retry.
    EXPECT_EQ(offers, (std::vector<bool>{true, false}));
    EXPECT_GE(mCache.otherLoads, 1);
    // Two attempts but one sample: the refused one is not counted, neither as a hit nor as a miss
    // of its own.
    EXPECT_EQ(mPlatform.HistogramsWith("D3D12.CreateGraphicsPipelineState."),
              std::vector<std::string>{"D3D12.CreateGraphicsPipelineState.CacheMiss"});
}

// The label reaches the pipeline state under
// use_user_defined_labels_in_backend; a destroyed pipeline's state stays with
// the device until the submitted work is done.
TEST_F(RenderPipelineD3D12Test, LabelAndDeferredRelease) {
    SetUpRenderDevice(/*seeded=*/true, {"use_user_defined_labels_in_backend"});
    ASSERT_NE(mDevice, nullptr);
    ScopeError error;
    RenderPipeline* pipeline = Create("vsPlain", &error, "triangle");
    ASSERT_NE(pipeline, nullptr) << error.message;
    // WKPDID_D3DDebugObjectName.
    const GUID debugObjectName = {
        0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};
    char name[64] = {};
    // Passed in as the buffer's capacity and returned as the number of bytes stored, which gives
    // the name its length below.
    UINT size = sizeof(name);
    ASSERT_EQ(pipeline->GetPipelineState()->GetPrivateData(debugObjectName, &size, name), S_OK);
    // The backend puts its own prefix and the object's kind before the user's label. Building the
    // string from `size` also shows that no terminator is stored with the name.
    EXPECT_EQ(std::string(name, size), "Velt_RenderPipeline_triangle");

    // Taken just before the release, as creating the device and the pipeline may already have left
    // objects waiting.
    const size_t retained = GetDevice()->GetRetainedObjectCountForTesting();
    // Drops the last reference, which destroys the pipeline. The `pipeline` pointer dangles from
    // here on, so everything read through it comes earlier.
    Procs().renderPipelineRelease(mRenderPipelines.back());
    // Removed from the list so that TearDown does not release the same handle a second time.
    mRenderPipelines.pop_back();
    // Exactly one more object is held: the pipeline state, which the device keeps instead of
    // freeing it at once.
    EXPECT_EQ(GetDevice()->GetRetainedObjectCountForTesting(), retained + 1);
}

}  // namespace
}  // namespace velt::native::d3d12
