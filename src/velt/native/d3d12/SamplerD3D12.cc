// Direct3D 12 sampler descriptions.
#include "velt/native/d3d12/SamplerD3D12.h"

#include <algorithm>

#include "velt/native/d3d/BlendStencilD3D.h"
#include "velt/native/d3d12/DeviceD3D12.h"

namespace velt::native::d3d12 {

namespace {

D3D12_TEXTURE_ADDRESS_MODE ToD3D12AddressMode(WGPUAddressMode mode) {
    switch (mode) {
        case WGPUAddressMode_ClampToEdge:
            return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        case WGPUAddressMode_Repeat:
            return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
        case WGPUAddressMode_MirrorRepeat:
            return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
        // The descriptor was defaulted and validated: never these.
        case WGPUAddressMode_Undefined:
        case WGPUAddressMode_Force32:
            break;
    }
    return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
}

// The filter type bits of one filter of the basic encoding: point 0,
// linear 1.
UINT FilterTypeBit(bool linear) {
    return linear ? 1u : 0u;
}

}  // namespace

D3D12_COMPARISON_FUNC ToD3D12ComparisonFunc(WGPUCompareFunction function) {
    return static_cast<D3D12_COMPARISON_FUNC>(d3d::D3DComparisonFunc(function));
}

D3D12_SAMPLER_DESC MakeSamplerDesc(const SamplerBase& sampler) {
    D3D12_SAMPLER_DESC desc = {};
    const bool compares = sampler.IsComparison();
    // WebGPU allows up to 65535; D3D12_MAX_MAXANISOTROPY is 16.
    desc.MaxAnisotropy = std::min<UINT>(sampler.GetMaxAnisotropy(), D3D12_MAX_MAXANISOTROPY);
    if (desc.MaxAnisotropy > 1) {
        // WebGPU allows anisotropy only with every filter linear, which the
        // anisotropic filter covers.
        desc.Filter = compares ? D3D12_FILTER_COMPARISON_ANISOTROPIC : D3D12_FILTER_ANISOTROPIC;
    } else {
        // D3D12_ENCODE_BASIC_FILTER: min << 4 | mag << 2 | mip, reduction
        // type COMPARISON (1) at bit 7.
        const UINT filter = (compares ? 0x80u : 0u) |
                            (FilterTypeBit(sampler.GetMinFilter() == WGPUFilterMode_Linear) << 4) |
                            (FilterTypeBit(sampler.GetMagFilter() == WGPUFilterMode_Linear) << 2) |
                            FilterTypeBit(sampler.GetMipmapFilter() == WGPUMipmapFilterMode_Linear);
        desc.Filter = static_cast<D3D12_FILTER>(filter);
    }
    desc.AddressU = ToD3D12AddressMode(sampler.GetAddressModeU());
    desc.AddressV = ToD3D12AddressMode(sampler.GetAddressModeV());
    desc.AddressW = ToD3D12AddressMode(sampler.GetAddressModeW());
    desc.MipLODBias = 0.0f;
    desc.ComparisonFunc = ToD3D12ComparisonFunc(sampler.GetCompareFunction());
    for (FLOAT& component : desc.BorderColor) {
        component = 0.0f;
    }
    desc.MinLOD = sampler.GetLodMinClamp();
    desc.MaxLOD = sampler.GetLodMaxClamp();
    return desc;
}

Ref<Sampler> Sampler::Create(Device* device, const SamplerDescriptor* descriptor) {
    return AcquireRef(new Sampler(device, descriptor));
}

Sampler::Sampler(Device* device, const SamplerDescriptor* descriptor)
    : SamplerBase(device, descriptor) {
    mSamplerDesc = MakeSamplerDesc(*this);
}

Sampler::~Sampler() = default;

}  // namespace velt::native::d3d12
