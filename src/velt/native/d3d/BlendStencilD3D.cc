// Blend and stencil values of render pipeline state.
#include "velt/native/d3d/BlendStencilD3D.h"

#include <d3d12.h>

namespace velt::native::d3d {

// The Direct3D 12 backend casts these results into its own enumerations.
static_assert(static_cast<int>(D3D11_BLEND_INV_SRC1_ALPHA) ==
              static_cast<int>(D3D12_BLEND_INV_SRC1_ALPHA));
// These checks run at compile time, so a value that differs between the two headers stops the
// build instead of reaching a Direct3D 12 pipeline as a wrong state. They sample the enumerations:
// D3D11_BLEND_INV_BLEND_FACTOR, for one, is returned below without a check of its own.
static_assert(static_cast<int>(D3D11_BLEND_BLEND_FACTOR) ==
              static_cast<int>(D3D12_BLEND_BLEND_FACTOR));
static_assert(static_cast<int>(D3D11_BLEND_OP_MAX) == static_cast<int>(D3D12_BLEND_OP_MAX));
static_assert(static_cast<int>(D3D11_STENCIL_OP_DECR) == static_cast<int>(D3D12_STENCIL_OP_DECR));
// Only the names differ here: Direct3D 12 puts FUNC into the enumerator, and the numbers must
// still agree for the cast to hold.
static_assert(static_cast<int>(D3D11_COMPARISON_ALWAYS) ==
              static_cast<int>(D3D12_COMPARISON_FUNC_ALWAYS));
static_assert(static_cast<int>(D3D11_DEPTH_WRITE_MASK_ALL) ==
              static_cast<int>(D3D12_DEPTH_WRITE_MASK_ALL));

namespace {

// Translates one face; D3DDepthStencilDesc calls it once for the front and once for the back.
// Fields left Undefined still give valid Direct3D values, since the two functions it relies on
// turn them into KEEP and NEVER.
D3D11_DEPTH_STENCILOP_DESC D3DStencilFace(const WGPUStencilFaceState& face) {
    D3D11_DEPTH_STENCILOP_DESC desc = {};
    // The three operations cover the three outcomes of a fragment: stencil test failed, stencil
    // passed but depth failed, both passed. With Keep, IncrementWrap and Replace in that order the
    // result is KEEP, INCR and REPLACE; swapping two of them would still compile, as they share
    // one type.
    desc.StencilFailOp = D3DStencilOperation(face.failOp);
    desc.StencilDepthFailOp = D3DStencilOperation(face.depthFailOp);
    desc.StencilPassOp = D3DStencilOperation(face.passOp);
    desc.StencilFunc = D3DComparisonFunc(face.compare);
    return desc;
}

}  // namespace

// The switch has no default label, so a compiler that checks enumeration switches can point out a
// factor added later. Unlisted values leave the switch and reach the return at the end. Zero can't
// serve as a plain "nothing" here, because Direct3D's blend values start at 1.
D3D11_BLEND D3DBlendFactor(WGPUBlendFactor factor) {
    switch (factor) {
        case WGPUBlendFactor_One:
            return D3D11_BLEND_ONE;
        case WGPUBlendFactor_Src:
            return D3D11_BLEND_SRC_COLOR;
        case WGPUBlendFactor_OneMinusSrc:
            return D3D11_BLEND_INV_SRC_COLOR;
        case WGPUBlendFactor_SrcAlpha:
            return D3D11_BLEND_SRC_ALPHA;
        case WGPUBlendFactor_OneMinusSrcAlpha:
            return D3D11_BLEND_INV_SRC_ALPHA;
        case WGPUBlendFactor_Dst:
            return D3D11_BLEND_DEST_COLOR;
        case WGPUBlendFactor_OneMinusDst:
            return D3D11_BLEND_INV_DEST_COLOR;
        case WGPUBlendFactor_DstAlpha:
            return D3D11_BLEND_DEST_ALPHA;
        case WGPUBlendFactor_OneMinusDstAlpha:
            return D3D11_BLEND_INV_DEST_ALPHA;
        case WGPUBlendFactor_SrcAlphaSaturated:
            return D3D11_BLEND_SRC_ALPHA_SAT;
        // WebGPU's blend constant is what Direct3D calls the blend factor, a colour set on the
        // context or command list and not part of this value.
        case WGPUBlendFactor_Constant:
            return D3D11_BLEND_BLEND_FACTOR;
        case WGPUBlendFactor_OneMinusConstant:
            return D3D11_BLEND_INV_BLEND_FACTOR;
        // The Src1 factors read the pixel shader's second colour output, as used in dual-source
        // blending.
        case WGPUBlendFactor_Src1:
            return D3D11_BLEND_SRC1_COLOR;
        case WGPUBlendFactor_OneMinusSrc1:
            return D3D11_BLEND_INV_SRC1_COLOR;
        case WGPUBlendFactor_Src1Alpha:
            return D3D11_BLEND_SRC1_ALPHA;
        case WGPUBlendFactor_OneMinusSrc1Alpha:
            return D3D11_BLEND_INV_SRC1_ALPHA;
        case WGPUBlendFactor_Zero:
            return D3D11_BLEND_ZERO;
        // Defaulted before any pipeline is made; out-of-range values, below.
        case WGPUBlendFactor_Undefined:
        case WGPUBlendFactor_Force32:
            break;
    }
    return D3D11_BLEND_ZERO;
}

// Handles just the six factors whose colour and alpha forms differ and leaves the rest to
// D3DBlendFactor. Dst gives DEST_ALPHA here but DEST_COLOR there, while One leaves the switch and
// comes back as ONE from both. A new colour-valued factor needs a case above the shared list, or
// its colour form would end up in the alpha part.
D3D11_BLEND D3DBlendFactorAlpha(WGPUBlendFactor factor) {
    switch (factor) {
        case WGPUBlendFactor_Src:
            return D3D11_BLEND_SRC_ALPHA;
        case WGPUBlendFactor_OneMinusSrc:
            return D3D11_BLEND_INV_SRC_ALPHA;
        case WGPUBlendFactor_Dst:
            return D3D11_BLEND_DEST_ALPHA;
        case WGPUBlendFactor_OneMinusDst:
            return D3D11_BLEND_INV_DEST_ALPHA;
        case WGPUBlendFactor_Src1:
            return D3D11_BLEND_SRC1_ALPHA;
        case WGPUBlendFactor_OneMinusSrc1:
            return D3D11_BLEND_INV_SRC1_ALPHA;
        // The same factor for colour and alpha.
        case WGPUBlendFactor_Undefined:
        case WGPUBlendFactor_Zero:
        case WGPUBlendFactor_One:
        case WGPUBlendFactor_SrcAlpha:
        case WGPUBlendFactor_OneMinusSrcAlpha:
        case WGPUBlendFactor_DstAlpha:
        case WGPUBlendFactor_OneMinusDstAlpha:
        case WGPUBlendFactor_SrcAlphaSaturated:
        case WGPUBlendFactor_Constant:
        case WGPUBlendFactor_OneMinusConstant:
        case WGPUBlendFactor_Src1Alpha:
        case WGPUBlendFactor_OneMinusSrc1Alpha:
        case WGPUBlendFactor_Force32:
            break;
    }
    // Undefined and out-of-range values come through here too, so they end as D3D11_BLEND_ZERO
    // just as in the colour part.
    return D3DBlendFactor(factor);
}

D3D11_BLEND_OP D3DBlendOperation(WGPUBlendOperation operation) {
    switch (operation) {
        case WGPUBlendOperation_Add:
            return D3D11_BLEND_OP_ADD;
        // Subtract takes the destination term from the source term and ReverseSubtract does the
        // opposite, in both APIs. With terms 0.75 and 0.25 the first gives 0.5 and the second
        // -0.5, before any clamping by the target's format.
        case WGPUBlendOperation_Subtract:
            return D3D11_BLEND_OP_SUBTRACT;
        case WGPUBlendOperation_ReverseSubtract:
            return D3D11_BLEND_OP_REV_SUBTRACT;
        case WGPUBlendOperation_Min:
            return D3D11_BLEND_OP_MIN;
        case WGPUBlendOperation_Max:
            return D3D11_BLEND_OP_MAX;
        // Defaulted before any pipeline is made; out-of-range values, below.
        case WGPUBlendOperation_Undefined:
        case WGPUBlendOperation_Force32:
            break;
    }
    return D3D11_BLEND_OP_MAX;
}

D3D11_STENCIL_OP D3DStencilOperation(WGPUStencilOperation operation) {
    switch (operation) {
        case WGPUStencilOperation_Zero:
            return D3D11_STENCIL_OP_ZERO;
        case WGPUStencilOperation_Replace:
            return D3D11_STENCIL_OP_REPLACE;
        case WGPUStencilOperation_Invert:
            return D3D11_STENCIL_OP_INVERT;
        // Direct3D marks the clamping forms with SAT and leaves the wrapping ones without a
        // suffix, so INCR alone means wrap. On an eight-bit stencil value of 255, IncrementClamp
        // stays at 255 and IncrementWrap goes to 0; at 0, DecrementClamp stays and DecrementWrap
        // goes to 255.
        case WGPUStencilOperation_IncrementClamp:
            return D3D11_STENCIL_OP_INCR_SAT;
        case WGPUStencilOperation_DecrementClamp:
            return D3D11_STENCIL_OP_DECR_SAT;
        case WGPUStencilOperation_IncrementWrap:
            return D3D11_STENCIL_OP_INCR;
        case WGPUStencilOperation_DecrementWrap:
            return D3D11_STENCIL_OP_DECR;
        case WGPUStencilOperation_Keep:
            return D3D11_STENCIL_OP_KEEP;
        // Defaulted before any pipeline is made; out-of-range values, below.
        case WGPUStencilOperation_Undefined:
        case WGPUStencilOperation_Force32:
            break;
    }
    return D3D11_STENCIL_OP_KEEP;
}

// Serves the depth test and both stencil faces in this file. The incoming value, or the stencil
// reference, stands on the left: LessEqual passes when it is less than or equal to the stored one.
D3D11_COMPARISON_FUNC D3DComparisonFunc(WGPUCompareFunction function) {
    switch (function) {
        case WGPUCompareFunction_Never:
            return D3D11_COMPARISON_NEVER;
        case WGPUCompareFunction_Less:
            return D3D11_COMPARISON_LESS;
        case WGPUCompareFunction_Equal:
            return D3D11_COMPARISON_EQUAL;
        case WGPUCompareFunction_LessEqual:
            return D3D11_COMPARISON_LESS_EQUAL;
        case WGPUCompareFunction_Greater:
            return D3D11_COMPARISON_GREATER;
        case WGPUCompareFunction_NotEqual:
            return D3D11_COMPARISON_NOT_EQUAL;
        case WGPUCompareFunction_GreaterEqual:
            return D3D11_COMPARISON_GREATER_EQUAL;
        case WGPUCompareFunction_Always:
            return D3D11_COMPARISON_ALWAYS;
        // Defaulted before any pipeline or sampler is made; out-of-range values, below.
        case WGPUCompareFunction_Undefined:
        case WGPUCompareFunction_Force32:
            break;
    }
    return D3D11_COMPARISON_NEVER;
}

D3D11_DEPTH_STENCIL_DESC D3DDepthStencilDesc(const WGPUDepthStencilState& state,
                                             bool stencilTestEnabled) {
    // The field has three states, and Undefined counts as no writes because only True compares
    // equal.
    const bool writesDepth = state.depthWriteEnabled == WGPUOptionalBool_True;
    D3D11_DEPTH_STENCIL_DESC desc = {};
    // Direct3D writes depth only while DepthEnable is TRUE, so Always with writes must keep the
    // test on even though no fragment can fail it. Always without writes gives FALSE; Less without
    // writes gives TRUE, since it can still reject fragments.
    desc.DepthEnable =
        (state.depthCompare != WGPUCompareFunction_Always || writesDepth) ? TRUE : FALSE;
    desc.DepthWriteMask = writesDepth ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = D3DComparisonFunc(state.depthCompare);
    desc.StencilEnable = stencilTestEnabled ? TRUE : FALSE;
    // WebGPU masks have 32 bits and Direct3D's have eight. The usual full mask 0xFFFFFFFF becomes
    // 0xFF, and 0x100 becomes 0.
    desc.StencilReadMask = static_cast<UINT8>(state.stencilReadMask & 0xFF);
    desc.StencilWriteMask = static_cast<UINT8>(state.stencilWriteMask & 0xFF);
    // Both faces are filled in even when the stencil test is off, so the description holds valid
    // enumeration values in either case.
    desc.FrontFace = D3DStencilFace(state.stencilFront);
    desc.BackFace = D3DStencilFace(state.stencilBack);
    return desc;
}

}  // namespace velt::native::d3d
