// Direct3D 12 samplers: a sampler is only its D3D12_SAMPLER_DESC, made once
// at creation. Its descriptor is written into a heap by the sampler heap
// cache for the bind groups that bind it, or becomes a static sampler of a
// root signature.
#ifndef VELT_NATIVE_D3D12_SAMPLERD3D12_H_
#define VELT_NATIVE_D3D12_SAMPLERD3D12_H_

#include <windows.h>

#include "velt/native/Sampler.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

class Device;

// The native comparison of a WebGPU compare function; Undefined (no
// comparison) gives D3D12_COMPARISON_FUNC_NEVER, a value the runtime
// accepts for samplers that do not compare.
D3D12_COMPARISON_FUNC ToD3D12ComparisonFunc(WGPUCompareFunction function);

// The description of a validated sampler. The anisotropy is clamped to 16;
// above 1 the filter is (comparison) anisotropic, otherwise the basic
// min/mag/mip encoding with the comparison reduction bit 0x80.
D3D12_SAMPLER_DESC MakeSamplerDesc(const SamplerBase& sampler);

class Sampler final : public SamplerBase {
  public:
    // `descriptor` was defaulted and validated; cannot fail.
    static Ref<Sampler> Create(Device* device, const SamplerDescriptor* descriptor);

    const D3D12_SAMPLER_DESC& GetSamplerDescriptor() const { return mSamplerDesc; }

  private:
    Sampler(Device* device, const SamplerDescriptor* descriptor);
    ~Sampler() override;

    D3D12_SAMPLER_DESC mSamplerDesc = {};
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SAMPLERD3D12_H_
