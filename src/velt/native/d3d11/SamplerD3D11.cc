// Direct3D 11 samplers.
#include "velt/native/d3d11/SamplerD3D11.h"

#include <algorithm>

#include "velt/native/Error.h"
#include "velt/native/d3d/BlendStencilD3D.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/DeviceD3D11.h"

namespace velt::native::d3d11 {

namespace {

// Turns a validated WebGPU sampler into a Direct3D 11 sampler state. Create constructs the object,
// then Initialize has MakeSamplerDesc read the front-end sampler's getters into a native
// description, asks the device for the state and names it for debugging. The description depends
// only on the sampler passed in, so it can also be computed apart from creation.
D3D11_TEXTURE_ADDRESS_MODE ToD3D11AddressMode(WGPUAddressMode mode) {
    switch (mode) {
        case WGPUAddressMode_ClampToEdge:
            return D3D11_TEXTURE_ADDRESS_CLAMP;
        case WGPUAddressMode_Repeat:
            return D3D11_TEXTURE_ADDRESS_WRAP;
        case WGPUAddressMode_MirrorRepeat:
            return D3D11_TEXTURE_ADDRESS_MIRROR;
        // The descriptor was defaulted and validated: never these.
        case WGPUAddressMode_Undefined:
        case WGPUAddressMode_Force32:
            break;
    }
    return D3D11_TEXTURE_ADDRESS_MIRROR;
}

}  // namespace

D3D11_COMPARISON_FUNC ToD3D11ComparisonFunc(WGPUCompareFunction function) {
    return d3d::D3DComparisonFunc(function);
}

D3D11_SAMPLER_DESC MakeSamplerDesc(const SamplerBase* sampler) {
    D3D11_SAMPLER_DESC desc = {};
    const bool compares = sampler->GetCompareFunction() != WGPUCompareFunction_Undefined;
    if (sampler->GetMaxAnisotropy() < 2) {
        // The filter value is assembled from bits: 0x10 for linear minification, 0x4 for linear
        // magnification, 0x1 for linear mip filtering and 0x80 for comparison. Linear min and mip
        // with nearest mag and a compare function gives 0x10 + 0x1 + 0x80 = 0x91.
        UINT filter = 0;
        if (sampler->GetMinFilter() != WGPUFilterMode_Nearest) {
            filter |= 0x10;
        }
        if (sampler->GetMagFilter() != WGPUFilterMode_Nearest) {
            filter |= 0x4;
        }
        if (sampler->GetMipmapFilter() != WGPUMipmapFilterMode_Nearest) {
            filter |= 0x1;
        }
        if (compares) {
            filter |= 0x80;
        }
        desc.Filter = static_cast<D3D11_FILTER>(filter);
    } else {
        // WebGPU allows anisotropy only with every filter Linear; the
        // anisotropic filter covers all three.
        desc.Filter = compares ? D3D11_FILTER_COMPARISON_ANISOTROPIC : D3D11_FILTER_ANISOTROPIC;
    }
    desc.AddressU = ToD3D11AddressMode(sampler->GetAddressModeU());
    desc.AddressV = ToD3D11AddressMode(sampler->GetAddressModeV());
    desc.AddressW = ToD3D11AddressMode(sampler->GetAddressModeW());
    desc.MipLODBias = 0.0f;
    // WebGPU allows up to 65535; Direct3D caps it at 16.
    desc.MaxAnisotropy = std::min<UINT>(sampler->GetMaxAnisotropy(), D3D11_MAX_MAXANISOTROPY);
    desc.ComparisonFunc = ToD3D11ComparisonFunc(sampler->GetCompareFunction());
    desc.MinLOD = sampler->GetLodMinClamp();
    desc.MaxLOD = sampler->GetLodMaxClamp();
    return desc;
}

ResultOrError<Ref<Sampler>> Sampler::Create(Device* device, const SamplerDescriptor* descriptor) {
    Ref<Sampler> sampler = AcquireRef(new Sampler(device, descriptor));
    // Creation of the native state can fail, which a constructor could not report. On error the
    // local reference is dropped and the half-built sampler goes with it.
    VELT_TRY(sampler->Initialize());
    return sampler;
}

Sampler::~Sampler() = default;

MaybeError Sampler::Initialize() {
    auto* device = static_cast<Device*>(GetDevice());
    const D3D11_SAMPLER_DESC desc = MakeSamplerDesc(this);
    VELT_TRY(
        d3d::CheckHRESULTImpl(device->GetD3D11Device()->CreateSamplerState(&desc, &mSamplerState),
                              "ID3D11Device::CreateSamplerState"));
    // Must follow CreateSamplerState, since the name is attached to the native object held in
    // mSamplerState.
    SetLabelImpl();
    return {};
}

void Sampler::SetLabelImpl() {
    AttachDebugName(GetDevice(), mSamplerState.Get(), "Velt_Sampler", GetLabel());
}

}  // namespace velt::native::d3d11
