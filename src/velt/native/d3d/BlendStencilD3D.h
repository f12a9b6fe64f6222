// The blend-factor, blend-operation, stencil-operation and comparison values
// and the depth-stencil state of render pipeline and sampler state in both
// Direct3D backends. Direct3D 12's D3D12_BLEND, D3D12_BLEND_OP,
// D3D12_STENCIL_OP, D3D12_COMPARISON_FUNC and D3D12_DEPTH_WRITE_MASK give
// each of these the value Direct3D 11 gives it, so the Direct3D 12 backend
// casts the results.
#ifndef VELT_NATIVE_D3D_BLENDSTENCILD3D_H_
#define VELT_NATIVE_D3D_BLENDSTENCILD3D_H_

#include <windows.h>

#include <d3d11.h>

#include "webgpu/webgpu.h"

namespace velt::native::d3d {

// A colour blend factor. Values outside the enumeration (and Zero) give
// D3D11_BLEND_ZERO.
D3D11_BLEND D3DBlendFactor(WGPUBlendFactor factor);

// An alpha blend factor: Direct3D refuses the colour-valued factors in the
// alpha part of a render target's blend (D3D11_RENDER_TARGET_BLEND_DESC), so
// Src, OneMinusSrc, Dst, OneMinusDst, Src1 and OneMinusSrc1 become their
// alpha forms; the alpha of an alpha factor is itself. Every other factor as
// D3DBlendFactor.
D3D11_BLEND D3DBlendFactorAlpha(WGPUBlendFactor factor);

// Values outside the enumeration give D3D11_BLEND_OP_MAX.
D3D11_BLEND_OP D3DBlendOperation(WGPUBlendOperation operation);

// Values outside the enumeration (and Keep, Undefined) give
// D3D11_STENCIL_OP_KEEP.
D3D11_STENCIL_OP D3DStencilOperation(WGPUStencilOperation operation);

// The comparison of depth tests, stencil tests and comparison samplers
// (D3D12_COMPARISON_FUNC has the same values). Undefined, which compares
// nothing, and values outside the enumeration give D3D11_COMPARISON_NEVER:
// Direct3D wants a valid value.
D3D11_COMPARISON_FUNC D3DComparisonFunc(WGPUCompareFunction function);

// The depth-stencil state of a render pipeline: `state` is its
// WGPUDepthStencilState and `stencilTestEnabled` its StencilTestEnabled().
// The depth test is off for Compare Always without depth writes, which leaves
// the depth buffer alone and saves the read; the stencil masks keep their low
// eight bits. D3D12_DEPTH_STENCIL_DESC has the same members with the same
// values.
D3D11_DEPTH_STENCIL_DESC D3DDepthStencilDesc(const WGPUDepthStencilState& state,
                                             bool stencilTestEnabled);

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_BLENDSTENCILD3D_H_
