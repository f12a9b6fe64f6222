// The null backend's connection and physical device: discovery, identity,
// features and limits.
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Features.h"
#include "velt/native/Limits.h"
#include "velt/native/Toggles.h"
#include "velt/native/null/DeviceNull.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::null {
namespace {

// Value-initialising the struct leaves its chain pointer null and every field not set below at
// zero, so the fallback flag is the one thing that differs between callers.
WGPURequestAdapterOptions Options(bool forceFallback) {
    WGPURequestAdapterOptions options = {};
    options.featureLevel = WGPUFeatureLevel_Core;
    options.forceFallbackAdapter = forceFallback ? 1 : 0;
    return options;
}

// The connection is made with a null instance, which is enough for discovery because these tests
// never go through the C interface.
TEST(NullBackendTest, DiscoversOneSharedPhysicalDevice) {
    std::unique_ptr<BackendConnection> backend = Connect(nullptr);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->GetType(), wgpu::BackendType::Null);
    // Asked before any ordinary discovery, so the empty list is checked while the connection has
    // not yet made its physical device. The last check repeats the question once that device
    // exists.
    EXPECT_TRUE(backend->DiscoverPhysicalDevices(Options(true)).empty());

    // Both lists stay alive to the end of the test. That is what makes the reference count below
    // exact: one for the connection, one for `first` and one for `second`, 3 in all.
    std::vector<Ref<PhysicalDeviceBase>> first = backend->DiscoverPhysicalDevices(Options(false));
    std::vector<Ref<PhysicalDeviceBase>> second = backend->DiscoverPhysicalDevices(Options(false));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], second[0]);
    // The connection, `first` and `second` each hold one reference.
    EXPECT_EQ(first[0]->GetRefCountForTesting(), 3u);

    // A forced fallback finds nothing even once the device exists.
    EXPECT_TRUE(backend->DiscoverPhysicalDevices(Options(true)).empty());
}

// Gives each test its own connection and the physical device found through it. GoogleTest builds a
// new fixture object per test, so no test sees a device that another one discovered.
class NullPhysicalDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<Ref<PhysicalDeviceBase>> devices =
            mBackend->DiscoverPhysicalDevices(Options(false));
        // A fatal assertion, as `devices[0]` must not be read from an empty list. When it fails in
        // SetUp, GoogleTest skips the test body, so the tests can use `mDevice` without a null
        // check.
        ASSERT_EQ(devices.size(), 1u);
        mDevice = devices[0];
    }

    // Initialised with the fixture object, hence before SetUp runs discovery on it.
    std::unique_ptr<BackendConnection> mBackend = Connect(nullptr);
    Ref<PhysicalDeviceBase> mDevice;
};

TEST_F(NullPhysicalDeviceTest, Identity) {
    EXPECT_EQ(mDevice->GetVendorId(), 0u);
    EXPECT_EQ(mDevice->GetDeviceId(), 0u);
    EXPECT_EQ(mDevice->GetName(), "Null backend");
    EXPECT_EQ(mDevice->GetAdapterType(), wgpu::AdapterType::CPU);
    EXPECT_EQ(mDevice->GetBackendType(), wgpu::BackendType::Null);
    EXPECT_EQ(mDevice->GetSubgroupMinSize(), 0u);
    EXPECT_EQ(mDevice->GetSubgroupMaxSize(), 0u);
    EXPECT_FALSE(mDevice->SupportsExternalImageImport());
    // The null instance is accepted here too, and the lower feature level is supported although
    // the limits are those of the core level.
    EXPECT_TRUE(mDevice->SupportsFeatureLevel(wgpu::FeatureLevel::Compatibility, nullptr));
}

// Builds the expected limits from the core defaults, changes the single one that a feature raises,
// and compares limit by limit, so a failure names the limit at fault.
TEST_F(NullPhysicalDeviceTest, LimitsAreCoreDefaultsWithImmediateData) {
    CombinedLimits expected;
    FillDefaultLimits(&expected, wgpu::FeatureLevel::Core);
    const CombinedLimits& limits = mDevice->GetLimits();
    // The walk ends at the first index without a descriptor. A limit added to the table is
    // therefore checked without a change here, and must equal its core default unless it gets an
    // exception like the one below.
    for (uint32_t i = 0; const LimitDescriptor* limit = GetLimitDescriptor(i); ++i) {
        uint64_t want = GetLimitValue(expected, *limit);
        if (std::string(limit->name) == "maxImmediateDataRangeByteSize") {
            // The adapter's value, the same 64 as in the `supported` column of kFeatureLimitRows.
            // It is not what a device gets by default, which is 16.
            want = 64;
        }
        EXPECT_EQ(GetLimitValue(limits, *limit), want) << limit->name;
    }
}

