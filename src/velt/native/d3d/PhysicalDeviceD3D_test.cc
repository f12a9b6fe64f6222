// Discovery through a backend derived from d3d::Backend, under Wine, where the
// one adapter is the one Wine's DXGI builds on its Vulkan driver: the
// physical devices it keeps per LUID, the options that narrow discovery, the
// warnings of adapters left out, and what its physical devices report.
#include "velt/native/d3d/PhysicalDeviceD3D.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d/testing/DxgiAdapterFacts.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/d3d/D3DTestHelpers.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::d3d {
namespace {

void RecordDiscoveryLog(WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
    static_cast<std::vector<std::pair<WGPULoggingType, std::string>>*>(userdata1)->push_back(
        {type, std::string(message.data, message.length)});
}

WGPURequestAdapterOptions CoreOptions() {
    WGPURequestAdapterOptions options = {};
    options.featureLevel = WGPUFeatureLevel_Core;
    return options;
}

class D3DDiscoveryTest : public testing::Test {
  protected:
    void SetUp() override { MakeBackend(wgpu::BackendType::D3D12); }

    void MakeBackend(wgpu::BackendType type) {
        mBackend.reset();
        mInstance = nullptr;
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.logCallback = {nullptr, &RecordDiscoveryLog, &mLog, nullptr};
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = &velt.chain;
        ResultOrError<Ref<InstanceBase>> instance = InstanceBase::Create(&descriptor);
        ASSERT_TRUE(instance.IsSuccess()) << instance.AcquireError()->GetMessage();
        mInstance = instance.AcquireSuccess();

        mBackend = std::make_unique<DiscoveryBackend>(mInstance.Get(), type);
        auto functions = std::make_unique<PlatformFunctions>();
        PlatformFunctions* loaded = functions.get();
        MaybeError loadResult = loaded->LoadFunctions();
        ASSERT_TRUE(loadResult.IsSuccess()) << loadResult.AcquireError()->GetMessage();
        MaybeError initialized = mBackend->Initialize(std::move(functions));
        ASSERT_TRUE(initialized.IsSuccess()) << initialized.AcquireError()->GetMessage();
        EXPECT_EQ(mBackend->GetPlatformFunctions(), loaded);
        ASSERT_NE(mBackend->GetFactory(), nullptr);
    }

    // The LUID of the machine's one adapter, as a RequestAdapterOptionsLUID
    // carries it.
    uint64_t OwnLUID() {
        std::vector<ComPtr<IDXGIAdapter1>> adapters =
            EnumerateAdapters(mBackend->GetFactory().Get(), DXGI_GPU_PREFERENCE_UNSPECIFIED);
        EXPECT_EQ(adapters.size(), 1u);
        ResultOrError<LUID> luid = GetAdapterLUID(adapters[0].Get());
        EXPECT_TRUE(luid.IsSuccess());
        const LUID value = luid.AcquireSuccess();
        return (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
    }

    std::vector<Ref<PhysicalDeviceBase>> DiscoverLUID(uint64_t luid, bool forceFallback = false) {
        WGPURequestAdapterOptionsLUID chained = {};
        chained.chain.sType = WGPUSType_RequestAdapterOptionsLUID;
        chained.adapterLUID = luid;
        WGPURequestAdapterOptions options = CoreOptions();
        options.nextInChain = &chained.chain;
        options.forceFallbackAdapter = forceFallback ? 1 : 0;
        return mBackend->DiscoverPhysicalDevices(options);
    }

    size_t CountWarnings() const {
        size_t count = 0;
        for (const auto& [type, message] : mLog) {
            count += type == WGPULoggingType_Warning ? 1 : 0;
        }
        return count;
    }

    std::vector<std::pair<WGPULoggingType, std::string>> mLog;
    Ref<InstanceBase> mInstance;
    std::unique_ptr<DiscoveryBackend> mBackend;
};

TEST_F(D3DDiscoveryTest, OnePhysicalDeviceDescribedAsDxgiReportsIt) {
    for (wgpu::BackendType type : {wgpu::BackendType::D3D12, wgpu::BackendType::D3D11}) {
        SCOPED_TRACE(type == wgpu::BackendType::D3D12 ? "D3D12" : "D3D11");
        MakeBackend(type);
        std::vector<Ref<PhysicalDeviceBase>> found =
            mBackend->DiscoverPhysicalDevices(CoreOptions());
        ASSERT_EQ(found.size(), 1u);
        auto* physicalDevice = static_cast<PhysicalDevice*>(found[0].Get());
        EXPECT_EQ(physicalDevice->GetBackend(), mBackend.get());
        EXPECT_NE(physicalDevice->GetDXGIAdapter(), nullptr);
        EXPECT_EQ(physicalDevice->GetBackendType(), type);
        const DxgiAdapterFacts facts =
            ReadDxgiAdapterFacts(physicalDevice->GetDXGIAdapter());
        ExpectDxgiName(physicalDevice->GetName(), facts);
        EXPECT_EQ(physicalDevice->GetVendorId(), facts.vendorId);
        // The software flag makes a CPU adapter, its absence a discrete one.
        EXPECT_EQ(physicalDevice->GetAdapterType(),
                  facts.software ? wgpu::AdapterType::CPU : wgpu::AdapterType::DiscreteGPU);
        ASSERT_EQ(physicalDevice->GetDriverVersion().size(), 4u);
        EXPECT_EQ(physicalDevice->GetDriverDescription(),
                  std::string(type == wgpu::BackendType::D3D12 ? "D3D12" : "D3D11") +
                      " driver version " + physicalDevice->GetDriverVersion().ToString());
        EXPECT_TRUE(mLog.empty());
    }
}

// Adapters keep their identity: every discovery, whatever the power
// preference, hands out the objects the first one made.
TEST_F(D3DDiscoveryTest, LaterDiscoveriesReturnTheSameObjects) {
    std::vector<Ref<PhysicalDeviceBase>> first = mBackend->DiscoverPhysicalDevices(CoreOptions());
    ASSERT_EQ(first.size(), 1u);
    for (WGPUPowerPreference preference :
         {WGPUPowerPreference_Undefined, WGPUPowerPreference_LowPower,
          WGPUPowerPreference_HighPerformance}) {
        WGPURequestAdapterOptions options = CoreOptions();
        options.powerPreference = preference;
        std::vector<Ref<PhysicalDeviceBase>> again = mBackend->DiscoverPhysicalDevices(options);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].Get(), first[0].Get());
    }
    EXPECT_EQ(mBackend->createdCount, 1);
    EXPECT_EQ(mBackend->GetPhysicalDeviceCountForTesting(), 1u);
}

