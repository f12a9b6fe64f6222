// The Direct3D 12 physical device: the adapter the runtime gives under Wine
// through the C interface (named as DXGI reports it), and the toggle, limit and shader-model rules
// over synthetic devices, vendors and drivers.
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/testing/DxgiAdapterFacts.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// gtest calls SetUp before each test, so each test gets an instance and adapter of its own. The
// tests reach the adapter two ways, through the C procs as an application would and through
// GetPhysicalDevice() for the native object. They ask the D3D12 runtime the same questions
// themselves, so most expectations follow the machine instead of being fixed.
class PhysicalDeviceD3D12Test : public D3D12Fixture {
  protected:
    void SetUp() override {
        // The experimental features are listed only with unsafe APIs
        // allowed.
        const char* enabled[] = {"allow_unsafe_apis"};
        WGPUVeltTogglesDescriptor toggles = {};
        // The chain is untyped, so sType is what tells the implementation that this link is a
        // toggles descriptor.
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = enabled;
        CreateInstance(&toggles.chain);
        RequestAdapter();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use mAdapter
        // without a null check. The message carries what the adapter request reported.
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
    }

    // Goes through the C proc table and not the native object, so it sees the features exactly as
    // an application would, with the instance toggles of SetUp applied.
    bool HasFeature(WGPUFeatureName feature) {
        return Procs().adapterHasFeature(mAdapter, feature) != 0;
    }
};

// Reads everything the adapter reports about itself in one query, then compares each part with
// what DXGI and the D3D12 runtime answer directly.
TEST_F(PhysicalDeviceD3D12Test, AdapterAsDxgiAndTheRuntimeReportIt) {
    WGPUAdapterPropertiesD3D d3d = {};
    d3d.chain.sType = WGPUSType_AdapterPropertiesD3D;
    WGPUAdapterPropertiesMemoryHeaps heaps = {};
    heaps.chain.sType = WGPUSType_AdapterPropertiesMemoryHeaps;
    // The links are joined back to front: info points at heaps and heaps at d3d. One
    // adapterGetInfo call then fills all three structs, and leaving out this line would leave
    // d3d.shaderModel at 0.
    heaps.chain.next = &d3d.chain;
    WGPUAdapterInfo info = {};
    info.nextInChain = &heaps.chain;
    ASSERT_EQ(Procs().adapterGetInfo(mAdapter, &info), WGPUStatus_Success);
    EXPECT_EQ(info.backendType, WGPUBackendType_D3D12);
    // The facts come from the same DXGI adapter the physical device holds, so on a machine with
    // several adapters the comparison cannot pick another one.
    const d3d::DxgiAdapterFacts facts =
        d3d::ReadDxgiAdapterFacts(GetPhysicalDevice()->GetDXGIAdapter());
    d3d::ExpectDxgiName(ToString(info.device), facts);
    EXPECT_EQ(info.vendorID, facts.vendorId);
    // A second query, made while the first result is still alive, must give the same name. It has
    // no chain, so adapterInfoFreeMembers is the one release it needs, and that must come after
    // the string comparison.
    WGPUAdapterInfo again = {};
    ASSERT_EQ(Procs().adapterGetInfo(mAdapter, &again), WGPUStatus_Success);
    EXPECT_EQ(ToString(again.device), ToString(info.device));
    Procs().adapterInfoFreeMembers(again);
    // The runtime's architecture answer decides the type and the heaps: a
    // UMA adapter without DXGI's software flag is integrated, with one heap
    // that is device-local and host-visible (coherent when the UMA is cache
    // coherent, uncached otherwise); a non-UMA one is discrete, with a
    // device-local heap and a host-visible one.
    ComPtr<ID3D12Device> architectureDevice = GetPhysicalDevice()->GetDevice();
    D3D12_FEATURE_DATA_ARCHITECTURE architecture = {};
    ASSERT_TRUE(SUCCEEDED(architectureDevice->CheckFeatureSupport(
        D3D12_FEATURE_ARCHITECTURE, &architecture, sizeof(architecture))));
    // The order of the conditions matters: the software flag is tested first, so a software
    // adapter that also reports UMA is expected as CPU and not as an integrated GPU.
    EXPECT_EQ(info.adapterType, facts.software       ? WGPUAdapterType_CPU
                                : architecture.UMA   ? WGPUAdapterType_IntegratedGPU
                                                     : WGPUAdapterType_DiscreteGPU);
    // The highest shader model the runtime answers when asked for 6.6 (it
    // answers the highest it supports up to the one asked for: vkd3d 1.6
    // answered 5.1, vkd3d 1.14 answers 6.6), as 10 x major + minor.
    ComPtr<ID3D12Device> runtime = GetPhysicalDevice()->GetDevice();
    // HighestShaderModel is both input and output. It goes in as the highest model the caller
    // knows and comes back as the runtime's answer, so it has to be set before the call.
    D3D12_FEATURE_DATA_SHADER_MODEL model = {D3D_SHADER_MODEL_6_6};
    ASSERT_TRUE(SUCCEEDED(
        runtime->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof(model))));
    const uint32_t answered = static_cast<uint32_t>(model.HighestShaderModel);
    // D3D keeps the major version in the high nibble and the minor in the low one. An answer of
    // 0x66 gives 6 * 10 + 6 = 66, and 0x51 gives 5 * 10 + 1 = 51.
    EXPECT_EQ(d3d.shaderModel, (answered >> 4) * 10 + (answered & 0xF));
    if (architecture.UMA) {
        // A fatal check, because heapInfo[0] is read right after it and an empty list would make
        // that read invalid.
        ASSERT_EQ(heaps.heapCount, 1u);
        // The whole flag set is compared for equality, so a surplus flag fails as much as a
        // missing one. HostCached is expected in both cases; cache coherence only swaps
        // HostCoherent for HostUncached.
        EXPECT_EQ(heaps.heapInfo[0].properties,
                  architecture.CacheCoherentUMA
                      ? WGPUHeapProperty(WGPUHeapProperty_DeviceLocal |
                                         WGPUHeapProperty_HostVisible |
                                         WGPUHeapProperty_HostCoherent |
                                         WGPUHeapProperty_HostCached)
                      : WGPUHeapProperty(WGPUHeapProperty_DeviceLocal |
                                         WGPUHeapProperty_HostVisible |
                                         WGPUHeapProperty_HostUncached |
                                         WGPUHeapProperty_HostCached));
    } else {
        ASSERT_EQ(heaps.heapCount, 2u);
        // The order of the heaps is part of the expectation: index 0 is the heap that is
        // device-local and nothing else.
        EXPECT_EQ(heaps.heapInfo[0].properties, WGPUHeapProperty_DeviceLocal);
    }
    EXPECT_GT(heaps.heapInfo[0].size, 0u);
    // The heap list and the info strings are separate allocations with a free function each. Both
    // calls come after the last read of heaps and info, since the pointers in them are dead
    // afterwards.
    Procs().adapterPropertiesMemoryHeapsFreeMembers(heaps);
    Procs().adapterInfoFreeMembers(info);

    // These features are expected whatever the runtime answers, unlike the two at the end of the
    // test. The experimental one also depends on the allow_unsafe_apis toggle from SetUp.
    EXPECT_TRUE(HasFeature(WGPUFeatureName_TimestampQuery));
    EXPECT_TRUE(HasFeature(WGPUFeatureName_QuorvexExperimentalTimestampQueryInsidePasses));
    EXPECT_TRUE(HasFeature(WGPUFeatureName_BufferMapExtendedUsages));
    EXPECT_TRUE(HasFeature(WGPUFeatureName_TextureCompressionBC));
    EXPECT_TRUE(HasFeature(WGPUFeatureName_SharedFenceDXGISharedHandle));
    // Both need DXC, which is not here.
    EXPECT_FALSE(HasFeature(WGPUFeatureName_ShaderF16));
    EXPECT_FALSE(HasFeature(WGPUFeatureName_Subgroups));
    // Storage BGRA8 needs typed UAVs of B8G8R8A8_UNORM, host-mapped pointers
    // heaps opened from addresses: as the runtime answers.
    D3D12_FEATURE_DATA_FORMAT_SUPPORT bgra8 = {};
    // Format is the input of this query; the runtime fills in the support bits for that format.
    bgra8.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    // A failed query counts as no support. The && keeps the bits from being looked at unless the
    // call succeeded, and the existing-heaps check below is built the same way.
    const bool typedUav =
        SUCCEEDED(runtime->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &bgra8,
                                               sizeof(bgra8))) &&
        (bgra8.Support1 & D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW) != 0;
    EXPECT_EQ(HasFeature(WGPUFeatureName_BGRA8UnormStorage), typedUav);
    D3D12_FEATURE_DATA_EXISTING_HEAPS existingHeaps = {};
    const bool existing =
        SUCCEEDED(runtime->CheckFeatureSupport(D3D12_FEATURE_EXISTING_HEAPS, &existingHeaps,
                                               sizeof(existingHeaps))) &&
        existingHeaps.Supported;
    EXPECT_EQ(HasFeature(WGPUFeatureName_HostMappedPointer), existing);
}

