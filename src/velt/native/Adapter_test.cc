// Adapters: the null adapter's queries through the C entry table, the
// feature checks behind the chained info structures on an adapter that lacks
// them, and the ranking of SortAdapters.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Adapter.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Instance.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/ProcTable.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

// Exercises adapters from two sources: the null backend's adapter, requested through the C entry
// table, and adapters built directly around a fake physical device. The fixture's instance logs
// into a vector, so a test makes a call and then checks both its status and the messages it
// caused. An adapter request has to complete before the request call returns, because the tests
// use the handle at once. Fake adapters reach the same C entries through ToAPI, and the sorting
// tests reuse the fixture for its instance.
struct LogLine {
    WGPULoggingType type;
    std::string message;
};

// `userdata1` is the vector to append to. The text is copied by length, since a WGPUStringView
// need not end in a null character, and the copy stays readable after the callback returns.
void RecordLog(WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
    static_cast<std::vector<LogLine>*>(userdata1)->push_back(
        {type, std::string(message.data, message.length)});
}

// Keeps just the handle and drops the status and message, so a failed request shows up as a null
// adapter. The reference that comes with the handle passes to the owner of the variable behind
// `userdata1`.
void TakeAdapter(WGPURequestAdapterStatus status,
                 WGPUAdapter adapter,
                 WGPUStringView,
                 void* userdata1,
                 void*) {
    *static_cast<WGPUAdapter*>(userdata1) = adapter;
}

// Needs an explicit length: the WGPU_STRLEN marker for null-terminated strings would be taken as a
// real, far too large size.
std::string Text(WGPUStringView view) {
    return std::string(view.data, view.length);
}

// An instance that records its log, and the null adapter requested with the
// adapter toggles a test names.
class NullAdapterTest : public ::testing::Test {
  protected:
    // The log callback travels in a structure chained to the instance descriptor, so it is in
    // place from creation on. `&mLog` goes in as `userdata1`, which RecordLog casts back.
    void SetUp() override {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.logCallback = {nullptr, &RecordLog, &mLog, nullptr};
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = &velt.chain;
        mInstance = Procs().createInstance(&descriptor);
        ASSERT_NE(mInstance, nullptr);
    }
    void TearDown() override {
        // Null in tests that work with fake adapters alone and never request one.
        if (mAdapter != nullptr) {
            Procs().adapterRelease(mAdapter);
        }
        // Released while mLog still exists, since the log callback was given a pointer to it.
        Procs().instanceRelease(mInstance);
    }

    // Overwrites mAdapter without releasing an old handle, so a test that asks twice must release
    // and clear mAdapter first. The toggle names are passed as a pointer into `enabledToggles`,
    // which lives until the function returns.
    WGPUAdapter RequestNull(std::vector<const char*> enabledToggles = {},
                            WGPUPowerPreference powerPreference = WGPUPowerPreference_Undefined) {
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabledToggles.size();
        toggles.enabledToggles = enabledToggles.data();
        WGPURequestAdapterOptions options = {};
        options.nextInChain = &toggles.chain;
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_Null;
        options.powerPreference = powerPreference;
        // AllowSpontaneous lets the callback run inside this call; a mode that waits for event
        // processing would leave mAdapter unset at the return below.
        Procs().instanceRequestAdapter(
            mInstance, &options,
            {nullptr, WGPUCallbackMode_AllowSpontaneous, &TakeAdapter, &mAdapter, nullptr});
        return mAdapter;
    }

    std::vector<LogLine> mLog;
    WGPUInstance mInstance = nullptr;
    // When non-null, holds one reference, which TearDown gives back.
    WGPUAdapter mAdapter = nullptr;
};