// One call of the feature check and its expected outcome. The feature is a plain integer so that
// rows can also hold values that name no feature.
struct FeatureCheckCase {
    const char* name;
    uint32_t feature;
    bool unsafeApis;
    // Empty for success.
    std::string message;
};

class NullFeatureCheckTest : public NullPhysicalDeviceTest,
                             public ::testing::WithParamInterface<FeatureCheckCase> {};

// The message carries both expectations: an empty one demands success and no error text, any other
// demands failure with exactly that text.
TEST_P(NullFeatureCheckTest, ChecksNameSupportAndGuard) {
    ToggleStates toggles(ToggleStage::Device);
    // When the row says false the toggle is left unset rather than set to false, so the guarded
    // row also shows that an unset toggle does not unlock the feature.
    if (GetParam().unsafeApis) {
        toggles.SetDefault(Toggle::AllowUnsafeApis, true);
    }
    FeatureValidationResult result = mDevice->ValidateFeatureSupportedWithToggles(
        static_cast<wgpu::FeatureName>(GetParam().feature), toggles);
    EXPECT_EQ(result.success, GetParam().message.empty());
    EXPECT_EQ(result.errorMessage, GetParam().message);
}

// The empty first argument leaves out the instantiation prefix, and the lambda names each test
// after its row, so row names must be unique and valid in a test name. The two invalid values are
// tried with the toggle on and off, and both get the invalid-value message: the toggle neither
// unlocks them nor changes the error. The text prints the value in decimal, so 0x5003B appears as
// 5 * 65536 + 59 = 327739.
INSTANTIATE_TEST_SUITE_P(
    ,
    NullFeatureCheckTest,
    ::testing::ValuesIn(std::vector<FeatureCheckCase>{
        {"Stable", WGPUFeatureName_ShaderF16, false, ""},
        {"ExperimentalGuarded", WGPUFeatureName_TextureCompressionBCSliced3D, false,
         "Feature texture-compression-bc-sliced-3d is guarded by toggle allow_unsafe_apis."},
        {"ExperimentalAllowed", WGPUFeatureName_MultiDrawIndirect, true, ""},
        {"NotAFeature", 8, true, "Value 8 is invalid for WGPUFeatureName."},
        {"PastTheLast", 0x5003B, false, "Value 327739 is invalid for WGPUFeatureName."},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NullPhysicalDeviceTest, SupportedFeaturesFollowTheToggles) {
    ToggleStates safe(ToggleStage::Adapter);
    ToggleStates unsafe(ToggleStage::Adapter);
    unsafe.SetDefault(Toggle::AllowUnsafeApis, true);
    // A literal count of the features offered without the toggle: it has to change when such a
    // feature is added or when one gains or loses its guard. The count with the toggle follows
    // kFeatureCount by itself.
    EXPECT_EQ(mDevice->GetSupportedFeatures(safe).Count(), 55u);
    EXPECT_EQ(mDevice->GetSupportedFeatures(unsafe).Count(), kFeatureCount);
    // The count alone would not tell which features were held back, so one guarded feature is
    // checked by name.
    EXPECT_FALSE(
        mDevice->GetSupportedFeatures(safe).IsEnabled(Feature::QuorvexExperimentalSubgroupMatrix));
}

}  // namespace
}  // namespace velt::native::null

namespace velt::native::null {
namespace {

// The limits that features bring, through the C interface: the adapter that
// offers a feature, and a device that enables it, report its limit as set.
struct ChainedLimits {
    // Links the three structs into one chain, from `limits` to `immediateData` to `rowAlignment`.
    // The member initialisers have already zeroed them, so the last `next` is null and ends the
    // chain. One query on `limits` then fills all three.
    ChainedLimits() {
        immediateData.chain.sType = WGPUSType_VeltExperimentalImmediateDataLimits;
        rowAlignment.chain.sType = WGPUSType_VeltTexelCopyBufferRowAlignmentLimits;
        immediateData.chain.next = &rowAlignment.chain;
        limits.nextInChain = &immediateData.chain;
    }
    // The chain pointers point into this very object. A copy would keep pointing at the members of
    // its source, so copying is ruled out.
    ChainedLimits(const ChainedLimits&) = delete;
    ChainedLimits& operator=(const ChainedLimits&) = delete;