TEST_F(D3DDiscoveryTest, ForcedFallbackFindsNothing) {
    WGPURequestAdapterOptions options = CoreOptions();
    options.forceFallbackAdapter = 1;
    EXPECT_TRUE(mBackend->DiscoverPhysicalDevices(options).empty());
    EXPECT_EQ(mBackend->createdCount, 0);
    // Nor once the physical device exists.
    ASSERT_EQ(mBackend->DiscoverPhysicalDevices(CoreOptions()).size(), 1u);
    EXPECT_TRUE(mBackend->DiscoverPhysicalDevices(options).empty());
    EXPECT_TRUE(DiscoverLUID(OwnLUID(), /*forceFallback=*/true).empty());
}

TEST_F(D3DDiscoveryTest, ChainedLUIDNamesOneAdapter) {
    const uint64_t own = OwnLUID();
    std::vector<Ref<PhysicalDeviceBase>> byLUID = DiscoverLUID(own);
    ASSERT_EQ(byLUID.size(), 1u);
    // Made by the LUID request, found again by enumeration.
    std::vector<Ref<PhysicalDeviceBase>> all = mBackend->DiscoverPhysicalDevices(CoreOptions());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Get(), byLUID[0].Get());
    EXPECT_EQ(DiscoverLUID(own)[0].Get(), byLUID[0].Get());
    EXPECT_EQ(mBackend->createdCount, 1);

    // An unknown LUID: nothing, one warning naming the failed lookup, not
    // repeated for the same LUID; the map keeps what it has.
    const uint64_t unknown = own ^ 0x5A5A;
    EXPECT_TRUE(DiscoverLUID(unknown).empty());
    ASSERT_EQ(mLog.size(), 1u);
    EXPECT_EQ(mLog[0].first, WGPULoggingType_Warning);
    EXPECT_NE(mLog[0].second.find("EnumAdapterByLuid failed with "), std::string::npos)
        << mLog[0].second;
    EXPECT_TRUE(DiscoverLUID(unknown).empty());
    EXPECT_EQ(mLog.size(), 1u);
    EXPECT_EQ(mBackend->GetPhysicalDeviceCountForTesting(), 1u);
    EXPECT_EQ(mBackend->createdCount, 1);
}