// Chains three records to one query (power preference, then heaps, then subgroups), so a single
// call has to fill all of them along with the plain fields.
TEST_F(NullAdapterTest, InfoDescribesTheNullDevice) {
    ASSERT_NE(RequestNull({}, WGPUPowerPreference_LowPower), nullptr);
    WGPUAdapterPropertiesSubgroups subgroups = {};
    subgroups.chain.sType = WGPUSType_AdapterPropertiesSubgroups;
    WGPUAdapterPropertiesMemoryHeaps heaps = {};
    heaps.chain.sType = WGPUSType_AdapterPropertiesMemoryHeaps;
    heaps.chain.next = &subgroups.chain;
    WGPUVeltAdapterPropertiesPowerPreference power = {};
    power.chain.sType = WGPUSType_VeltAdapterPropertiesPowerPreference;
    power.chain.next = &heaps.chain;
    WGPUAdapterInfo info = {};
    info.nextInChain = &power.chain;
    ASSERT_EQ(Procs().adapterGetInfo(mAdapter, &info), WGPUStatus_Success);

    EXPECT_EQ(info.vendorID, 0u);
    EXPECT_EQ(info.deviceID, 0u);
    EXPECT_EQ(Text(info.device), "Null backend");
    EXPECT_EQ(Text(info.description), "");
    EXPECT_EQ(info.adapterType, WGPUAdapterType_CPU);
    EXPECT_EQ(info.backendType, WGPUBackendType_Null);
    // The plain subgroup fields read 0 although the chained record below reports 4 and 128; the
    // two are separate results.
    EXPECT_EQ(info.subgroupMinSize, 0u);
    EXPECT_EQ(info.subgroupMaxSize, 0u);
    // The strings share the block that the free-members entry releases.
    EXPECT_EQ(info.architecture.data, info.vendor.data + info.vendor.length);
    EXPECT_EQ(info.device.data, info.architecture.data + info.architecture.length);

    EXPECT_EQ(subgroups.subgroupMinSize, 4u);
    EXPECT_EQ(subgroups.subgroupMaxSize, 128u);
    ASSERT_EQ(heaps.heapCount, 1u);
    EXPECT_EQ(heaps.heapInfo[0].properties, WGPUHeapProperty(0x13));
    // 1073741824, shifted as a 64-bit value to match the field it is compared with.
    EXPECT_EQ(heaps.heapInfo[0].size, uint64_t{1} << 30);
    EXPECT_EQ(power.powerPreference, WGPUPowerPreference_LowPower);
    // The caller's chain is left as it was.
    EXPECT_EQ(info.nextInChain, &power.chain);
    EXPECT_EQ(power.chain.next, &heaps.chain);

    // The info strings and the heap array have separate release entries, and both must stay
    // allocated until the last check above has read them.
    Procs().adapterInfoFreeMembers(info);
    Procs().adapterPropertiesMemoryHeapsFreeMembers(heaps);
    EXPECT_TRUE(mLog.empty());
}

TEST_F(NullAdapterTest, InfoWithAStrayChainedStructIsAnError) {
    ASSERT_NE(RequestNull(), nullptr);
    WGPUChainedStruct stray = {nullptr, WGPUSType_ShaderSourceWGSL};
    WGPUAdapterInfo info = {};
    info.nextInChain = &stray;
    EXPECT_EQ(Procs().adapterGetInfo(mAdapter, &info), WGPUStatus_Error);
    // Exactly one message: the request before it must not have logged anything either.
    ASSERT_EQ(mLog.size(), 1u);
    EXPECT_EQ(mLog[0].type, WGPULoggingType_Error);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
    // that tolerates context appended to the message.
    EXPECT_EQ(mLog[0].message.rfind("Unexpected chained struct of type SType::ShaderSourceWGSL "
                                    "found on AdapterInfo chain.",
                                    0),
              0u)
        << mLog[0].message;
}

