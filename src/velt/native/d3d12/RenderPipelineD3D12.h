// Direct3D 12 render pipelines: the graphics pipeline state description made
// from a validated render pipeline, its bytes in the pipeline's cache key,
// and the ID3D12PipelineState with what draws need from it (the topology,
// the draw-index root constants and the indirect command signatures).
#ifndef VELT_NATIVE_D3D12_RENDERPIPELINED3D12_H_
#define VELT_NATIVE_D3D12_RENDERPIPELINED3D12_H_

#include <windows.h>

#include <vector>

#include "velt/native/RenderPipeline.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native {
class CacheKey;
}  // namespace velt::native

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

// One element per used vertex attribute location, in ascending location
// order: semantic "TEXCOORD" with the location as its index (the generated
// HLSL names vertex inputs that way), the attribute's buffer slot and
// offset, per-vertex data with step rate 0 or per-instance data with step
// rate 1.
std::vector<D3D12_INPUT_ELEMENT_DESC> MakeInputElementDescs(const RenderPipelineBase& pipeline);

// The topology a draw sets: point list, line list, line strip, triangle
// list, and triangle strip for anything else.
D3D12_PRIMITIVE_TOPOLOGY ToD3D12PrimitiveTopology(wgpu::PrimitiveTopology topology);

// Everything of the description that the frontend pipeline decides: the
// input layout (pointing into `inputElements`, which must outlive the
// description), strip cut value, rasterizer, blend and depth-stencil state,
// render target and depth-stencil formats, sample mask and count, topology
// type. The shaders, the root signature and the cached blob are left empty.
// Reads the device's toggles d3d12_replace_add_with_minus_when_dst_factor_-
// is_zero_and_src_factor_is_dst_alpha and use_packed_depth24_unorm_stencil8-
// _format and its format table.
D3D12_GRAPHICS_PIPELINE_STATE_DESC MakeGraphicsPipelineStateDesc(
    const RenderPipelineBase& pipeline,
    const std::vector<D3D12_INPUT_ELEMENT_DESC>& inputElements);

// Appends the description to a render pipeline's cache key, every field in
// the declaration order of D3D12_GRAPHICS_PIPELINE_STATE_DESC: integers
// little-endian, bytecode and strings as a u64 length and their bytes,
// pointers, the root signature and the cached blob never; then the root
// signature blob (`rootSignatureSize` bytes at `rootSignature`) with its u64
// length. Anything that changes the native pipeline changes the key.
void AppendGraphicsPipelineStateKey(CacheKey* key,
                                    const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                                    const void* rootSignature,
                                    size_t rootSignatureSize);

class RenderPipeline final : public RenderPipelineBase {
  public:
    // No native object: the frontend initialises it next, on this thread or
    // on a worker.
    static Ref<RenderPipeline> CreateUninitialized(
        Device* device,
        const Unpacked<RenderPipelineDescriptor>& descriptor);

    // Null until initialised. No new reference.
    ID3D12PipelineState* GetPipelineState() const { return mPipelineState.Get(); }
    D3D12_PRIMITIVE_TOPOLOGY GetD3D12PrimitiveTopology() const { return mPrimitiveTopology; }
    // The vertex shader reads the vertex or instance index, whose first
    // values a draw passes as root constants.
    bool NeedsDrawIndexConstants() const { return mUsesVertexOrInstanceIndex; }

    // Indirect draws: the layout's signatures, which set the two root
    // constants from the indirect arguments, when the pipeline needs them,
    // else the device's plain ones. A failed creation is returned. No new
    // reference.
    ResultOrError<ID3D12CommandSignature*> GetDrawIndirectCommandSignature() const;
    ResultOrError<ID3D12CommandSignature*> GetDrawIndexedIndirectCommandSignature() const;

    void SetLabelImpl() override;

  private:
    RenderPipeline(Device* device, const Unpacked<RenderPipelineDescriptor>& descriptor);
    ~RenderPipeline() override;

    MaybeError InitializeImpl() override;
    // Submitted work may still use the pipeline state: the device keeps it
    // until the pending serial completes.
    void DestroyImpl() override;

    D3D12_PRIMITIVE_TOPOLOGY mPrimitiveTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ComPtr<ID3D12PipelineState> mPipelineState;
    bool mUsesVertexOrInstanceIndex = false;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_RENDERPIPELINED3D12_H_
