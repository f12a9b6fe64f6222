// Direct3D 12 bind group layouts: descriptor ranges, table positions,
// registers, flags and shader visibilities.
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/BindingTestHelpersD3D12.h"

namespace velt::native::d3d12 {
namespace {

// Builds bind group layouts through the C API entry structs and checks what the Direct3D 12
// backend derived from them. A table of cases pairs entries with the expected view ranges, sampler
// ranges and table positions, and one parameterized test walks it, comparing ranges through a
// shared helper and then deriving the descriptor counts from the same expectations. Separate tests
// cover what the table leaves out: range flags with robustness disabled, static samplers, and the
// mapping from shader stages to visibility. Each device test sets up its device first, because
// layouts are made on it.
constexpr D3D12_DESCRIPTOR_RANGE_TYPE kCbv = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
constexpr D3D12_DESCRIPTOR_RANGE_TYPE kSrv = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
constexpr D3D12_DESCRIPTOR_RANGE_TYPE kUav = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
constexpr D3D12_DESCRIPTOR_RANGE_TYPE kSamplerRange = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
// Volatile data; buffers under robustness also keep their bounds checks.
constexpr UINT kVolatile = 0x2;
// The 0x2 of kVolatile plus 0x10000, the value of
// D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_STATIC_KEEPING_BUFFER_BOUNDS_CHECKS. Only buffer ranges
// are expected to carry it; texture ranges stay at kVolatile.
constexpr UINT kRobustBuffer = 0x10002;

// One expected descriptor range. The register space and table offset are missing here because
// ExpectRanges requires the same two values of every range. The order within a vector matters:
// ranges are compared index by index.
struct ExpectedRange {
    D3D12_DESCRIPTOR_RANGE_TYPE type;
    UINT count;
    UINT baseRegister;
    UINT flags;
};

// One row of the parameterized test. The expected descriptor counts are not stored, since the test
// sums them from the ranges, so a wrong count in a range fails both the range check and the total.
struct LayoutRangesCase {
    const char* name;
    // Binding numbers may have gaps and need not match the order of the table positions.
    std::vector<WGPUBindGroupLayoutEntry> entries;
    std::vector<ExpectedRange> viewRanges;
    std::vector<ExpectedRange> samplerRanges;
    // By binding number: the position in its table.
    std::vector<std::pair<uint32_t, uint32_t>> tableOffsets;
};

using LayoutEntries = D3D12BindingFixture;

// These helpers run while the namespace-scope case table is being initialized, with no fixture
// object around, so the entry builders they call have to be static members.
WGPUBindGroupLayoutEntry UniformEntry(uint32_t binding, bool dynamic = false) {
    return LayoutEntries::BufferEntry(binding, WGPUBufferBindingType_Uniform, dynamic);
}
WGPUBindGroupLayoutEntry StorageEntry(uint32_t binding, bool dynamic = false) {
    return LayoutEntries::BufferEntry(binding, WGPUBufferBindingType_Storage, dynamic);
}
WGPUBindGroupLayoutEntry ReadOnlyStorageEntry(uint32_t binding, bool dynamic = false) {
    return LayoutEntries::BufferEntry(binding, WGPUBufferBindingType_ReadOnlyStorage, dynamic);
}

// Table positions count descriptors, not registers: in GapBreaksTheRange binding 4 sits at
// position 3, because nothing occupies a place for the absent binding 3. Views and samplers count
// separately: in EveryKind the sampler at binding 3 is position 0 of its own table, and the
// texture at binding 5 takes view position 3, right after the three buffers. Bindings 5 to 8 there
// have consecutive registers but alternate between SRV and UAV, so no range grows.
const std::vector<LayoutRangesCase> kLayoutRangesCases = {
    // The second binding is appended because the list held one range; the
    // third grows the second range.
    {"ThreeUniforms",
     {UniformEntry(0), UniformEntry(1), UniformEntry(2)},
     {{kCbv, 1, 0, kRobustBuffer}, {kCbv, 2, 1, kRobustBuffer}},
     {},
     {{0, 0}, {1, 1}, {2, 2}}},
    {"GapBreaksTheRange",
     {UniformEntry(0), UniformEntry(1), UniformEntry(2), UniformEntry(4)},
     {{kCbv, 1, 0, kRobustBuffer}, {kCbv, 2, 1, kRobustBuffer}, {kCbv, 1, 4, kRobustBuffer}},
     {},
     {{0, 0}, {1, 1}, {2, 2}, {4, 3}}},
    {"EveryKind",
     {UniformEntry(0), StorageEntry(1), ReadOnlyStorageEntry(2), LayoutEntries::SamplerEntry(3),
      LayoutEntries::TextureEntry(5),
      LayoutEntries::StorageTextureEntry(6, WGPUStorageTextureAccess_WriteOnly),
      LayoutEntries::StorageTextureEntry(7, WGPUStorageTextureAccess_ReadOnly),
      LayoutEntries::StorageTextureEntry(8, WGPUStorageTextureAccess_ReadWrite)},
     {{kCbv, 1, 0, kRobustBuffer},
      {kUav, 1, 1, kRobustBuffer},
      {kSrv, 1, 2, kRobustBuffer},
      {kSrv, 1, 5, kVolatile},
      {kUav, 1, 6, kVolatile},
      // Read-only storage textures are read through shader-resource views.
      {kSrv, 1, 7, kVolatile},
      {kUav, 1, 8, kVolatile}},
     {{kSamplerRange, 1, 3, 0}},
     {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 3}, {6, 4}, {7, 5}, {8, 6}}},
    // Dynamic buffers are root descriptors: no range, no table position.
    {"DynamicBuffersTakeNoDescriptor",
     {UniformEntry(0, true), StorageEntry(1, true), ReadOnlyStorageEntry(2, true), UniformEntry(3)},
     {{kCbv, 1, 3, kRobustBuffer}},
     {},
     {{3, 0}}},
    {"OnlyDynamicBuffers", {UniformEntry(0, true), StorageEntry(1, true)}, {}, {}, {}},
    // Storage textures sort by access before binding number: the write-only
    // one takes the first table position although its binding is higher.
    {"StorageTexturesAfterDynamicBuffers",
     {StorageEntry(0, true), ReadOnlyStorageEntry(1, true),
      LayoutEntries::StorageTextureEntry(5, WGPUStorageTextureAccess_ReadOnly),
      LayoutEntries::StorageTextureEntry(7, WGPUStorageTextureAccess_WriteOnly)},
     {{kUav, 1, 7, kVolatile}, {kSrv, 1, 5, kVolatile}},
     {},
     {{7, 0}, {5, 1}}},
};

// Combines the device fixture with the case parameter, so that each row runs as a test of its own
// with a fresh fixture.
class BindGroupLayoutRangesTest : public D3D12BindingFixture,
                                  public ::testing::WithParamInterface<LayoutRangesCase> {};

void ExpectRanges(const std::vector<D3D12_DESCRIPTOR_RANGE1>& ranges,
                  const std::vector<ExpectedRange>& expected) {
    // Stops before the loop can index past the end of the shorter vector. An ASSERT in a helper
    // returns from the helper only, so the calling test still goes on to its remaining checks.
    ASSERT_EQ(ranges.size(), expected.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].RangeType, expected[i].type) << i;
        EXPECT_EQ(ranges[i].NumDescriptors, expected[i].count) << i;
        EXPECT_EQ(ranges[i].BaseShaderRegister, expected[i].baseRegister) << i;
        EXPECT_EQ(UINT(ranges[i].Flags), expected[i].flags) << i;
        // The computation writes kUnplacedRegisterSpace while this compares with
        // kPlaceholderRegisterSpace; the two constants have to keep the same value.
        EXPECT_EQ(ranges[i].RegisterSpace, kPlaceholderRegisterSpace) << i;
        EXPECT_EQ(ranges[i].OffsetInDescriptorsFromTableStart, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND)
            << i;
    }
}