// Requests the adapter twice. Without toggles 55 features are listed and MultiDrawIndirect is
// absent; with allow_unsafe_apis the list grows to kFeatureCount and MultiDrawIndirect appears.
TEST_F(NullAdapterTest, FeaturesHideExperimentalOnesWithoutUnsafeApis) {
    struct Case {
        std::vector<const char*> toggles;
        uint32_t count;
        bool multiDrawIndirect;
    };
    for (const Case& c : {Case{{}, 55, false}, Case{{"allow_unsafe_apis"}, kFeatureCount, true}}) {
        if (mAdapter != nullptr) {
            // The exchange clears the member before the next request, so if that request fails and
            // the test stops early, TearDown does not release the same handle again.
            Procs().adapterRelease(std::exchange(mAdapter, nullptr));
        }
        ASSERT_NE(RequestNull(c.toggles), nullptr);
        WGPUSupportedFeatures features = {};
        Procs().adapterGetFeatures(mAdapter, &features);
        ASSERT_EQ(features.featureCount, c.count);
        // In ascending index order, which the API values follow.
        EXPECT_TRUE(std::is_sorted(features.features, features.features + features.featureCount));
        // Frees the list behind `features`, so it has to follow the sort check. The single-feature
        // queries below ask the adapter itself.
        Procs().supportedFeaturesFreeMembers(features);

        EXPECT_EQ(Procs().adapterHasFeature(mAdapter, WGPUFeatureName_ShaderF16), 1u);
        EXPECT_EQ(Procs().adapterHasFeature(mAdapter, WGPUFeatureName_CoreFeaturesAndLimits), 1u);
        EXPECT_EQ(Procs().adapterHasFeature(mAdapter, WGPUFeatureName_MultiDrawIndirect),
                  c.multiDrawIndirect ? 1u : 0u);
        // Cast from a raw number and expected to be absent in both passes, even in the one that
        // lists kFeatureCount features.
        EXPECT_EQ(Procs().adapterHasFeature(mAdapter, static_cast<WGPUFeatureName>(8)), 0u);
    }
    // A null output is ignored.
    Procs().adapterGetFeatures(mAdapter, nullptr);
}

// The ordinary limits must come out the same with and without unsafe APIs; only the chained
// immediate-data record differs between the two passes.
TEST_F(NullAdapterTest, LimitsAreTheCoreDefaults) {
    for (bool unsafeApis : {false, true}) {
        if (mAdapter != nullptr) {
            Procs().adapterRelease(std::exchange(mAdapter, nullptr));
        }
        ASSERT_NE(RequestNull(unsafeApis ? std::vector<const char*>{"allow_unsafe_apis"}
                                         : std::vector<const char*>{}),
                  nullptr);
        WGPUVeltExperimentalImmediateDataLimits immediate = {};
        immediate.chain.sType = WGPUSType_VeltExperimentalImmediateDataLimits;
        // A starting value that neither pass expects: if the query left the field alone, 7 would
        // match neither 64 nor 0xFFFFFFFF.
        immediate.maxImmediateDataRangeByteSize = 7;
        WGPULimits limits = {};
        limits.nextInChain = &immediate.chain;
        ASSERT_EQ(Procs().adapterGetLimits(mAdapter, &limits), WGPUStatus_Success);
        EXPECT_EQ(limits.nextInChain, &immediate.chain);
        EXPECT_EQ(limits.maxTextureDimension2D, 8192u);
        EXPECT_EQ(limits.maxComputeInvocationsPerWorkgroup, 256u);
        EXPECT_EQ(limits.maxStorageBuffersInVertexStage, 8u);
        EXPECT_EQ(limits.maxBufferSize, uint64_t{268435456});
        // Filling the record must replace its limit without disturbing its chain header.
        EXPECT_EQ(immediate.chain.sType, WGPUSType_VeltExperimentalImmediateDataLimits);
        // The experimental immediate-data feature is only there with unsafe
        // APIs; without it the record reads undefined.
        EXPECT_EQ(immediate.maxImmediateDataRangeByteSize, unsafeApis ? 64u : 0xFFFFFFFFu);
    }
}