// The backend's own record, before the frontend applies its caps: vkd3d
// gives feature level 11_0 at resource binding tier 3.
TEST_F(PhysicalDeviceD3D12Test, LimitsOfBindingTierThree) {
    ComPtr<ID3D12Device> device = GetPhysicalDevice()->GetDevice();
    D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
    ASSERT_TRUE(SUCCEEDED(
        device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options))));
    // This and the feature level check below pin the inputs of the limit computation. If a runtime
    // answers differently, these lines fail first and explain why the numbers further down no
    // longer match.
    EXPECT_EQ(options.ResourceBindingTier, D3D12_RESOURCE_BINDING_TIER_3);
    // The runtime answers with the highest level out of this list, not the highest it knows.
    // Asking for 11_1 as well is what gives the 11_0 answer its meaning: the runtime was offered
    // more and declined.
    D3D_FEATURE_LEVEL requested[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D12_FEATURE_DATA_FEATURE_LEVELS levels = {2, requested, {}};
    ASSERT_TRUE(SUCCEEDED(
        device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levels, sizeof(levels))));
    EXPECT_EQ(levels.MaxSupportedFeatureLevel, D3D_FEATURE_LEVEL_11_0);

    // No preparation is needed, because ComputeD3D12Limits starts from the defaults of the level
    // passed in, here Core. The real vendor id goes in too; the limit table further down expects
    // the same binding counts for different vendors at tier 3.
    CombinedLimits limits;
    ASSERT_FALSE(
        ComputeD3D12Limits(uint32_t(options.ResourceBindingTier), levels.MaxSupportedFeatureLevel,
                           GetPhysicalDevice()->GetVendorId(), wgpu::FeatureLevel::Core, &limits)
            .IsError());
    // These are the raw tier 3 counts, the same as in the Tier3 row of the limits table below.
    // They can be larger than what the adapter reports, since the frontend's caps are not applied
    // to this record.
    EXPECT_EQ(limits.standard.maxUniformBuffersPerShaderStage, 1100000u);
    EXPECT_EQ(limits.standard.maxStorageTexturesPerShaderStage, 275000u);
    EXPECT_EQ(limits.standard.maxStorageBuffersPerShaderStage, 275000u);
    EXPECT_EQ(limits.standard.maxBindGroups, 7u);
    EXPECT_EQ(limits.standard.maxDynamicUniformBuffersPerPipelineLayout, 11u);
    EXPECT_EQ(limits.standard.maxDynamicStorageBuffersPerPipelineLayout, 8u);
    // What the adapter reports is the frontend's capped copy of it.
    EXPECT_EQ(GetPhysicalDevice()->GetLimits().standard.maxTextureDimension2D, 16384u);
}

