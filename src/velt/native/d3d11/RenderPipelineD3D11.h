// Direct3D 11 render pipelines: the rasterizer, blend and depth-stencil
// states, the input layout and the two shaders of a validated render
// pipeline, and their binding onto the device context when a pass sets it.
#ifndef VELT_NATIVE_D3D11_RENDERPIPELINED3D11_H_
#define VELT_NATIVE_D3D11_RENDERPIPELINED3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <vector>

#include "velt/native/CachedBlob.h"
#include "velt/native/RenderPipeline.h"

namespace velt::native::d3d11 {

class Device;
class ScopedCommandRecordingContext;

// One element per used vertex attribute location, in ascending location
// order, each with the semantic "TEXCOORD" and the location as its index
// (the generated HLSL names vertex inputs that way).
std::vector<D3D11_INPUT_ELEMENT_DESC> MakeInputElementDescs(const RenderPipelineBase* pipeline);

class RenderPipeline final : public RenderPipelineBase {
  public:
    // No native objects: the frontend initialises it next, on this thread or
    // on a worker.
    static Ref<RenderPipeline> CreateUninitialized(
        Device* device,
        const Unpacked<RenderPipelineDescriptor>& descriptor);

    // Binds the topology, input layout, rasterizer state, both shaders, the
    // blend state (with `blendColor` and the sample mask) and the
    // depth-stencil state (with `stencilReference`), in that order.
    void BindToContext(const ScopedCommandRecordingContext* context,
                       const float blendColor[4],
                       uint32_t stencilReference) const;
    void BindBlendState(const ScopedCommandRecordingContext* context,
                        const float blendColor[4]) const;
    void BindDepthStencilState(const ScopedCommandRecordingContext* context,
                               uint32_t stencilReference) const;

    // From the vertex shader's compiled output: command execution writes the
    // first vertex and first instance into the built-in uniforms only for
    // the shaders that read them.
    bool ReadsVertexIndex() const { return mReadsVertexIndex; }
    bool ReadsInstanceIndex() const { return mReadsInstanceIndex; }

    D3D11_PRIMITIVE_TOPOLOGY GetD3D11PrimitiveTopology() const { return mPrimitiveTopology; }
    // Null until initialised; the input layout and pixel shader also for
    // pipelines without vertex attributes or fragment stage. No reference
    // is added.
    ID3D11RasterizerState* GetD3D11RasterizerState() const { return mRasterizerState.Get(); }
    ID3D11InputLayout* GetD3D11InputLayout() const { return mInputLayout.Get(); }
    ID3D11VertexShader* GetD3D11VertexShader() const { return mVertexShader.Get(); }
    ID3D11PixelShader* GetD3D11PixelShader() const { return mPixelShader.Get(); }
    ID3D11BlendState* GetD3D11BlendState() const { return mBlendState.Get(); }
    ID3D11DepthStencilState* GetD3D11DepthStencilState() const { return mDepthStencilState.Get(); }

    void SetLabelImpl() override;

  private:
    RenderPipeline(Device* device, const Unpacked<RenderPipelineDescriptor>& descriptor);
    ~RenderPipeline() override;

    MaybeError InitializeImpl() override;
    MaybeError InitializeRasterizerState();
    MaybeError InitializeBlendState();
    MaybeError InitializeShaders();
    MaybeError InitializeInputLayout(const Blob& vertexBytecode);
    MaybeError InitializeDepthStencilState();

    D3D11_PRIMITIVE_TOPOLOGY mPrimitiveTopology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    Microsoft::WRL::ComPtr<ID3D11RasterizerState> mRasterizerState;
    Microsoft::WRL::ComPtr<ID3D11InputLayout> mInputLayout;
    Microsoft::WRL::ComPtr<ID3D11VertexShader> mVertexShader;
    Microsoft::WRL::ComPtr<ID3D11PixelShader> mPixelShader;
    Microsoft::WRL::ComPtr<ID3D11BlendState> mBlendState;
    Microsoft::WRL::ComPtr<ID3D11DepthStencilState> mDepthStencilState;
    bool mReadsVertexIndex = false;
    bool mReadsInstanceIndex = false;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_RENDERPIPELINED3D11_H_