// The count of 2 is the reference from creation, held by mInstance, plus the one this getter adds.
// The caller owns the added one and has to release it, or the instance would outlive TearDown.
TEST_F(NullAdapterTest, GetInstanceAddsAnExternalReference) {
    ASSERT_NE(RequestNull(), nullptr);
    WGPUInstance instance = Procs().adapterGetInstance(mAdapter);
    EXPECT_EQ(instance, mInstance);
    EXPECT_EQ(FromAPI(instance)->GetExternalRefCountForTesting(), 2u);
    Procs().instanceRelease(instance);
}

// A physical device with the identity a test gives it and only the always-on
// features.
class FakePhysicalDevice final : public PhysicalDeviceBase {
  public:
    FakePhysicalDevice(wgpu::BackendType backend, wgpu::AdapterType type)
        : PhysicalDeviceBase(backend) {
        mAdapterType = type;
        mName = "fake";
    }

    // Accepts whatever level is asked for, so the level given to an adapter never gets in a test's
    // way.
    bool SupportsFeatureLevel(wgpu::FeatureLevel, InstanceBase*) const override { return true; }
    bool SupportsExternalImageImport() const override { return false; }
    void ApplyAdapterToggleDefaults(platform::Platform*, ToggleStates*) const override {}
    void ApplyDeviceToggleDefaults(platform::Platform*, ToggleStates*) const override {}
    void PopulateBackendProperties(const AdapterInfoExtensions&) const override {}

  private:
    ~FakePhysicalDevice() override = default;
    MaybeError InitializeImpl() override { return {}; }
    ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(AdapterBase*,
                                                    const Unpacked<DeviceDescriptor>&,
                                                    const ToggleStates&,
                                                    Ref<DeviceLostEvent>&&) override {
        // Device creation always fails here; the tests using this class query and sort adapters
        // without creating a device.
        return VELT_INTERNAL_ERROR("No devices here.");
    }
    // Adds nothing, which is what makes the chained AdapterPropertiesD3D and AdapterPropertiesVk
    // queries fail on this device.
    void InitializeSupportedFeaturesImpl() override {}
    MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) override {
        SetDefaultLimitsForFeatureLevel(limits);
        return {};
    }
    FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName,
        const ToggleStates&) const override {
        return {};
    }
};

// Returns an adapter that shares ownership of a new fake device, bypassing the instance's request
// path. Each call makes its own device, so adapters with equal identities would still be distinct
// objects.
Ref<AdapterBase> MakeFakeAdapter(InstanceBase* instance,
                                 wgpu::BackendType backend,
                                 wgpu::AdapterType type) {
    Ref<PhysicalDeviceBase> device = AcquireRef(new FakePhysicalDevice(backend, type));
    // Must come before the adapter is built, because the adapter's constructor takes the device's
    // features and limits as they stand then. EXPECT is used since a fatal ASSERT cannot appear in
    // a function that returns a value.
    EXPECT_FALSE(device->Initialize().IsError());
    return AcquireRef(new AdapterBase(instance, std::move(device), wgpu::FeatureLevel::Core,
                                      ToggleStates(ToggleStage::Adapter),
                                      wgpu::PowerPreference::Undefined));
}