// The runtime is asked first and the device is made afterwards, so each expectation can be written
// in terms of the runtime's answers. The test therefore holds for old and new vkd3d alike.
TEST_F(PhysicalDeviceD3D12Test, DeviceTogglesOnVkd3d) {
    // An application asking for not-zeroed heaps gets them only where the
    // runtime knows OPTIONS7 (the flag came with it; vkd3d 1.6 answered
    // E_NOTIMPL, vkd3d 1.14 answers). A default never overrides what the
    // application chose.
    ComPtr<ID3D12Device> runtime = GetPhysicalDevice()->GetDevice();
    D3D12_FEATURE_DATA_D3D12_OPTIONS7 options7 = {};
    // Success of the call is kept apart from the content of the struct. A runtime that does not
    // know the query fails it, which is a different case from one that knows it and answers false.
    const bool knowsOptions7 = SUCCEEDED(
        runtime->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS7, &options7, sizeof(options7)));
    D3D12_FEATURE_DATA_D3D12_OPTIONS13 options13 = {};
    const bool knowsOptions13 = SUCCEEDED(runtime->CheckFeatureSupport(
        D3D12_FEATURE_D3D12_OPTIONS13, &options13, sizeof(options13)));
    D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
    ASSERT_TRUE(SUCCEEDED(
        runtime->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options))));
    D3D12_FEATURE_DATA_D3D12_OPTIONS3 options3 = {};
    // A runtime that fails the OPTIONS3 query counts as one without casting, so the
    // typeless-formats toggle is then expected to be on.
    const bool casting =
        SUCCEEDED(runtime->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS3, &options3,
                                               sizeof(options3))) &&
        options3.CastingFullyTypedFormatSupported;
    const char* enabled[] = {"d3d12_create_not_zeroed_heap"};
    // One toggle is asked for and one is refused, to cover both directions: the first may be
    // forced off by the runtime's lack of support, while the second must stay off because a
    // default cannot replace the application's choice.
    const char* disabled[] = {"use_d3d12_residency_management"};
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = enabled;
    toggles.disabledToggleCount = 1;
    toggles.disabledToggles = disabled;
    WGPUDeviceDescriptor descriptor = {};
    descriptor.nextInChain = &toggles.chain;
    RequestDevice(&descriptor);
    ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    Device* device = GetDevice();
    EXPECT_FALSE(device->IsToggleEnabled(Toggle::UseDxc));
    // The application enabled this toggle, so a false value here can only come from a force. That
    // happens when OPTIONS7 is unknown, because the heap flag would then not be understood either.
    EXPECT_EQ(device->IsToggleEnabled(Toggle::D3d12CreateNotZeroedHeap), knowsOptions7);
    EXPECT_FALSE(device->IsToggleEnabled(Toggle::UseD3d12ResidencyManagement));
    // Both parts are needed: options13 starts zeroed, and its content counts only when the query
    // itself succeeded.
    EXPECT_EQ(device->IsToggleEnabled(Toggle::D3d12RelaxBufferTextureCopyPitchAndOffsetAlignment),
              knowsOptions13 && options13.UnrestrictedBufferTextureCopyPitchSupported);
    // The reverse sense of the line above. The temporary buffer is the fallback, so it is on
    // unless the runtime says it can copy between dimensions directly, and an unknown OPTIONS13
    // leaves it on.
    EXPECT_EQ(device->IsToggleEnabled(
                  Toggle::D3d12UseTempBufferInTextureToTextureCopyBetweenDifferentDimensions),
              !(knowsOptions13 && options13.TextureCopyBetweenDimensionsSupported));
    // Without DXC the packed dot products and 4x8 packing are polyfilled.
    EXPECT_TRUE(device->IsToggleEnabled(Toggle::PolyfillPacked4x8DotProduct));
    EXPECT_TRUE(device->IsToggleEnabled(Toggle::D3d12PolyfillPackUnpack4x8));
    EXPECT_EQ(device->IsToggleEnabled(Toggle::UseD3d12ResourceHeapTier2),
              options.ResourceHeapTier >= D3D12_RESOURCE_HEAP_TIER_2);
    // The toggle and the device's tier number come from the same runtime answer, so they have to
    // agree: tier 1 gives 1 with the toggle off, tier 2 gives 2 with it on.
    EXPECT_EQ(device->GetResourceHeapTier(), static_cast<uint32_t>(options.ResourceHeapTier));
    EXPECT_EQ(device->IsToggleEnabled(Toggle::D3d12AlwaysUseTypelessFormatsForCastableTexture),
              !casting);
    EXPECT_FALSE(device->IsToggleEnabled(Toggle::UseD3d12RenderPass));
    EXPECT_EQ(device->GetDepthStencilCopyOffsetAlignment(), 512u);
    EXPECT_TRUE(device->GetDxcShaderProfiles()[0].empty());
}