    WGPULimits limits = {};
    WGPUVeltExperimentalImmediateDataLimits immediateData = {};
    WGPUVeltTexelCopyBufferRowAlignmentLimits rowAlignment = {};
};

struct FeatureLimitRow {
    WGPUFeatureName feature;
    const char* limit;
    // A plain function pointer, which the captureless lambdas in the table convert to. It lets
    // each row pick its field out of a different chained struct.
    uint32_t (*read)(const ChainedLimits&);
    uint32_t supported;
    // A device that requires no limits gets the default of a maximum and
    // the adapter's value of the row alignment.
    uint32_t onDevice;
};

// Each feature may appear in several rows, but every row must match an offered feature, since the
// test compares the matches with the table's size.
const FeatureLimitRow kFeatureLimitRows[] = {
    {WGPUFeatureName_QuorvexExperimentalImmediateData, "maxImmediateDataRangeByteSize",
     [](const ChainedLimits& l) { return l.immediateData.maxImmediateDataRangeByteSize; }, 64, 16},
    {WGPUFeatureName_VeltTexelCopyBufferRowAlignment, "minTexelCopyBufferRowAlignment",
     [](const ChainedLimits& l) { return l.rowAlignment.minTexelCopyBufferRowAlignment; }, 4, 4},
};

// On an adapter that offers every feature, experimental ones included.
class NullFeatureLimitsTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        // The adapter made by the base SetUp lacks the toggle, so it is given back and replaced by
        // one requested with it.
        Procs().adapterRelease(mAdapter);
        // Cleared so that the assertion at the end sees the result of the new request and not the
        // released handle.
        mAdapter = nullptr;
        const char* const enabled[] = {"allow_unsafe_apis"};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = enabled;
        WGPURequestAdapterOptions options = {};
        options.nextInChain = &toggles.chain;
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo callbackInfo = {};
        // In this mode the callback runs only inside a wait on the future, so `mAdapter` must not
        // be read before Wait returns.
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        callbackInfo.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, callbackInfo));
        ASSERT_NE(mAdapter, nullptr);
    }
};

// Enables every offered feature on one device, then compares the chained limits of adapter and
// device with the table.
TEST_F(NullFeatureLimitsTest, EveryOfferedFeatureHasItsLimits) {
    WGPUSupportedFeatures supported = {};
    Procs().adapterGetFeatures(mAdapter, &supported);
    // Copied out first, because the array belongs to `supported` and is gone after the call that
    // frees its members.
    std::vector<WGPUFeatureName> features(supported.features,
                                          supported.features + supported.featureCount);
    Procs().supportedFeaturesFreeMembers(supported);
    EXPECT_EQ(features.size(), size_t{kFeatureCount});

    ChainedLimits adapterLimits;
    ASSERT_EQ(Procs().adapterGetLimits(mAdapter, &adapterLimits.limits), WGPUStatus_Success);
    // The toggle goes along with the features, as the experimental ones are refused under a toggle
    // set that lacks it.
    WGPUDevice device = RequestToggledDevice({}, {"allow_unsafe_apis"}, features);
    ASSERT_NE(device, nullptr);
    ChainedLimits deviceLimits;
    ASSERT_EQ(Procs().deviceGetLimits(device, &deviceLimits.limits), WGPUStatus_Success);

    size_t rowsSeen = 0;
    for (WGPUFeatureName feature : features) {
        for (const FeatureLimitRow& row : kFeatureLimitRows) {
            if (row.feature != feature) {
                continue;
            }
            ++rowsSeen;
            EXPECT_EQ(row.read(adapterLimits), row.supported) << "adapter " << row.limit;
            EXPECT_EQ(row.read(deviceLimits), row.onDevice) << "device " << row.limit;
        }
    }
    // Without this count, a feature missing from the list would skip its row's checks and the test
    // would still pass. With two rows, `rowsSeen` must reach 2.
    EXPECT_EQ(rowsSeen, std::size(kFeatureLimitRows));
    Procs().deviceRelease(device);
}

// The null device's buffer budget, on a device made through the C interface.
class NullDeviceMemoryTest : public NullDeviceTest {};

TEST_F(NullDeviceMemoryTest, BudgetIsExactAndReturnable) {
    WGPUDevice handle = RequestDevice(nullptr);
    ASSERT_NE(handle, nullptr);
    // The downcast relies on the fixture's adapter being the null backend's; the memory methods
    // exist only on this device class.
    auto* device = static_cast<Device*>(FromAPI(handle));

    MaybeError tooLarge = device->IncrementMemoryUsage(Device::kMemoryBudget + 1);
    ASSERT_TRUE(tooLarge.IsError());
    std::unique_ptr<ErrorData> error = tooLarge.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), "Out of memory.");

    EXPECT_FALSE(device->IncrementMemoryUsage(100).IsError());
    // Fills the budget to the last byte: 100 + (0x20000000 - 100) = 0x20000000, which is still
    // accepted. One byte more is refused.
    EXPECT_FALSE(device->IncrementMemoryUsage(Device::kMemoryBudget - 100).IsError());
    EXPECT_TRUE(device->IncrementMemoryUsage(1).IsError());
    // Equality also proves that neither refused request was counted.
    EXPECT_EQ(device->GetMemoryUsageForTesting(), Device::kMemoryBudget);
    device->ReleaseMemoryUsage(100);
    EXPECT_FALSE(device->IncrementMemoryUsage(100).IsError());
    Procs().deviceRelease(handle);
}

}  // namespace
}  // namespace velt::native::null
