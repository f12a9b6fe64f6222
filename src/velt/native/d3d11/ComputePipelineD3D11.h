// Direct3D 11 compute pipelines: the compute stage compiled with the
// pipeline's layout into one native compute shader.
#ifndef VELT_NATIVE_D3D11_COMPUTEPIPELINED3D11_H_
#define VELT_NATIVE_D3D11_COMPUTEPIPELINED3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include "velt/native/ComputePipeline.h"

namespace velt::native::d3d11 {

class ScopedCommandRecordingContext;
class Device;

class ComputePipeline final : public ComputePipelineBase {
  public:
    // No native work: the frontend initialises it next, on this thread or on
    // a worker.
    static Ref<ComputePipeline> CreateUninitialized(Device* device,
                                                    const ComputePipelineDescriptor* descriptor);

    // CSSetShader of the compute shader on `context`'s device context.
    void BindToContext(const ScopedCommandRecordingContext* context) const;
    // Whether the entry point reads the number of workgroups, which command
    // execution then writes into the built-in uniforms.
    bool UsesNumWorkgroups() const;

    // Null until InitializeImpl succeeds. No reference is added.
    ID3D11ComputeShader* GetD3D11ComputeShader() const { return mComputeShader.Get(); }

    void SetLabelImpl() override;

  private:
    using ComputePipelineBase::ComputePipelineBase;
    ~ComputePipeline() override;

    MaybeError InitializeImpl() override;

    Microsoft::WRL::ComPtr<ID3D11ComputeShader> mComputeShader;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_COMPUTEPIPELINED3D11_H_