// Features that need DXC, or shader model 6.2, say which.
TEST(D3D12FeatureTogglesTest, DXCAndShaderModel) {
    // The use_dxc value is set by hand in both states, so the test does not depend on whether DXC
    // can be loaded on the machine.
    ToggleStates noDXC(ToggleStage::Device);
    noDXC.SetDefault(Toggle::UseDxc, false);
    ToggleStates withDXC(ToggleStage::Device);
    withDXC.SetDefault(Toggle::UseDxc, true);

    // Shader model 66 is more than high enough, which leaves the missing DXC as the only reason to
    // refuse.
    FeatureValidationResult result =
        ValidateD3D12FeatureWithToggles(wgpu::FeatureName::Subgroups, 66, noDXC);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errorMessage, "Feature FeatureName::Subgroups requires DXC for D3D12.");
    // This request breaks both rules, with model 61 and no DXC. The message names DXC, which fixes
    // the order: the DXC check comes before the shader model check.
    result = ValidateD3D12FeatureWithToggles(wgpu::FeatureName::SubgroupsF16, 61, noDXC);
    EXPECT_EQ(result.errorMessage, "Feature FeatureName::SubgroupsF16 requires DXC for D3D12.");
    result = ValidateD3D12FeatureWithToggles(wgpu::FeatureName::ShaderF16, 61, withDXC);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errorMessage,
              "Feature FeatureName::ShaderF16 requires shader model 6.2 or higher for D3D12.");
    // 62 is the first model accepted and 61 above is the last one refused, so the bound is
    // inclusive.
    EXPECT_TRUE(ValidateD3D12FeatureWithToggles(wgpu::FeatureName::ShaderF16, 62, withDXC).success);
    // Subgroups needs DXC but has no shader model rule of its own, so 60 passes here where
    // ShaderF16 would fail.
    EXPECT_TRUE(ValidateD3D12FeatureWithToggles(wgpu::FeatureName::Subgroups, 60, withDXC).success);
    // A feature outside the DXC group passes with the lowest model and without DXC.
    EXPECT_TRUE(
        ValidateD3D12FeatureWithToggles(wgpu::FeatureName::TimestampQuery, 51, noDXC).success);
}

// Intel device ids of each architecture.
constexpr uint32_t kIntel = 0x8086;
// The two Gen9 ids are separate because a rule tells them apart: the sub-allocation rows expect
// the workaround on Kaby Lake but not on Skylake, with the same driver.
constexpr uint32_t kGen9Skylake = 0x1912;
constexpr uint32_t kGen9KabyLake = 0x5912;
constexpr uint32_t kGen11 = 0x8A52;
constexpr uint32_t kGen12LP = 0x9A49;
constexpr uint32_t kGen12HP = 0x5690;
constexpr uint32_t kXeLPG = 0x7D55;

// What the application chose for the toggle before the rules run. A row whose expected value
// contradicts its preset proves that the rule is a force; one that keeps the preset shows that the
// rule is only a default.
enum class Preset { None, AppEnabled, AppDisabled };

// One row checks one toggle on one synthetic machine. The name becomes the test's suffix, so it
// must be unique in the table and hold only letters, digits and underscores.
struct ToggleRuleCase {
    const char* name;
    uint32_t vendorId;
    uint32_t deviceId;
    // Many rows come in pairs on either side of a threshold, such as 2113 with the workaround and
    // 2114 without. The Gen9 shader model rows show a range: 9000 is blocked while 8935 and 9684
    // are not, so both ends lie outside it.
    GpuDriverVersion driver;
    Toggle toggle;
    bool expected;
    // This and the member after it have defaults, so a short row can stop at expected. A row that
    // needs adjust has to spell out the preset as well, even when it is None.
    Preset preset = Preset::None;
    // Applied to a device whose info is otherwise that of a capable
    // discrete GPU (tier 2 heaps, root signature 1.1, every OPTIONS query
    // answered, shader model 6.6, DXC 1.6) on Windows build 26100.
    void (*adjust)(D3D12DeviceInfo*, D3D12DXCSupport*, uint64_t*) = nullptr;
};

// Everything the rules look at is present here, so a row that removes one capability shows the
// effect of that capability alone. A rule that reads a new field of D3D12DeviceInfo needs a
// capable value here, or the rows run with the struct's default.
D3D12DeviceInfo CapableInfo() {
    D3D12DeviceInfo info;
    info.resourceHeapTier = 2;
    info.supportsCastingFullyTypedFormat = true;
    info.programmableSamplePositionsTier = 1;
    // This turns root signature 1.1 on by default. The old-driver row keeps it set and still
    // expects the toggle off, against the application's wish, so the driver version overrides the
    // reported support.
    info.supportsRootSignatureVersion1_1 = true;
    info.supportsMSAA64KBAlignedTexture = true;
    info.supportsHeapFlagCreateNotZeroed = true;
    info.supportsTextureCopyBetweenDimensions = true;
    info.supportsUnrestrictedBufferTextureCopyPitch = true;
    // Written in decimal, 10 * major + minor, unlike D3D's own 0x66. The packed 4x8 rules need
    // this and DXC together: model 63, or a DXC short of 1.6, is enough to bring a polyfill back.
    info.shaderModel = 66;
    return info;
}

// Runs one row through both stages in the order a real device goes through them: capable defaults,
// the row's adjustment, the application's choice, the adapter rules, inheritance and then the
// device rules.
ToggleStates RunRules(const ToggleRuleCase& c) {
    D3D12DeviceInfo info = CapableInfo();
    D3D12DXCSupport dxc = {true, true, true};
    uint64_t buildNumber = 26100;
    if (c.adjust != nullptr) {
        // Has to run before the identity is filled in, because the row may change the build number
        // and the identity takes a copy of it. The build 25956 row would otherwise be tested as
        // 26100.
        c.adjust(&info, &dxc, &buildNumber);
    }
    D3D12AdapterIdentity identity;
    identity.vendorId = c.vendorId;
    identity.deviceId = c.deviceId;
    identity.driverVersion = c.driver;
    identity.windowsBuildNumber = buildNumber;

    ToggleStates adapterToggles(ToggleStage::Adapter);
    ToggleStates deviceToggles(ToggleStage::Device);
    // The choice is placed first because the first default wins: later defaults in the rules leave
    // it alone and only a force can replace it. It goes into both stages, since the row does not
    // say which stage decides its toggle.
    if (c.preset != Preset::None) {
        deviceToggles.SetDefault(c.toggle, c.preset == Preset::AppEnabled);
        adapterToggles.SetDefault(c.toggle, c.preset == Preset::AppEnabled);
    }
    // The adapter stage runs first; the device inherits its values. use_dxc
    // is on wherever DXC is usable, as an application would ask for it.
    adapterToggles.SetDefault(Toggle::UseDxc, dxc.usable);
    ApplyD3D12AdapterToggleRules(identity, dxc, &adapterToggles);
    // Comes before the device rules because they build on the adapter's results. The
    // PackUnpackPolyfillWithoutSM66 row reports model 66 and DXC 1.6, yet expects the polyfill on
    // a GPU where the adapter stage rules out 6.6.
    deviceToggles.InheritFrom(adapterToggles);
    ApplyD3D12DeviceToggleRules(info, identity, dxc, /*useLumoIR=*/false, &deviceToggles);
    return deviceToggles;
}

