// Direct3D 11 samplers on DXVK: the description of the sampler state DXVK
// made for each descriptor, read back from the native object.
#include "velt/native/d3d11/SamplerD3D11.h"

#include <string>
#include <vector>

#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

// Creates samplers through the public WebGPU entry points and compares the native sampler state's
// own description with expected values. Each table row supplies both the descriptor inputs and the
// Direct3D results, and the parameterized test runs once per row. Settings that do not vary
// between rows are fixed in the test body.
constexpr WGPUFilterMode kNearest = WGPUFilterMode_Nearest;
constexpr WGPUFilterMode kLinear = WGPUFilterMode_Linear;

// The fields up to addressU feed the WebGPU descriptor; those from filter on are what the native
// side must show for them.
struct SamplerCase {
    const char* name;
    WGPUFilterMode minFilter;
    WGPUFilterMode magFilter;
    WGPUMipmapFilterMode mipmapFilter;
    WGPUCompareFunction compare;
    uint16_t maxAnisotropy;
    WGPUAddressMode addressU;
    // Written as a raw number rather than computed with the backend's own bit logic, so a mistake
    // there cannot hide in the expectation.
    UINT filter;
    UINT maxAnisotropyOut;
    D3D11_COMPARISON_FUNC comparison;
    D3D11_TEXTURE_ADDRESS_MODE addressUOut;
};

// The rows set the filter bits separately and together. LinearWithCompare expects 0x10 + 0x4 + 0x1
// + 0x80 = 0x95, while MinLinearOnly with a compare function expects 0x10 + 0x80 = 0x90. The two
// anisotropic rows take the other branch of MakeSamplerDesc, where 32 is cut to 16 and 4 passes
// through.
const SamplerCase kSamplerCases[] = {
    {"AllNearest", kNearest, kNearest, WGPUMipmapFilterMode_Nearest, WGPUCompareFunction_Undefined,
     1, WGPUAddressMode_ClampToEdge, 0x0, 1, D3D11_COMPARISON_NEVER, D3D11_TEXTURE_ADDRESS_CLAMP},
    {"AllLinear", kLinear, kLinear, WGPUMipmapFilterMode_Linear, WGPUCompareFunction_Undefined, 1,
     WGPUAddressMode_Repeat, 0x15, 1, D3D11_COMPARISON_NEVER, D3D11_TEXTURE_ADDRESS_WRAP},
    {"LinearWithCompare", kLinear, kLinear, WGPUMipmapFilterMode_Linear,
     WGPUCompareFunction_GreaterEqual, 1, WGPUAddressMode_MirrorRepeat, 0x95, 1,
     D3D11_COMPARISON_GREATER_EQUAL, D3D11_TEXTURE_ADDRESS_MIRROR},
    {"MinLinearOnly", kLinear, kNearest, WGPUMipmapFilterMode_Nearest, WGPUCompareFunction_Less, 1,
     WGPUAddressMode_ClampToEdge, 0x90, 1, D3D11_COMPARISON_LESS, D3D11_TEXTURE_ADDRESS_CLAMP},
    {"MagAndMipLinear", kNearest, kLinear, WGPUMipmapFilterMode_Linear,
     WGPUCompareFunction_Undefined, 1, WGPUAddressMode_ClampToEdge, 0x05, 1, D3D11_COMPARISON_NEVER,
     D3D11_TEXTURE_ADDRESS_CLAMP},
    // Direct3D caps the anisotropy at 16.
    {"Anisotropy32", kLinear, kLinear, WGPUMipmapFilterMode_Linear, WGPUCompareFunction_Undefined,
     32, WGPUAddressMode_ClampToEdge, 0x55, 16, D3D11_COMPARISON_NEVER,
     D3D11_TEXTURE_ADDRESS_CLAMP},
    {"Anisotropy4WithCompare", kLinear, kLinear, WGPUMipmapFilterMode_Linear,
     WGPUCompareFunction_Always, 4, WGPUAddressMode_ClampToEdge, 0xD5, 4, D3D11_COMPARISON_ALWAYS,
     D3D11_TEXTURE_ADDRESS_CLAMP},
};

class SamplerD3D11Test : public D3D11Test, public ::testing::WithParamInterface<SamplerCase> {};

TEST_P(SamplerD3D11Test, DescriptionOfTheNativeSampler) {
    const SamplerCase& c = GetParam();
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);

    WGPUSamplerDescriptor descriptor = {};
    descriptor.addressModeU = c.addressU;
    // V and W get modes that differ from each other, so exchanging these two axes in the backend
    // would fail the checks below.
    descriptor.addressModeV = WGPUAddressMode_Repeat;
    descriptor.addressModeW = WGPUAddressMode_MirrorRepeat;
    descriptor.minFilter = c.minFilter;
    descriptor.magFilter = c.magFilter;
    descriptor.mipmapFilter = c.mipmapFilter;
    descriptor.lodMinClamp = 0.5f;
    descriptor.lodMaxClamp = 7.0f;
    descriptor.compare = c.compare;
    descriptor.maxAnisotropy = c.maxAnisotropy;
    WGPUSampler sampler = Procs().deviceCreateSampler(device, &descriptor);
    ASSERT_NE(sampler, nullptr);
    // The returned pointer is borrowed from the sampler, so the sampler has to stay alive until
    // the last read of the state.
    ID3D11SamplerState* state = static_cast<Sampler*>(FromAPI(sampler))->GetD3D11SamplerState();
    ASSERT_NE(state, nullptr);
    // What the backend asked for; DXVK reports MaxAnisotropy 0 for
    // filters that are not anisotropic.
    EXPECT_EQ(MakeSamplerDesc(FromAPI(sampler)).MaxAnisotropy, c.maxAnisotropyOut);
    D3D11_SAMPLER_DESC desc = {};
    state->GetDesc(&desc);
    EXPECT_EQ(static_cast<UINT>(desc.Filter), c.filter);
    if (c.maxAnisotropy > 1) {
        EXPECT_EQ(desc.MaxAnisotropy, c.maxAnisotropyOut);
    }
    EXPECT_EQ(desc.ComparisonFunc, c.comparison);
    EXPECT_EQ(desc.AddressU, c.addressUOut);
    EXPECT_EQ(desc.AddressV, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(desc.AddressW, D3D11_TEXTURE_ADDRESS_MIRROR);
    EXPECT_EQ(desc.MipLODBias, 0.0f);
    EXPECT_EQ(desc.MinLOD, 0.5f);
    EXPECT_EQ(desc.MaxLOD, 7.0f);
    // The descriptor has no border color; the zeros come from the backend's zero-initialized
    // description.
    for (float component : desc.BorderColor) {
        EXPECT_EQ(component, 0.0f);
    }
    Procs().samplerRelease(sampler);
    // An error raised during creation may reach only the device's error callback, so the collected
    // list must be empty as well.
    EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(,
                         SamplerD3D11Test,
                         ::testing::ValuesIn(kSamplerCases),
                         [](const ::testing::TestParamInfo<SamplerCase>& info) {
                             // The row name becomes the test's suffix, so it must be unique in the
                             // table and hold only characters GoogleTest accepts in a name.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velt::native::d3d11
