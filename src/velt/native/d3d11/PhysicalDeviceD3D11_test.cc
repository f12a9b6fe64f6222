// The Direct3D 11 physical device: limits by feature level, toggle defaults
// and features by what the adapter reports, and the native device it hands
// to logical devices.
#include "velt/native/d3d11/PhysicalDeviceD3D11.h"

#include <algorithm>
#include <string>
#include <vector>

#include "velt/foundation/GpuInfo.h"
#include "velt/native/Limits.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

// One row of the limits table. A non-null `error` marks a level that must be rejected, and the
// test then ignores the number columns, which is why the failing row leaves them at 0.
struct LimitsCase {
    const char* name;
    D3D_FEATURE_LEVEL level;
    uint32_t vendorId;
    uint32_t storagePerStage;
    uint32_t uavSlots;
    uint64_t maxStorageBufferBindingSize;
    // Compared with the whole message, so a change of wording in the error has to be made here
    // too.
    const char* error;
};

class FeatureLevelLimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(FeatureLevelLimitsTest, LimitsFollowTheFeatureLevel) {
    const LimitsCase& c = GetParam();
    CombinedLimits limits;
    uint32_t uavSlots = 0;
    MaybeError result = ApplyFeatureLevelLimits(c.level, c.vendorId, &limits, &uavSlots);
    // On failure nothing is read from `limits` or `uavSlots`: an error may leave the limits partly
    // set, so only the message is meaningful.
    if (c.error != nullptr) {
        ASSERT_TRUE(result.IsError());
        EXPECT_EQ(result.AcquireError()->GetMessage(), c.error);
        return;
    }
    ASSERT_FALSE(result.IsError());
    const WGPULimits& l = limits.standard;
    EXPECT_EQ(uavSlots, c.uavSlots);
    // One expected number serves all seven storage limits. At 11.0 that is 4, so a stage's 4
    // buffers and 4 textures together come to the 8 UAV slots of that level.
    for (uint32_t value : {l.maxStorageBuffersPerShaderStage, l.maxStorageTexturesPerShaderStage,
                           l.maxStorageBuffersInFragmentStage, l.maxStorageTexturesInFragmentStage,
                           l.maxStorageBuffersInVertexStage, l.maxStorageTexturesInVertexStage,
                           l.maxDynamicStorageBuffersPerPipelineLayout}) {
        EXPECT_EQ(value, c.storagePerStage);
    }
    // Slot 13 holds the built-in uniforms.
    EXPECT_EQ(l.maxUniformBuffersPerShaderStage, 13u);
    // From here on, all expectations except the storage binding size are the same for each
    // accepted level and vendor.
    EXPECT_EQ(l.maxDynamicUniformBuffersPerPipelineLayout, 13u);
    EXPECT_EQ(l.maxStorageBufferBindingSize, c.maxStorageBufferBindingSize);
    // The buffer size does not shrink with the binding size: the Qualcomm row expects 134217728
    // (128 * 1024 * 1024) for one binding and still 2147483648 for a buffer.
    EXPECT_EQ(l.maxBufferSize, 2147483648ull);
    EXPECT_EQ(l.maxUniformBufferBindingSize, 65536u);
    EXPECT_EQ(l.maxComputeWorkgroupSizeZ, 64u);
    EXPECT_EQ(l.maxComputeWorkgroupsPerDimension, 65535u);
    EXPECT_EQ(limits.texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment, 4u);
}

// The two Qualcomm rows differ only in vendor id and show that the smaller binding size is tied to
// the ACPI id. The 10_1 message prints the enum value in decimal: 0xA100 is 41216.
const LimitsCase kLimitsCases[] = {
    {"Level11_1", D3D_FEATURE_LEVEL_11_1, 0x10005, 16, 64, 2147483648ull, nullptr},
    {"Level12_0", D3D_FEATURE_LEVEL_12_0, 0x10005, 16, 64, 2147483648ull, nullptr},
    {"Level11_0", D3D_FEATURE_LEVEL_11_0, 0x10005, 4, 8, 2147483648ull, nullptr},
    {"Qualcomm", D3D_FEATURE_LEVEL_11_1, gpu_info::kVendorIdQualcommACPI, 16, 64, 134217728ull,
     nullptr},
    {"QualcommPCI", D3D_FEATURE_LEVEL_11_1, gpu_info::kVendorIdQualcommPCI, 16, 64, 2147483648ull,
     nullptr},
    {"Level10_1", D3D_FEATURE_LEVEL_10_1, 0x10005, 0, 0, 0, "Unsupported D3D feature level 41216"},
};