class D3D12ToggleRulesTest : public testing::TestWithParam<ToggleRuleCase> {};

// Only the toggle of the row is checked. Other toggles that the same machine switches on are left
// to their own rows.
TEST_P(D3D12ToggleRulesTest, Rule) {
    EXPECT_EQ(RunRules(GetParam()).IsEnabled(GetParam().toggle), GetParam().expected);
}

// Driver versions either side of each rule's threshold.
INSTANTIATE_TEST_SUITE_P(
    ,
    D3D12ToggleRulesTest,
    testing::ValuesIn(std::vector<ToggleRuleCase>{
        // Adapter stage.
        {"NoDXCForcesUseDxcOff",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::UseDxc,
         false,
         Preset::AppEnabled,
         [](D3D12DeviceInfo*, D3D12DXCSupport* dxc, uint64_t*) { *dxc = {}; }},
        {"Gen12LPOldDriverNoSM66",
         kIntel,
         kGen12LP,
         {31, 0, 101, 5761},
         Toggle::D3d12DontUseShaderModel66OrHigher,
         true},
        {"Gen12LPNewDriverSM66",
         kIntel,
         kGen12LP,
         {32, 0, 101, 5762},
         Toggle::D3d12DontUseShaderModel66OrHigher,
         false},
        {"Gen12HPOldDriverNoSM66",
         kIntel,
         kGen12HP,
         {31, 0, 101, 4000},
         Toggle::D3d12DontUseShaderModel66OrHigher,
         true},
        {"Gen9BetweenDriversNoSM66",
         kIntel,
         kGen9KabyLake,
         {27, 20, 100, 9000},
         Toggle::D3d12DontUseShaderModel66OrHigher,
         true,
         Preset::AppDisabled},
        {"Gen9AtLowerBoundSM66",
         kIntel,
         kGen9KabyLake,
         {27, 20, 100, 8935},
         Toggle::D3d12DontUseShaderModel66OrHigher,
         false},
        {"Gen9AtUpperBoundSM66",
         kIntel,
         kGen9KabyLake,
         {27, 20, 100, 9684},
         Toggle::D3d12DontUseShaderModel66OrHigher,
         false},
        {"Gen11AlwaysNoSM66",
         kIntel,
         kGen11,
         {31, 0, 101, 9999},
         Toggle::D3d12DontUseShaderModel66OrHigher,
         true,
         Preset::AppDisabled},
        {"Gen12LPRelaxSubgroup",
         kIntel,
         kGen12LP,
         {31, 0, 101, 1},
         Toggle::D3d12RelaxMinSubgroupSizeTo8,
         true},
        // Device stage, always.
        {"HeapTier1",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::UseD3d12ResourceHeapTier2,
         false,
         Preset::None,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) { info->resourceHeapTier = 1; }},
        {"RenderPassOffByDefault",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::UseD3d12RenderPass,
         false},
        {"RenderPassAppEnabled",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::UseD3d12RenderPass,
         true,
         Preset::AppEnabled},
        {"ResidencyAppDisabledStays",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::UseD3d12ResidencyManagement,
         false,
         Preset::AppDisabled},
        {"TypelessWithoutCasting",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12AlwaysUseTypelessFormatsForCastableTexture,
         true,
         Preset::None,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) {
             // The one missing capability is enough, with no wish from the application: fully
             // typed formats cannot be cast, so castable textures have to be typeless.
             info->supportsCastingFullyTypedFormat = false;
         }},
        {"DepthStencilTempBufferWithoutSamplePositions",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12UseTempBufferInDepthStencilTextureAndBufferCopyWithNonZeroBufferOffset,
         true,
         Preset::None,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) {
             // Tier 0 means no programmable sample positions. CapableInfo uses tier 1, so the step
             // from 1 to 0 is what this row tests.
             info->programmableSamplePositionsTier = 0;
         }},
        {"RootSignature11",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12UseRootSignatureVersion11,
         true},
        {"RootSignature11OldDriverForcedOff",
         0x10DE,
         0x2000,
         {23, 0, 15, 1},
         Toggle::D3d12UseRootSignatureVersion11,
         false,
         Preset::AppEnabled},
        {"NoMSAA64KBForcedOff",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12Use64kbAlignmentMsaaTexture,
         false,
         Preset::AppEnabled,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) {
             // The application asked for the toggle and still does not get it, because the device
             // could not create such a texture.
             info->supportsMSAA64KBAlignedTexture = false;
         }},
        {"NotZeroedHeapDefaultOn",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12CreateNotZeroedHeap,
         true},
        {"NotZeroedHeapNoOptions7ForcedOff",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12CreateNotZeroedHeap,
         false,
         Preset::AppEnabled,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) {
             // Together with the row before it this shows both halves of the rule: on by default
             // where the flag is supported, forced off where it is not.
             info->supportsHeapFlagCreateNotZeroed = false;
         }},
        {"RelaxPitchNoOptions13ForcedOff",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12RelaxBufferTextureCopyPitchAndOffsetAlignment,
         false,
         Preset::AppEnabled,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) {
             // Only the pitch capability is removed; the copy between dimensions, which comes from
             // the same OPTIONS13 query, stays supported.
             info->supportsUnrestrictedBufferTextureCopyPitch = false;
         }},
        {"Packed4x8NativeOnSM66WithDXC",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::PolyfillPacked4x8DotProduct,
         false},
        {"Packed4x8PolyfillBelowSM64",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::PolyfillPacked4x8DotProduct,
         true,
         Preset::AppDisabled,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) { info->shaderModel = 63; }},
        {"PackUnpackPolyfillOldDXC",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12PolyfillPackUnpack4x8,
         true,
         Preset::AppDisabled,
         [](D3D12DeviceInfo*, D3D12DXCSupport* dxc, uint64_t*) { dxc->reaches1_6 = false; }},
        {"PackUnpackPolyfillWithoutSM66",
         kIntel,
         kGen11,
         {31, 0, 101, 9999},
         Toggle::D3d12PolyfillPackUnpack4x8,
         true},
        {"PackUnpackNativeOnSM66",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12PolyfillPackUnpack4x8,
         false},
        // Device stage, Intel workarounds.
        {"Gen9OldDriverSmallFormatCopy",
         kIntel,
         kGen9KabyLake,
         {31, 0, 101, 2113},
         Toggle::UseTempBufferInSmallFormatTextureToTextureCopyFromGreaterToLessMipLevel,
         true},
        {"Gen9NewDriverNoSmallFormatCopy",
         kIntel,
         kGen9KabyLake,
         {31, 0, 101, 2114},
         Toggle::UseTempBufferInSmallFormatTextureToTextureCopyFromGreaterToLessMipLevel,
         false},
        {"XeLPGClearDepthStencil",
         kIntel,
         kXeLPG,
         {31, 0, 101, 1},
         Toggle::D3d12ForceClearCopyableDepthStencilTextureOnCreation,
         true},
        {"Gen11NoClearDepthStencil",
         kIntel,
         kGen11,
         {31, 0, 101, 1},
         Toggle::D3d12ForceClearCopyableDepthStencilTextureOnCreation,
         false},
        {"Gen12HPNoDepthClearValue",
         kIntel,
         kGen12HP,
         {31, 0, 101, 1},
         Toggle::D3d12DontSetClearValueOnDepthTextureCreation,
         true},
        {"Gen12LPOldDriverExtraArrayMemory",
         kIntel,
         kGen12LP,
         {30, 0, 101, 1691},
         Toggle::D3d12AllocateExtraMemoryFor2dArrayColorTexture,
         true},
        {"Gen12LPNewDriverNoExtraArrayMemory",
         kIntel,
         kGen12LP,
         {30, 0, 101, 1692},
         Toggle::D3d12AllocateExtraMemoryFor2dArrayColorTexture,
         false},
        {"Gen9NewDriverBlitDepth",
         kIntel,
         kGen9Skylake,
         {31, 0, 101, 2121},
         Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource,
         true},
        {"Gen9OldDriverNoBlitDepth",
         kIntel,
         kGen9Skylake,
         {31, 0, 101, 2120},
         Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource,
         false},
        {"Gen12LPNewDriverBlitDepth",
         kIntel,
         kGen12LP,
         {31, 0, 101, 4091},
         Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource,
         true},
        {"Gen12LPOldDriverNoBlitDepth",
         kIntel,
         kGen12LP,
         {31, 0, 101, 4090},
         Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource,
         false},
        {"Gen12HPClearBeforeResolve",
         kIntel,
         kGen12HP,
         {30, 0, 101, 3413},
         Toggle::ClearBufferBeforeResolveQueries,
         true},
        {"Gen12LPOldDriverNoClearBeforeResolve",
         kIntel,
         kGen12LP,
         {30, 0, 101, 3412},
         Toggle::ClearBufferBeforeResolveQueries,
         false},
        {"XeLPGBlitStencil",
         kIntel,
         kXeLPG,
         {31, 0, 101, 1},
         Toggle::UseBlitForBufferToStencilTextureCopy,
         true},
        {"Gen9KabyLakeNoSubAllocation",
         kIntel,
         kGen9KabyLake,
         {31, 0, 101, 1},
         Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment,
         true},
        {"Gen9SkylakeSubAllocation",
         kIntel,
         kGen9Skylake,
         {31, 0, 101, 1},
         Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment,
         false},
        {"AMDNoSubAllocation",
         0x1002,
         0x73BF,
         {31, 0, 21, 1},
         Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment,
         true},
        {"Gen9OldDriverBlendForcedEvenIfDisabled",
         kIntel,
         kGen9KabyLake,
         {31, 0, 101, 2120},
         Toggle::D3d12ReplaceAddWithMinusWhenDstFactorIsZeroAndSrcFactorIsDstAlpha,
         true,
         Preset::AppDisabled},
        {"Gen9OldDriverBlendNoWorkaroundForced",
         kIntel,
         kGen9KabyLake,
         {31, 0, 101, 2120},
         Toggle::NoWorkaroundDstAlphaAsSrcBlendFactorForBothColorAndAlphaDoesNotWork,
         true},
        {"Gen11NotZeroedTextures",
         kIntel,
         kGen11,
         {31, 0, 101, 1},
         Toggle::D3d12DontUseNotZeroedHeapFlagOnTexturesAsCommitedResources,
         true},
        {"NoCopyBetweenDimensionsForced",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12UseTempBufferInTextureToTextureCopyBetweenDifferentDimensions,
         true,
         Preset::AppDisabled,
         [](D3D12DeviceInfo* info, D3D12DXCSupport*, uint64_t*) {
             // The reverse of the forced-off rows: the application disabled the workaround, but
             // without direct copies the temporary buffer is required, so the toggle is forced on.
             info->supportsTextureCopyBetweenDimensions = false;
         }},
        {"IntelWithoutDXCReflect",
         kIntel,
         kGen12LP,
         {31, 0, 101, 1},
         Toggle::D3d12PolyfillReflectVec2F32,
         true,
         Preset::None,
         [](D3D12DeviceInfo*, D3D12DXCSupport* dxc, uint64_t*) { *dxc = {}; }},
        {"IntelWithDXCNoReflect",
         kIntel,
         kGen12LP,
         {31, 0, 101, 1},
         Toggle::D3d12PolyfillReflectVec2F32,
         false},
        {"IntelNewWindowsOldDriverNoSuballocation",
         kIntel,
         kGen9KabyLake,
         {27, 20, 100, 9664},
         Toggle::DisableResourceSuballocation,
         true},
        {"IntelNewWindowsNewDriverSuballocation",
         kIntel,
         kGen9KabyLake,
         {27, 20, 100, 9665},
         Toggle::DisableResourceSuballocation,
         false},
        {"IntelOldWindowsSuballocation",
         kIntel,
         kGen9KabyLake,
         {27, 20, 100, 9664},
         Toggle::DisableResourceSuballocation,
         false,
         Preset::None,
         [](D3D12DeviceInfo*, D3D12DXCSupport*, uint64_t* build) { *build = 25956; }},
        {"NvidiaStencilSwizzle",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12ForceStencilComponentReplicateSwizzle,
         true},
        {"NvidiaCopySourceTransitions",
         0x10DE,
         0x2000,
         {31, 0, 15, 1},
         Toggle::D3d12ExpandShaderResourceStateTransitionsToCopySource,
         true},
        {"AMDNoStencilSwizzle",
         0x1002,
         0x73BF,
         {31, 0, 21, 1},
         Toggle::D3d12ForceStencilComponentReplicateSwizzle,
         false},
        {"LumoIRFollowsPlatform", 0x10DE, 0x2000, {31, 0, 15, 1}, Toggle::UseLumoIr, false},
    }),
    [](const testing::TestParamInfo<ToggleRuleCase>& info) { return info.param.name; });

