// Direct3D 11 samplers: one native sampler state per deduplicated sampler.
#ifndef VELT_NATIVE_D3D11_SAMPLERD3D11_H_
#define VELT_NATIVE_D3D11_SAMPLERD3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include "velt/native/Sampler.h"

namespace velt::native::d3d11 {

class Device;

// The native comparison of a WebGPU compare function; Undefined (no
// comparison) gives D3D11_COMPARISON_NEVER.
D3D11_COMPARISON_FUNC ToD3D11ComparisonFunc(WGPUCompareFunction function);

// The sampler-state description of a validated sampler, as CreateSampler
// passes it to the device.
D3D11_SAMPLER_DESC MakeSamplerDesc(const SamplerBase* sampler);

class Sampler final : public SamplerBase {
  public:
    // `descriptor` was defaulted and validated. The error of
    // ID3D11Device::CreateSamplerState is returned.
    static ResultOrError<Ref<Sampler>> Create(Device* device, const SamplerDescriptor* descriptor);

    // No reference is added.
    ID3D11SamplerState* GetD3D11SamplerState() const { return mSamplerState.Get(); }

  private:
    using SamplerBase::SamplerBase;
    ~Sampler() override;

    MaybeError Initialize();
    void SetLabelImpl() override;

    Microsoft::WRL::ComPtr<ID3D11SamplerState> mSamplerState;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_SAMPLERD3D11_H_