// The empty first argument leaves the suite without a prefix. Each row's `name` becomes part of
// the test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(,
                         FeatureLevelLimitsTest,
                         ::testing::ValuesIn(kLimitsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fence strategy follows the adapter's fence flags; set means forced
// when `forced` says so, a default otherwise.
struct FenceToggleCase {
    const char* name;
    bool monitored;
    bool nonMonitored;
    // Kept apart from `useUnmonitored` because a toggle that was never set also reads as not
    // enabled: "NoFences" expects it set to off, "Monitored" expects it left alone.
    bool useUnmonitoredSet;
    bool useUnmonitored;
    // Forced tells nothing about the value: "NonMonitoredOnly" expects the toggle forced to off,
    // "NoFences" forced to on.
    bool disableFenceForced;
    bool disableFence;
};

class FenceToggleDefaultsTest : public ::testing::TestWithParam<FenceToggleCase> {};

TEST_P(FenceToggleDefaultsTest, FenceTogglesFollowTheAdapter) {
    const FenceToggleCase& c = GetParam();
    // Value-initialised, so the two fence flags are the only capabilities that differ between
    // rows.
    DeviceInfo info = {};
    info.supportsMonitoredFence = c.monitored;
    info.supportsNonMonitoredFence = c.nonMonitored;
    ToggleStates toggles(ToggleStage::Device);
    ApplyDeviceToggles(info, 0x10005, 0, /*useLumoIR=*/false, &toggles);
    EXPECT_EQ(toggles.IsSet(Toggle::D3d11UseUnmonitoredFence), c.useUnmonitoredSet);
    EXPECT_EQ(toggles.IsEnabled(Toggle::D3d11UseUnmonitoredFence), c.useUnmonitored);
    EXPECT_EQ(toggles.IsForced(Toggle::D3d11DisableFence), c.disableFenceForced);
    EXPECT_EQ(toggles.IsEnabled(Toggle::D3d11DisableFence), c.disableFence);
}

// Covers all four combinations of the two flags. Once monitored fences are supported the other
// flag makes no difference, so "Monitored" and "Both" expect the same result. Without them, the
// non-monitored flag decides between using unmonitored fences and disabling fences altogether.
const FenceToggleCase kFenceToggleCases[] = {
    {"NoFences", false, false, true, false, true, true},
    {"NonMonitoredOnly", false, true, true, true, true, false},
    {"Monitored", true, false, false, false, false, false},
    {"Both", true, true, false, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(,
                         FenceToggleDefaultsTest,
                         ::testing::ValuesIn(kFenceToggleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceToggleDefaultsTest, ClearsByDrawingOnIntelGen7To11) {
    struct Case {
        uint32_t vendorId;
        uint32_t deviceId;
        bool clearWithDraw;
    };
    // The last row repeats the device id of the first under another vendor, so a check on the
    // device id alone would fail here. The 12LP row marks the upper end of the range.
    const Case cases[] = {
        {gpu_info::kVendorIdIntel, 0x0166, true},   // gen 7
        {gpu_info::kVendorIdIntel, 0x1616, true},   // gen 8
        {gpu_info::kVendorIdIntel, 0x1912, true},   // gen 9
        {gpu_info::kVendorIdIntel, 0x8A52, true},   // gen 11
        {gpu_info::kVendorIdIntel, 0x9A49, false},  // gen 12LP
        {0x10005, 0x0166, false},
    };
    for (const Case& c : cases) {
        // Adds the device id to a failure message in decimal, for example 358 for 0x0166, an id
        // that the first and last rows share.
        SCOPED_TRACE(c.deviceId);
        ToggleStates toggles(ToggleStage::Device);
        ApplyDeviceToggles(DeviceInfo{}, c.vendorId, c.deviceId, /*useLumoIR=*/true, &toggles);
        EXPECT_EQ(toggles.IsEnabled(Toggle::ClearColorWithDraw), c.clearWithDraw);
        // On because `useLumoIR` was passed as true. The toggles below do not follow the vendor:
        // they are expected alike for each row, with an adapter that reports no capabilities.
        EXPECT_TRUE(toggles.IsEnabled(Toggle::UseLumoIr));
        EXPECT_TRUE(toggles.IsEnabled(Toggle::UseBlitForT2b));
        EXPECT_TRUE(toggles.IsEnabled(Toggle::ApplyClearBigIntegerColorValueWithDraw));
        // Checks only that the toggle is not forced; whether its default is on or off is left
        // open.
        EXPECT_FALSE(toggles.IsForced(Toggle::UseBlitForB2t));
    }
}

TEST(SupportedFeaturesTest, ConditionalFeaturesFollowTheAdapter) {
    auto has = [](const std::vector<Feature>& features, Feature feature) {
        return std::find(features.begin(), features.end(), feature) != features.end();
    };
    // An adapter with no capability flag set gives the baseline list, which must lack each
    // conditional feature.
    DeviceInfo plain = {};
    std::vector<Feature> none = SupportedFeatures(plain, /*bgra8UnormStorage=*/false);
    for (Feature feature : {Feature::BufferMapExtendedUsages, Feature::PixelLocalStorageCoherent,
                            Feature::SharedFenceDXGISharedHandle, Feature::BGRA8UnormStorage}) {
        EXPECT_FALSE(has(none, feature));
    }
    // Needs no adapter capability, so it must be present even in the baseline list.
    EXPECT_TRUE(has(none, Feature::D3D11MultithreadProtected));
    // The list is in enabling order, and this pins its end: a feature appended after this one
    // makes the test fail.
    EXPECT_EQ(none.back(), Feature::FlexibleTextureViews);

    // All conditions are turned on together, so this half shows that the four features can appear,
    // not which flag brings which.
    DeviceInfo rich = {};
    rich.isUMA = true;
    rich.supportsMapNoOverwriteDynamicBuffers = true;
    rich.supportsROV = true;
    rich.supportsNonMonitoredFence = true;
    std::vector<Feature> all = SupportedFeatures(rich, /*bgra8UnormStorage=*/true);
    for (Feature feature : {Feature::BufferMapExtendedUsages, Feature::PixelLocalStorageCoherent,
                            Feature::SharedFenceDXGISharedHandle, Feature::BGRA8UnormStorage}) {
        EXPECT_TRUE(has(all, feature));
    }
    // UMA alone does not make buffers mappable with extended usages.
    DeviceInfo umaOnly = {};
    // `supportsMapNoOverwriteDynamicBuffers` stays false, which must be enough to withhold the
    // feature.
    umaOnly.isUMA = true;
    EXPECT_FALSE(has(SupportedFeatures(umaOnly, false), Feature::BufferMapExtendedUsages));
}

using PhysicalDeviceD3D11Test = D3D11Test;

// The native device made at discovery goes to the first logical device
// without the debug layer; later ones get devices of their own.
TEST_F(PhysicalDeviceD3D11Test, HeldNativeDeviceIsHandedOverOnce) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    PhysicalDevice* physicalDevice = PhysicalDeviceOf(adapter);
    // Matches the device held since initialisation, which has no debug layer, so this call takes
    // it and leaves the physical device without one to hand out.
    auto first = physicalDevice->CreateD3D11Device(/*enableDebugLayer=*/false);
    ASSERT_FALSE(first.IsError());
    // Both references stay alive until the comparison. Were the first device released earlier, the
    // second could be created at the same address and the pointers would prove nothing.
    d3d::ComPtr<ID3D11Device> firstDevice = first.AcquireSuccess();
    auto second = physicalDevice->CreateD3D11Device(/*enableDebugLayer=*/false);
    ASSERT_FALSE(second.IsError());
    d3d::ComPtr<ID3D11Device> secondDevice = second.AcquireSuccess();
    ASSERT_NE(firstDevice, nullptr);
    ASSERT_NE(secondDevice, nullptr);
    EXPECT_NE(firstDevice.Get(), secondDevice.Get());
    // No debug layer is installed: asking for it still gives a device.
    auto debug = physicalDevice->CreateD3D11Device(/*enableDebugLayer=*/true);
    // The held device is already gone, so this one is newly created: the attempt with the debug
    // layer fails and the one without it must succeed.
    ASSERT_FALSE(debug.IsError());
    // Creation tries 11.1 before settling for 11.0, so the machine running this test needs an
    // adapter that reaches 11.1.
    EXPECT_EQ(debug.AcquireSuccess()->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
}

TEST_F(PhysicalDeviceD3D11Test, ApplicationDeviceIsTheOnlyNativeDevice) {
    d3d::ComPtr<ID3D11Device> device = MakeApplicationDevice(true);
    ASSERT_NE(device, nullptr);
    WGPUAdapter adapter = RequestAdapterFor(device.Get());
    ASSERT_NE(adapter, nullptr);
    PhysicalDevice* physicalDevice = PhysicalDeviceOf(adapter);
    // The change to true and back shows that the debug layer request has no effect on an
    // application device, and the third round that it is not used up by being handed out.
    for (bool debugLayer : {false, true, false}) {
        auto created = physicalDevice->CreateD3D11Device(debugLayer);
        ASSERT_FALSE(created.IsError());
        EXPECT_EQ(created.AcquireSuccess().Get(), device.Get());
    }
    // Reinitialising keeps the application's device.
    EXPECT_FALSE(physicalDevice->ResetInternalDeviceForTesting().IsError());
    // `device` still holds its own reference, so an equal pointer after the reset means the very
    // same device and not a new one at a reused address.
    auto again = physicalDevice->CreateD3D11Device(false);
    ASSERT_FALSE(again.IsError());
    EXPECT_EQ(again.AcquireSuccess().Get(), device.Get());
}

}  // namespace
}  // namespace velt::native::d3d11