// The table above always passes false for the platform's answer, so the true case needs a test of
// its own.
TEST(D3D12ToggleRulesPlatformTest, LumoIRFromPlatform) {
    ToggleStates toggles(ToggleStage::Device);
    // An empty identity and no DXC at all: vendor id 0 and an unusable compiler show that the
    // platform's answer alone switches the toggle on.
    ApplyD3D12DeviceToggleRules(CapableInfo(), {}, {}, /*useLumoIR=*/true, &toggles);
    EXPECT_TRUE(toggles.IsEnabled(Toggle::UseLumoIr));
}

// The inputs of one limit computation and the values that vary with them. Limits that come out the
// same for every row are written in the test body.
struct LimitsCase {
    const char* name;
    uint32_t tier;
    D3D_FEATURE_LEVEL level;
    uint32_t vendorId;
    uint32_t uniformBuffers;
    uint32_t sampledTextures;
    uint32_t samplers;
    // One number for six limits: storage textures and storage buffers, each per stage, in the
    // vertex stage and in the fragment stage.
    uint32_t storageEach;
    // In bytes: 2147483648 is 2 GiB and 536870912 is 512 MiB. It is the value that changes with
    // the vendor id in the table below.
    uint64_t storageBindingSize;
};

class D3D12LimitsTest : public testing::TestWithParam<LimitsCase> {};