// A physical device without the asked-for feature level is left out but
// kept: a later discovery at a level it supports returns it, not a new one.
TEST_F(D3DDiscoveryTest, UnsupportedFeatureLevelKeepsThePhysicalDevice) {
    mBackend->supportsCore = false;
    EXPECT_TRUE(mBackend->DiscoverPhysicalDevices(CoreOptions()).empty());
    EXPECT_TRUE(DiscoverLUID(OwnLUID()).empty());
    EXPECT_EQ(mBackend->GetPhysicalDeviceCountForTesting(), 1u);

    WGPURequestAdapterOptions compatibility = CoreOptions();
    compatibility.featureLevel = WGPUFeatureLevel_Compatibility;
    std::vector<Ref<PhysicalDeviceBase>> found = mBackend->DiscoverPhysicalDevices(compatibility);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(mBackend->createdCount, 1);
    EXPECT_EQ(CountWarnings(), 0u);

    // The backend still holds it when no one else does: the map never
    // shrinks while the backend lives.
    PhysicalDeviceBase* kept = found[0].Get();
    found.clear();
    EXPECT_EQ(kept->GetRefCountForTesting(), 1u);
    EXPECT_EQ(mBackend->DiscoverPhysicalDevices(compatibility)[0].Get(), kept);
}

// An adapter that cannot become a physical device is left out with one
// warning per distinct error, and is tried again by the next discovery.
TEST_F(D3DDiscoveryTest, RefusedAdapterWarnsOnce) {
    mBackend->refuse = true;
    EXPECT_TRUE(mBackend->DiscoverPhysicalDevices(CoreOptions()).empty());
    EXPECT_TRUE(mBackend->DiscoverPhysicalDevices(CoreOptions()).empty());
    EXPECT_TRUE(DiscoverLUID(OwnLUID()).empty());
    EXPECT_EQ(mBackend->createdCount, 3);
    ASSERT_EQ(CountWarnings(), 1u);
    EXPECT_NE(mLog[0].second.find("The adapter was refused."), std::string::npos) << mLog[0].second;
    EXPECT_EQ(mBackend->GetPhysicalDeviceCountForTesting(), 0u);

    mBackend->refuse = false;
    EXPECT_EQ(mBackend->DiscoverPhysicalDevices(CoreOptions()).size(), 1u);
}

TEST_F(D3DDiscoveryTest, SurfaceCapabilitiesAreTheSameForEverySurface) {
    std::vector<Ref<PhysicalDeviceBase>> found = mBackend->DiscoverPhysicalDevices(CoreOptions());
    ASSERT_EQ(found.size(), 1u);
    ResultOrError<PhysicalDeviceSurfaceCapabilities> result =
        found[0]->GetSurfaceCapabilities(mInstance.Get(), nullptr);
    ASSERT_TRUE(result.IsSuccess());
    PhysicalDeviceSurfaceCapabilities capabilities = result.AcquireSuccess();
    EXPECT_EQ(capabilities.usages, 0x17u);
    EXPECT_EQ(capabilities.formats,
              (std::vector<WGPUTextureFormat>{
                  WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8Unorm,
                  WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGB10A2Unorm}));
    EXPECT_EQ(capabilities.presentModes,
              (std::vector<WGPUPresentMode>{WGPUPresentMode_Fifo, WGPUPresentMode_Immediate,
                                            WGPUPresentMode_Mailbox}));
    EXPECT_EQ(capabilities.alphaModes,
              (std::vector<WGPUCompositeAlphaMode>{WGPUCompositeAlphaMode_Opaque,
                                                   WGPUCompositeAlphaMode_Premultiplied}));
}

// A backend whose factory could not be made fails its initialisation, holds
// no factory and discovers nothing.
TEST(D3DBackendTest, FailedFactoryLeavesNone) {
    ResultOrError<Ref<InstanceBase>> instance = InstanceBase::Create(nullptr);
    ASSERT_TRUE(instance.IsSuccess());
    Ref<InstanceBase> held = instance.AcquireSuccess();
    DiscoveryBackend backend(held.Get(), wgpu::BackendType::D3D12);
    MaybeError initialized = backend.Initialize(std::make_unique<PlatformFunctions>());
    ASSERT_TRUE(initialized.IsError());
    EXPECT_EQ(initialized.AcquireError()->GetMessage(), "Failed to create a DXGI factory");
    EXPECT_EQ(backend.GetFactory(), nullptr);
    EXPECT_TRUE(backend.DiscoverPhysicalDevices(CoreOptions()).empty());
    EXPECT_EQ(backend.createdCount, 0);
}

TEST(D3DBackendTest, LUIDFromTheChainedValue) {
    const LUID luid = ToLUID(0x89ABCDEF01234567u);
    EXPECT_EQ(luid.LowPart, 0x01234567u);
    EXPECT_EQ(static_cast<uint32_t>(luid.HighPart), 0x89ABCDEFu);
}

}  // namespace
}  // namespace velt::native::d3d
