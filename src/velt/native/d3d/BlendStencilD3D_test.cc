// The blend values of render pipeline state: Direct3D refuses colour-valued
// factors in the alpha part of a blend, whatever the WebGPU factor.
#include "velt/native/d3d/BlendStencilD3D.h"

#include "gtest/gtest.h"

namespace velt::native::d3d {
namespace {

bool IsColorValued(D3D11_BLEND blend) {
    switch (blend) {
        case D3D11_BLEND_SRC_COLOR:
        case D3D11_BLEND_INV_SRC_COLOR:
        case D3D11_BLEND_DEST_COLOR:
        case D3D11_BLEND_INV_DEST_COLOR:
        case D3D11_BLEND_SRC1_COLOR:
        case D3D11_BLEND_INV_SRC1_COLOR:
            return true;
        default:
            return false;
    }
}

// Every factor but Zero names a value of its own; in the alpha part each
// colour-valued one becomes the alpha value of the same source, and every
// other factor keeps its colour-part value.
TEST(D3DBlendFactorTest, AlphaPartTakesNoColourValuedFactor) {
    for (int value = WGPUBlendFactor_Zero; value <= WGPUBlendFactor_OneMinusSrc1Alpha; ++value) {
        const auto factor = static_cast<WGPUBlendFactor>(value);
        SCOPED_TRACE(value);
        const D3D11_BLEND color = D3DBlendFactor(factor);
        const D3D11_BLEND alpha = D3DBlendFactorAlpha(factor);
        EXPECT_EQ(color == D3D11_BLEND_ZERO, factor == WGPUBlendFactor_Zero);
        EXPECT_FALSE(IsColorValued(alpha));
        if (!IsColorValued(color)) {
            EXPECT_EQ(alpha, color);
        }
    }
    EXPECT_EQ(D3DBlendFactorAlpha(WGPUBlendFactor_Src), D3D11_BLEND_SRC_ALPHA);
    EXPECT_EQ(D3DBlendFactorAlpha(WGPUBlendFactor_OneMinusSrc), D3D11_BLEND_INV_SRC_ALPHA);
    EXPECT_EQ(D3DBlendFactorAlpha(WGPUBlendFactor_Dst), D3D11_BLEND_DEST_ALPHA);
    EXPECT_EQ(D3DBlendFactorAlpha(WGPUBlendFactor_OneMinusDst), D3D11_BLEND_INV_DEST_ALPHA);
    EXPECT_EQ(D3DBlendFactorAlpha(WGPUBlendFactor_Src1), D3D11_BLEND_SRC1_ALPHA);
    EXPECT_EQ(D3DBlendFactorAlpha(WGPUBlendFactor_OneMinusSrc1), D3D11_BLEND_INV_SRC1_ALPHA);
}

// Each stencil operation has a value of its own; Keep (and anything outside
// the enumeration) keeps.
TEST(D3DStencilOperationTest, EveryOperationHasItsOwnValue) {
    const WGPUStencilOperation operations[] = {
        WGPUStencilOperation_Keep,           WGPUStencilOperation_Zero,
        WGPUStencilOperation_Replace,        WGPUStencilOperation_Invert,
        WGPUStencilOperation_IncrementClamp, WGPUStencilOperation_DecrementClamp,
        WGPUStencilOperation_IncrementWrap,  WGPUStencilOperation_DecrementWrap};
    for (WGPUStencilOperation a : operations) {
        for (WGPUStencilOperation b : operations) {
            EXPECT_EQ(D3DStencilOperation(a) == D3DStencilOperation(b), a == b) << a << " " << b;
        }
    }
    EXPECT_EQ(D3DStencilOperation(WGPUStencilOperation_Keep), D3D11_STENCIL_OP_KEEP);
    EXPECT_EQ(D3DStencilOperation(WGPUStencilOperation_IncrementClamp), D3D11_STENCIL_OP_INCR_SAT);
    EXPECT_EQ(D3DStencilOperation(WGPUStencilOperation_DecrementWrap), D3D11_STENCIL_OP_DECR);
    EXPECT_EQ(D3DStencilOperation(WGPUStencilOperation_Undefined), D3D11_STENCIL_OP_KEEP);
}

}  // namespace
}  // namespace velt::native::d3d