TEST_P(D3D12LimitsTest, PerTier) {
    const LimitsCase& c = GetParam();
    CombinedLimits limits;
    // A fatal check, since the limits are not meaningful after an error. Every row must therefore
    // be a valid pair; tier 1 appears only with level 11_1, and its pairing with 11_0 has a
    // separate test.
    ASSERT_FALSE(ComputeD3D12Limits(c.tier, c.level, c.vendorId, wgpu::FeatureLevel::Core, &limits)
                     .IsError());
    const WGPULimits& l = limits.standard;
    EXPECT_EQ(l.maxUniformBuffersPerShaderStage, c.uniformBuffers);
    EXPECT_EQ(l.maxSampledTexturesPerShaderStage, c.sampledTextures);
    EXPECT_EQ(l.maxSamplersPerShaderStage, c.samplers);
    // A failure in this loop prints the values but not which limit was wrong, so compare them with
    // the order of this list.
    for (uint32_t value : {l.maxStorageTexturesPerShaderStage, l.maxStorageTexturesInVertexStage,
                           l.maxStorageTexturesInFragmentStage, l.maxStorageBuffersPerShaderStage,
                           l.maxStorageBuffersInVertexStage, l.maxStorageBuffersInFragmentStage}) {
        EXPECT_EQ(value, c.storageEach);
    }
    EXPECT_EQ(l.maxStorageBufferBindingSize, c.storageBindingSize);
    // The root-signature budget of the standard defaults (25 DWORDs) goes to
    // one more dynamic storage buffer, bind group and dynamic uniform buffer
    // in turn.
    EXPECT_EQ(l.maxBindGroups, 7u);
    // The turns start from the WebGPU defaults of 4 bind groups, 8 dynamic uniform and 4 dynamic
    // storage buffers. Three full turns add three of each, and the rest pays for one more storage
    // buffer: 4 + 3 = 7, 8 + 3 = 11, 4 + 4 = 8.
    EXPECT_EQ(l.maxDynamicUniformBuffersPerPipelineLayout, 11u);
    EXPECT_EQ(l.maxDynamicStorageBuffersPerPipelineLayout, 8u);
    // These come from the fixed table, so tier, feature level and vendor make no difference to
    // them.
    EXPECT_EQ(l.maxTextureDimension2D, 16384u);
    EXPECT_EQ(l.maxComputeWorkgroupSizeZ, 64u);
    EXPECT_EQ(l.maxInterStageShaderVariables, 30u);
}

