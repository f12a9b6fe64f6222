// Direct3D 12 sampler descriptions made from WebGPU sampler descriptors.
#include "velt/native/d3d12/SamplerD3D12.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/BindingTestHelpersD3D12.h"

namespace velt::native::d3d12 {
namespace {

// Creates samplers from WebGPU descriptors and compares the native description each one stores
// with expected values. A table drives the filter, anisotropy and comparison checks, with one
// device set up and one sampler made per row. A separate test covers address modes, LOD clamps,
// bias and border colour, then passes the description to the native device. In a row, the fields
// up to the requested anisotropy are input and the last three are the expected result.
struct SamplerDescCase {
    const char* name;
    WGPUFilterMode minFilter;
    WGPUFilterMode magFilter;
    WGPUMipmapFilterMode mipmapFilter;
    WGPUCompareFunction compare;
    uint16_t maxAnisotropy;
    // Raw D3D12_FILTER bits. CompareLinear, for example, is 0x80 | 0x10 | 0x04 | 0x01 = 0x95, and
    // the two anisotropic values, 0x55 and 0xD5, differ only by the comparison bit 0x80.
    UINT filter;
    // The value after clamping: a requested 20 is stored as 16, while 4 stays 4.
    UINT storedAnisotropy;
    D3D12_COMPARISON_FUNC comparisonFunc;
};

constexpr WGPUFilterMode kNearest = WGPUFilterMode_Nearest;
constexpr WGPUFilterMode kLinear = WGPUFilterMode_Linear;
constexpr WGPUMipmapFilterMode kMipNearest = WGPUMipmapFilterMode_Nearest;
constexpr WGPUMipmapFilterMode kMipLinear = WGPUMipmapFilterMode_Linear;
constexpr WGPUCompareFunction kNoCompare = WGPUCompareFunction_Undefined;

// Rows are filled by position, min filter before mag filter. Both have the same type, so swapping
// them still compiles and only the expected bits 0x10 and 0x04 tell them apart.
const std::vector<SamplerDescCase> kSamplerDescCases = {
    // Without a compare function the comparison is NEVER, which Direct3D
    // accepts for samplers that do not compare.
    {"AllNearest", kNearest, kNearest, kMipNearest, kNoCompare, 1, 0x00, 1,
     D3D12_COMPARISON_FUNC_NEVER},
    {"MinLinear", kLinear, kNearest, kMipNearest, kNoCompare, 1, 0x10, 1,
     D3D12_COMPARISON_FUNC_NEVER},
    {"MagLinear", kNearest, kLinear, kMipNearest, kNoCompare, 1, 0x04, 1,
     D3D12_COMPARISON_FUNC_NEVER},
    {"MipLinear", kNearest, kNearest, kMipLinear, kNoCompare, 1, 0x01, 1,
     D3D12_COMPARISON_FUNC_NEVER},
    // Anisotropy 1 keeps the basic filter even with every filter linear.
    {"AllLinearAnisotropyOne", kLinear, kLinear, kMipLinear, kNoCompare, 1, 0x15, 1,
     D3D12_COMPARISON_FUNC_NEVER},
    {"CompareNearest", kNearest, kNearest, kMipNearest, WGPUCompareFunction_Less, 1, 0x80, 1,
     D3D12_COMPARISON_FUNC_LESS},
    {"CompareLinear", kLinear, kLinear, kMipLinear, WGPUCompareFunction_GreaterEqual, 1, 0x95, 1,
     D3D12_COMPARISON_FUNC_GREATER_EQUAL},
    {"Anisotropic", kLinear, kLinear, kMipLinear, kNoCompare, 4, 0x55, 4,
     D3D12_COMPARISON_FUNC_NEVER},
    {"AnisotropyAboveSixteenIsClamped", kLinear, kLinear, kMipLinear, kNoCompare, 20, 0x55, 16,
     D3D12_COMPARISON_FUNC_NEVER},
    {"ComparisonAnisotropic", kLinear, kLinear, kMipLinear, WGPUCompareFunction_Always, 2, 0xD5, 2,
     D3D12_COMPARISON_FUNC_ALWAYS},
};

class SamplerDescTest : public D3D12BindingFixture,
                        public ::testing::WithParamInterface<SamplerDescCase> {};

TEST_P(SamplerDescTest, FilterAnisotropyAndComparison) {
    SetUpDevice();
    const SamplerDescCase& testCase = GetParam();
    WGPUSampler sampler = MakeSampler([&](WGPUSamplerDescriptor* descriptor) {
        descriptor->minFilter = testCase.minFilter;
        descriptor->magFilter = testCase.magFilter;
        descriptor->mipmapFilter = testCase.mipmapFilter;
        descriptor->compare = testCase.compare;
        descriptor->maxAnisotropy = testCase.maxAnisotropy;
    });
    // A reference into the sampler object, so it is valid only while the sampler lives.
    const D3D12_SAMPLER_DESC& desc = Backend(sampler)->GetSamplerDescriptor();
    EXPECT_EQ(UINT(desc.Filter), testCase.filter);
    EXPECT_EQ(desc.MaxAnisotropy, testCase.storedAnisotropy);
    EXPECT_EQ(desc.ComparisonFunc, testCase.comparisonFunc);
}

// With the empty prefix, a case is named like
// SamplerDescTest.FilterAnisotropyAndComparison/AllNearest.
INSTANTIATE_TEST_SUITE_P(,
                         SamplerDescTest,
                         ::testing::ValuesIn(kSamplerDescCases),
                         [](const ::testing::TestParamInfo<SamplerDescCase>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores, so a new row's name must follow that.
                             return std::string(info.param.name);
                         });

using SamplerAddressAndLodTest = D3D12BindingFixture;

// Each axis gets a different address mode, so mixing up two axes fails the test.
TEST_F(SamplerAddressAndLodTest, AddressModesClampsBiasAndBorder) {
    SetUpDevice();
    WGPUSampler sampler = MakeSampler([](WGPUSamplerDescriptor* descriptor) {
        descriptor->addressModeU = WGPUAddressMode_ClampToEdge;
        descriptor->addressModeV = WGPUAddressMode_Repeat;
        descriptor->addressModeW = WGPUAddressMode_MirrorRepeat;
        // 1.5 and 7.25 are exact in binary floating point, which lets the checks below use plain
        // equality.
        descriptor->lodMinClamp = 1.5f;
        descriptor->lodMaxClamp = 7.25f;
    });
    const D3D12_SAMPLER_DESC& desc = Backend(sampler)->GetSamplerDescriptor();
    EXPECT_EQ(desc.AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
    EXPECT_EQ(desc.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(desc.AddressW, D3D12_TEXTURE_ADDRESS_MODE_MIRROR);
    EXPECT_EQ(desc.MinLOD, 1.5f);
    EXPECT_EQ(desc.MaxLOD, 7.25f);
    EXPECT_EQ(desc.MipLODBias, 0.0f);
    for (FLOAT component : desc.BorderColor) {
        EXPECT_EQ(component, 0.0f);
    }
    // The description is one the runtime takes.
    GuardedCpuDescriptorAllocator* allocator = GetDevice()->GetSamplerCpuAllocator(1);
    allocator->Use([&](CpuDescriptorAllocator* cpu) {
        ResultOrError<CpuDescriptorRange> range = cpu->AllocateDescriptors();
        // A failed ASSERT returns from this lambda only, not from the test body, and requires the
        // lambda to return void.
        ASSERT_FALSE(range.IsError());
        CpuDescriptorRange block = range.AcquireSuccess();
        // CreateSampler returns no result, so there is no value to check here.
        GetDevice()->GetD3D12Device()->CreateSampler(&desc, block.GetBaseHandle());
        // Released only after the write, because the base handle points into this block.
        cpu->ReleaseDescriptors(&block);
    });
}

}  // namespace
}  // namespace velt::native::d3d12