// Two unsupported records hang on one chain and two messages are expected, in chain order, so the
// check has to go on past the first failure. A missing feature is treated differently for limits:
// the call succeeds and marks the record undefined.
TEST_F(NullAdapterTest, MissingFeaturesOfChainedInfoAreEachReported) {
    Ref<AdapterBase> adapter = MakeFakeAdapter(FromAPI(mInstance), wgpu::BackendType::Vulkan,
                                               wgpu::AdapterType::DiscreteGPU);
    WGPUAdapterPropertiesVk vk = {};
    vk.chain.sType = WGPUSType_AdapterPropertiesVk;
    WGPUAdapterPropertiesD3D d3d = {};
    d3d.chain.sType = WGPUSType_AdapterPropertiesD3D;
    d3d.chain.next = &vk.chain;
    WGPUAdapterInfo info = {};
    info.nextInChain = &d3d.chain;
    EXPECT_EQ(Procs().adapterGetInfo(ToAPI(adapter.Get()), &info), WGPUStatus_Error);
    ASSERT_EQ(mLog.size(), 2u);
    EXPECT_EQ(mLog[0].message.rfind("Feature AdapterPropertiesD3D is not available.", 0), 0u);
    EXPECT_EQ(mLog[1].message.rfind("Feature AdapterPropertiesVk is not available.", 0), 0u);

    // Without the row-alignment feature its record reads undefined.
    WGPUVeltTexelCopyBufferRowAlignmentLimits rowAlignment = {};
    rowAlignment.chain.sType = WGPUSType_VeltTexelCopyBufferRowAlignmentLimits;
    // Starts at a plausible alignment so that the undefined value checked below must have been
    // written by the query.
    rowAlignment.minTexelCopyBufferRowAlignment = 4;
    WGPULimits limits = {};
    limits.nextInChain = &rowAlignment.chain;
    EXPECT_EQ(Procs().adapterGetLimits(ToAPI(adapter.Get()), &limits), WGPUStatus_Success);
    EXPECT_EQ(rowAlignment.minTexelCopyBufferRowAlignment, 0xFFFFFFFFu);
}

// One ranking to verify. SortAdapters leaves ties in no particular order, so no backend and type
// pair may appear twice in `expected`; otherwise the comparison could fail by chance.
struct SortCase {
    const char* name;
    WGPUPowerPreference powerPreference;
    // Listed in the expected order; the test hands them in reversed.
    std::vector<std::pair<wgpu::BackendType, wgpu::AdapterType>> expected;
};

class SortAdaptersTest : public NullAdapterTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(SortAdaptersTest, RanksByTypeThenBackend) {
    std::vector<Ref<AdapterBase>> adapters;
    for (const auto& [backend, type] : GetParam().expected) {
        adapters.push_back(MakeFakeAdapter(FromAPI(mInstance), backend, type));
    }
    // Holds the same adapters as `adapters`, back to front, so a sort that left its input
    // untouched would fail.
    std::vector<Ref<AdapterBase>> reversed(adapters.rbegin(), adapters.rend());
    WGPURequestAdapterOptions options = {};
    options.powerPreference = GetParam().powerPreference;
    std::vector<Ref<AdapterBase>> sorted = SortAdapters(std::move(reversed), options);
    EXPECT_EQ(sorted, adapters);
}

using BT = wgpu::BackendType;
using AT = wgpu::AdapterType;
// In the first case the null backend's CPU adapter precedes a Vulkan adapter of unknown type
// although Vulkan outranks null, which shows that type is compared before backend. The last case
// keeps the type at CPU so that the backend alone decides. The names become test name suffixes, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    ,
    SortAdaptersTest,
    ::testing::ValuesIn(std::vector<SortCase>{
        {"HighPerformanceDiscreteFirst",
         WGPUPowerPreference_HighPerformance,
         {{BT::Vulkan, AT::DiscreteGPU},
          {BT::Vulkan, AT::IntegratedGPU},
          {BT::Null, AT::CPU},
          {BT::Vulkan, AT::Unknown}}},
        {"OtherwiseIntegratedFirst",
         WGPUPowerPreference_LowPower,
         {{BT::Vulkan, AT::IntegratedGPU}, {BT::Vulkan, AT::DiscreteGPU}, {BT::Null, AT::CPU}}},
        {"BackendsWithinAType",
         WGPUPowerPreference_Undefined,
         {{BT::D3D12, AT::CPU},
          {BT::Vulkan, AT::CPU},
          {BT::D3D11, AT::CPU},
          {BT::OpenGLES, AT::CPU},
          {BT::OpenGL, AT::CPU},
          {BT::WebGPU, AT::CPU},
          {BT::Null, AT::CPU}}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