// Checks both range lists first, then the totals, then the position and register of the individual
// bindings.
TEST_P(BindGroupLayoutRangesTest, RangesAndTablePositions) {
    SetUpDevice();
    const LayoutRangesCase& testCase = GetParam();
    BindGroupLayout* layout = Internal(MakeLayout(testCase.entries));
    ExpectRanges(layout->GetViewDescriptorRanges(), testCase.viewRanges);
    ExpectRanges(layout->GetSamplerDescriptorRanges(), testCase.samplerRanges);

    // A range can hold several descriptors, so the total is a sum of counts and not the number of
    // ranges: GapBreaksTheRange has three ranges but 1 + 2 + 1 = 4 views.
    uint32_t views = 0;
    for (const ExpectedRange& range : testCase.viewRanges) {
        views += range.count;
    }
    uint32_t samplers = 0;
    for (const ExpectedRange& range : testCase.samplerRanges) {
        samplers += range.count;
    }
    EXPECT_EQ(layout->GetViewDescriptorCount(), views);
    EXPECT_EQ(layout->GetSamplerDescriptorCount(), samplers);
    // The handle increment must be zero exactly when there are no views, as in OnlyDynamicBuffers.
    EXPECT_EQ(layout->GetViewDescriptorSizeIncrement() != 0, views > 0);
    // Rows are keyed by binding number but the getters by binding index, hence the lookup. Dynamic
    // buffers are left out of the rows because their stored position has no meaning.
    for (const auto& [binding, offset] : testCase.tableOffsets) {
        const BindingIndex index = layout->GetBindingIndex(binding);
        EXPECT_EQ(layout->GetBindingTableOffsets()[index], offset) << binding;
        EXPECT_EQ(layout->GetBindingRegister(index), binding);
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         BindGroupLayoutRangesTest,
                         ::testing::ValuesIn(kLayoutRangesCases),
                         [](const ::testing::TestParamInfo<LayoutRangesCase>& info) {
                             // The row's name becomes the test name suffix, so it must be unique
                             // and use only characters that googletest accepts there: letters,
                             // digits and underscores.
                             return std::string(info.param.name);
                         });

using BindGroupLayoutFlagsTest = D3D12BindingFixture;

// With robustness off, the buffer ranges drop the 0x10000 bit and carry the same flags as the
// texture range. The sampler range has no flags in either mode.
TEST_F(BindGroupLayoutFlagsTest, BuffersWithoutRobustnessAreOnlyVolatile) {
    SetUpDeviceWithToggles({"disable_robustness"}, {});
    BindGroupLayout* layout =
        Internal(MakeLayout({UniformEntry(0), StorageEntry(1), LayoutEntries::TextureEntry(2),
                             LayoutEntries::SamplerEntry(3)}));
    ExpectRanges(layout->GetViewDescriptorRanges(),
                 {{kCbv, 1, 0, kVolatile}, {kUav, 1, 1, kVolatile}, {kSrv, 1, 2, kVolatile}});
    ExpectRanges(layout->GetSamplerDescriptorRanges(), {{kSamplerRange, 1, 3, 0}});
}

// A static sampler lives in the root signature: it takes no descriptor and
// no table position, and a layout whose only samplers are static has no
// sampler table.
TEST_F(BindGroupLayoutFlagsTest, StaticSamplersAreRootSignatureSamplers) {
    // Static samplers are an experimental feature.
    const char* enabled[] = {"allow_unsafe_apis"};
    // The toggle is chained to the instance, which is created before the adapter and device are
    // requested; the structs and the array they point to must outlive that call.
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = enabled;
    CreateInstance(&toggles.chain);
    RequestAdapter();
    // Ends the test with the adapter's message instead of requesting a device from a null adapter.
    ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
    const WGPUFeatureName feature = WGPUFeatureName_StaticSamplers;
    WGPUDeviceDescriptor descriptor = {};
    descriptor.requiredFeatureCount = 1;
    descriptor.requiredFeatures = &feature;
    RequestDevice(&descriptor);
    ASSERT_NE(mDevice, nullptr) << mDeviceMessage;

    // The values set here reappear in the static sampler description checked below: linear
    // magnification and the comparison in the filter, Less as the comparison function, and 4.0 as
    // the maximum LOD.
    WGPUSampler sampler = MakeSampler([](WGPUSamplerDescriptor* samplerDescriptor) {
        samplerDescriptor->magFilter = WGPUFilterMode_Linear;
        samplerDescriptor->compare = WGPUCompareFunction_Less;
        samplerDescriptor->lodMaxClamp = 4.0f;
    });
    WGPUStaticSamplerBindingLayout staticSampler = {};
    staticSampler.chain.sType = WGPUSType_StaticSamplerBindingLayout;
    staticSampler.sampler = sampler;
    staticSampler.sampledTextureBinding = 0xFFFFFFFF;
    // Only the chained struct makes this entry a static sampler. Binding 2 and vertex visibility
    // are chosen so that the register and the shader visibility can be told apart from defaults.
    WGPUBindGroupLayoutEntry staticEntry = {};
    staticEntry.nextInChain = &staticSampler.chain;
    staticEntry.binding = 2;
    staticEntry.visibility = WGPUShaderStage_Vertex;

    // The uniform accounts for the one view descriptor and the ordinary sampler for the one
    // sampler descriptor. Register 2 follows the sampler's register 1, yet the sampler range must
    // keep a count of 1.
    BindGroupLayout* layout =
        Internal(MakeLayout({UniformEntry(0), LayoutEntries::SamplerEntry(1), staticEntry}));
    EXPECT_EQ(layout->GetViewDescriptorCount(), 1u);
    EXPECT_EQ(layout->GetSamplerDescriptorCount(), 1u);
    ExpectRanges(layout->GetSamplerDescriptorRanges(), {{kSamplerRange, 1, 1, 0}});
    ASSERT_EQ(layout->GetStaticSamplers().size(), 1u);
    const D3D12_STATIC_SAMPLER_DESC& desc = layout->GetStaticSamplers()[0];
    // Direct3D packs the filter into bits: 0x80 marks a comparison filter and 0x04 linear
    // magnification, while minification and mip filtering stay at point, giving 0x84.
    EXPECT_EQ(UINT(desc.Filter), 0x84u);
    EXPECT_EQ(desc.ComparisonFunc, D3D12_COMPARISON_FUNC_LESS);
    EXPECT_EQ(desc.MaxAnisotropy, 1u);
    EXPECT_EQ(desc.AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
    EXPECT_EQ(desc.BorderColor, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
    EXPECT_EQ(desc.MinLOD, 0.0f);
    EXPECT_EQ(desc.MaxLOD, 4.0f);
    EXPECT_EQ(desc.ShaderRegister, 2u);
    EXPECT_EQ(desc.RegisterSpace, kPlaceholderRegisterSpace);
    EXPECT_EQ(desc.ShaderVisibility, D3D12_SHADER_VISIBILITY_VERTEX);

    BindGroupLayout* onlyStatic = Internal(MakeLayout({staticEntry}));
    EXPECT_EQ(onlyStatic->GetSamplerDescriptorCount(), 0u);
    EXPECT_TRUE(onlyStatic->GetSamplerDescriptorRanges().empty());
    EXPECT_EQ(onlyStatic->GetStaticSamplers().size(), 1u);
}

// Direct3D's visibility enumeration names a single graphics stage or all stages, with no value for
// compute or for a pair such as vertex and fragment, so those have to widen to ALL.
TEST(ShaderVisibilityTest, OneGraphicsStageOrAll) {
    EXPECT_EQ(ToD3D12ShaderVisibility(wgpu::ShaderStage::Vertex), D3D12_SHADER_VISIBILITY_VERTEX);
    EXPECT_EQ(ToD3D12ShaderVisibility(wgpu::ShaderStage::Fragment), D3D12_SHADER_VISIBILITY_PIXEL);
    EXPECT_EQ(ToD3D12ShaderVisibility(wgpu::ShaderStage::Compute), D3D12_SHADER_VISIBILITY_ALL);
    EXPECT_EQ(ToD3D12ShaderVisibility(wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment),
              D3D12_SHADER_VISIBILITY_ALL);
    EXPECT_EQ(ToD3D12ShaderVisibility(wgpu::ShaderStage::None), D3D12_SHADER_VISIBILITY_ALL);
}

}  // namespace
}  // namespace velt::native::d3d12