// The last two rows differ only in vendor id, and only the first of them gets the smaller storage
// binding size. The match is on that exact id, not on the company. The empty first argument leaves
// the test names without a prefix.
INSTANTIATE_TEST_SUITE_P(
    ,
    D3D12LimitsTest,
    testing::ValuesIn(std::vector<LimitsCase>{
        {"Tier1Level11_1", 1, D3D_FEATURE_LEVEL_11_1, 0x10DE, 14, 128, 16, 16, 2147483648ull},
        {"Tier2", 2, D3D_FEATURE_LEVEL_11_0, 0x10DE, 14, 1000000, 2048, 16, 2147483648ull},
        {"Tier3", 3, D3D_FEATURE_LEVEL_11_0, 0x10DE, 1100000, 1100000, 2048, 275000, 2147483648ull},
        {"Qualcomm", 3, D3D_FEATURE_LEVEL_11_1, 0x4D4F4351, 1100000, 1100000, 2048, 275000,
         536870912ull},
        {"QualcommPCIIsNotQualcommACPI", 3, D3D_FEATURE_LEVEL_11_1, 0x5143, 1100000, 1100000, 2048,
         275000, 2147483648ull},
    }),
    [](const testing::TestParamInfo<LimitsCase>& info) { return info.param.name; });

// The same tier passes at level 11_1 in the table above, so it is the combination that is refused
// and not tier 1 as such.
TEST(D3D12LimitsErrorTest, Tier1AtLevel11_0) {
    CombinedLimits limits;
    MaybeError result =
        ComputeD3D12Limits(1, D3D_FEATURE_LEVEL_11_0, 0x10DE, wgpu::FeatureLevel::Core, &limits);
    ASSERT_TRUE(result.IsError());
    // Takes the error out of the result, which is why IsError is asserted first.
    std::unique_ptr<ErrorData> error = result.AcquireError();
    // The type is part of the contract: an unsupported adapter is a Validation error here, whereas
    // a driver without shader model 5.1 is an Internal one.
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(),
              "At least Resource Binding Tier 2 is required for D3D12 Feature Level 11.0 devices.");
}

// A pretend driver for FindHighestShaderModel. The two driver fields use D3D's hexadecimal form
// and expected the decimal one, so 0x62 corresponds to 62.
struct ShaderModelCase {
    const char* name;
    // The highest preset the driver accepts (0: none), and what it answers.
    uint32_t accepts;
    // May be lower than what was accepted: a driver can take the question for 6.6 and answer 5.1.
    // The result must follow the answer, not the question.
    uint32_t answers;
    uint32_t expected;  // 0: the 5.1 error
};

class D3D12ShaderModelTest : public testing::TestWithParam<ShaderModelCase> {};

// Replaces the D3D12 call with a lambda, so refusals and odd answers can be tried without a
// driver. In the Only62 row the first question, 0x66, is refused, and the search has to go on to
// lower models until one is accepted.
TEST_P(D3D12ShaderModelTest, HighestAccepted) {
    const ShaderModelCase& c = GetParam();
    std::vector<uint32_t> asked;
    ResultOrError<uint32_t> model =
        FindHighestShaderModel([&](D3D12_FEATURE_DATA_SHADER_MODEL* data) -> HRESULT {
            // Recorded before the decision, so refused questions are in the list too and asked[0]
            // is really the first one.
            asked.push_back(uint32_t(data->HighestShaderModel));
            // Imitates the runtime, which fails the query with E_INVALIDARG when it does not know
            // the model asked for, instead of lowering it.
            if (c.accepts == 0 || uint32_t(data->HighestShaderModel) > c.accepts) {
                return E_INVALIDARG;
            }
            // The answer overwrites the question in the same field, as in the real query.
            data->HighestShaderModel = D3D_SHADER_MODEL(c.answers);
            return S_OK;
        });
    // Guards the index on the next line. Starting at 0x66 matters because a driver answers no
    // higher than it was asked, so a lower first question could hide a better model.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], 0x66u);
    // Two different paths lead here: RejectsAll never gets an answer, while Answers50 gets a
    // successful one that is below 5.1. Both must give the same error.
    if (c.expected == 0) {
        ASSERT_TRUE(model.IsError());
        std::unique_ptr<ErrorData> error = model.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
        EXPECT_EQ(error->GetMessage(), "Driver doesn't support Shader Model 5.1 or higher");
    } else {
        ASSERT_FALSE(model.IsError());
        // Takes the value out of the result, which is allowed only once IsError has been ruled
        // out.
        EXPECT_EQ(model.AcquireSuccess(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         D3D12ShaderModelTest,
                         testing::ValuesIn(std::vector<ShaderModelCase>{
                             {"Only62", 0x62, 0x62, 62},
                             {"Accepts66Answers65", 0x66, 0x65, 65},
                             {"Vkd3dStyle51", 0x66, 0x51, 51},
                             {"Only51", 0x51, 0x51, 51},
                             {"RejectsAll", 0, 0, 0},
                             {"Answers50", 0x66, 0x50, 0},
                         }),
                         [](const testing::TestParamInfo<ShaderModelCase>& info) {
                             return info.param.name;
                         });

// Follows one toggle state from untouched to on, and checks models on both sides of the limit.
TEST(D3D12EffectiveShaderModelTest, Sixty6LoweredByToggle) {
    ToggleStates toggles(ToggleStage::Device);
    // A toggle that nobody has set counts as off, so the model passes through unchanged.
    EXPECT_EQ(EffectiveShaderModel(66, toggles), 66u);
    toggles.SetDefault(Toggle::D3d12DontUseShaderModel66OrHigher, true);
    EXPECT_EQ(EffectiveShaderModel(66, toggles), 65u);
    // Models above 66 also drop to 65 and not merely by one, since the toggle rules out 6.6 and
    // everything higher.
    EXPECT_EQ(EffectiveShaderModel(67, toggles), 65u);
    // The toggle is an upper bound only: a model already below 66 stays as it is and is never
    // raised to 65.
    EXPECT_EQ(EffectiveShaderModel(62, toggles), 62u);
}

}  // namespace
}  // namespace velt::native::d3d12
