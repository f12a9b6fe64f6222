// The Direct3D 11 connection under Wine: the llvmpipe adapter DXVK offers,
// Wine's own d3d11 judged by what it offers, and adapters made from devices the
// application hands in.
#include "velt/native/d3d11/BackendD3D11.h"

#include <algorithm>
#include <string>

#include "velt/native/Features.h"
#include "velt/native/Limits.h"
#include "velt/native/d3d/testing/DxgiAdapterFacts.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

using BackendD3D11Test = D3D11Test;

bool HasFeature(WGPUAdapter adapter, WGPUFeatureName feature) {
    return Procs().adapterHasFeature(adapter, feature) != 0;
}

TEST_F(BackendD3D11Test, AdapterAsDxgiReportsIt) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);

    WGPUAdapterPropertiesMemoryHeaps heaps = {};
    heaps.chain.sType = WGPUSType_AdapterPropertiesMemoryHeaps;
    WGPUAdapterPropertiesD3D d3d = {};
    d3d.chain.sType = WGPUSType_AdapterPropertiesD3D;
    d3d.chain.next = &heaps.chain;
    WGPUAdapterInfo info = {};
    info.nextInChain = &d3d.chain;
    ASSERT_EQ(Procs().adapterGetInfo(adapter, &info), WGPUStatus_Success);
    EXPECT_EQ(info.backendType, WGPUBackendType_D3D11);
    const d3d::DxgiAdapterFacts facts =
        d3d::ReadDxgiAdapterFacts(PhysicalDeviceOf(adapter)->GetDXGIAdapter());
    d3d::ExpectDxgiName(ToString(info.device), facts);
    EXPECT_EQ(info.vendorID, facts.vendorId);
    // Asked twice, the same name.
    WGPUAdapterInfo again = {};
    ASSERT_EQ(Procs().adapterGetInfo(adapter, &again), WGPUStatus_Success);
    EXPECT_EQ(ToString(again.device), ToString(info.device));
    Procs().adapterInfoFreeMembers(again);
    // OPTIONS2 reports no unified memory: the adapter stays discrete.
    EXPECT_EQ(info.adapterType, WGPUAdapterType_DiscreteGPU);
    const std::string description = ToString(info.description);
    EXPECT_EQ(description.rfind("D3D11 driver version ", 0), 0u) << description;
    EXPECT_EQ(std::count(description.begin(), description.end(), '.'), 3) << description;
    EXPECT_EQ(d3d.shaderModel, 50u);
    // Not UMA: a device-local heap, then a host-visible one.
    ASSERT_EQ(heaps.heapCount, 2u);
    EXPECT_EQ(heaps.heapInfo[0].properties, WGPUHeapProperty_DeviceLocal);
    EXPECT_EQ(heaps.heapInfo[1].properties,
              WGPUHeapProperty_HostVisible | WGPUHeapProperty_HostCoherent |
                  WGPUHeapProperty_HostUncached | WGPUHeapProperty_HostCached);
    Procs().adapterPropertiesMemoryHeapsFreeMembers(heaps);
    Procs().adapterInfoFreeMembers(info);

    PhysicalDevice* physicalDevice = PhysicalDeviceOf(adapter);
    EXPECT_EQ(physicalDevice->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
    EXPECT_EQ(physicalDevice->GetUavSlotLimit(), 64u);
    // The backend's record of the level: 16 storage buffers and textures per
    // stage (the frontend then clamps them to its own maximums).
    CombinedLimits limits;
    uint32_t uavSlots = 0;
    ASSERT_FALSE(ApplyFeatureLevelLimits(physicalDevice->GetFeatureLevel(),
                                         physicalDevice->GetVendorId(), &limits, &uavSlots)
                     .IsError());
    EXPECT_EQ(limits.standard.maxStorageBuffersPerShaderStage, 16u);
    EXPECT_EQ(limits.standard.maxStorageTexturesInFragmentStage, 16u);
    EXPECT_EQ(uavSlots, 64u);
    EXPECT_TRUE(physicalDevice->SupportsFeatureLevel(wgpu::FeatureLevel::Core, nullptr));
    EXPECT_TRUE(physicalDevice->SupportsFeatureLevel(wgpu::FeatureLevel::Compatibility, nullptr));

    EXPECT_TRUE(HasFeature(adapter, WGPUFeatureName_BGRA8UnormStorage));
    EXPECT_TRUE(HasFeature(adapter, WGPUFeatureName_D3D11MultithreadProtected));
    // No rasterizer-ordered views, and no fence flags in GetDesc3.
    EXPECT_FALSE(HasFeature(adapter, WGPUFeatureName_PixelLocalStorageCoherent));
    EXPECT_FALSE(HasFeature(adapter, WGPUFeatureName_SharedFenceDXGISharedHandle));
    EXPECT_FALSE(physicalDevice->GetDeviceInfo().supportsMonitoredFence);
    EXPECT_FALSE(physicalDevice->GetDeviceInfo().supportsNonMonitoredFence);

    // Without fences the queue works through flush events: fences are off
    // whatever the application asks.
    WGPUDevice device = RequestDevice(adapter, {}, {"d3d11_disable_fence"});
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(DeviceOf(device)->IsToggleEnabled(Toggle::D3d11DisableFence));
    EXPECT_FALSE(DeviceOf(device)->IsToggleEnabled(Toggle::UseDxc));
    EXPECT_EQ(DeviceOf(device)->GetD3D11Device5(), nullptr);
    EXPECT_TRUE(LogOf(WGPULoggingType_Warning).empty());
    EXPECT_TRUE(LogOf(WGPULoggingType_Error).empty());
}

// Runs in the extra run on Wine's own d3d11, judged by what that runtime
// offers, asked directly: the backend's record needs OPTIONS2 (Wine 8's
// d3d11 answers E_NOTIMPL: no adapter, one warning naming the query), and a
// device needs ID3D11Device3 (Wine 10's d3d11 answers OPTIONS2 but has no
// ID3D11Device3: the adapter is given, the device request fails naming the
// interface).
TEST_F(BackendD3D11Test, BuiltinRuntimeIsJudgedByWhatItOffers) {
    if (RuntimeIsDxvk()) {
        GTEST_SKIP() << "runs on Wine's own d3d11";
    }
    Microsoft::WRL::ComPtr<ID3D11Device> runtime;
    ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                                            nullptr, 0, D3D11_SDK_VERSION, &runtime, nullptr,
                                            nullptr)));
    D3D11_FEATURE_DATA_D3D11_OPTIONS2 options2 = {};
    const HRESULT options2Result =
        runtime->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options2, sizeof(options2));
    Microsoft::WRL::ComPtr<ID3D11Device3> device3;
    const bool hasDevice3 = SUCCEEDED(runtime.As(&device3));

    if (FAILED(options2Result)) {
        EXPECT_EQ(RequestAdapter(), nullptr);
        EXPECT_EQ(RequestAdapter(), nullptr);
        std::vector<std::string> warnings = LogOf(WGPULoggingType_Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("D3D11_FEATURE_D3D11_OPTIONS2 failed with"), std::string::npos)
            << warnings[0];
        return;
    }
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    std::string message;
    WGPUDevice device = RequestDevice(adapter, {}, {}, &message);
    if (hasDevice3) {
        EXPECT_NE(device, nullptr) << message;
    } else {
        EXPECT_EQ(device, nullptr);
        EXPECT_NE(message.find("D3D11: getting ID3D11Device3"), std::string::npos) << message;
    }
}

// Each refused chained device gives no adapter and logs its message once
// per request as an error.
TEST_F(BackendD3D11Test, ApplicationDeviceOptionsAreChecked) {
    struct Case {
        const char* name;
        bool nullDevice;
        bool protectedDevice;
        bool otherLUID;
        const char* message;
    };
    const Case cases[] = {
        {"Null", true, true, false, "RequestAdapterOptionsD3D11Device::device is null."},
        {"Unprotected", false, false, false, "Multithread protection is not enabled."},
        {"OtherLUID", false, true, true,
         "RequestAdapterOptionsLUID and RequestAdapterOptionsD3D11Device don't match."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mLog.clear();
        Microsoft::WRL::ComPtr<ID3D11Device> device = MakeApplicationDevice(c.protectedDevice);
        ASSERT_NE(device, nullptr);
        WGPURequestAdapterOptionsLUID luid = {};
        luid.chain.sType = WGPUSType_RequestAdapterOptionsLUID;
        luid.adapterLUID = ToUint64(AdapterLUIDOf(device.Get())) ^ 0x100000000ull;
        WGPURequestAdapterOptionsD3D11Device d3d11 = {};
        d3d11.chain.sType = WGPUSType_RequestAdapterOptionsD3D11Device;
        d3d11.chain.next = c.otherLUID ? &luid.chain : nullptr;
        d3d11.device = c.nullDevice ? nullptr : device.Get();
        WGPURequestAdapterOptions options = {};
        options.nextInChain = &d3d11.chain;
        EXPECT_EQ(RequestAdapter(options), nullptr);
        std::vector<std::string> errors = LogOf(WGPULoggingType_Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

TEST_F(BackendD3D11Test, ApplicationDeviceGivesAFreshPhysicalDeviceEachTime) {
    Microsoft::WRL::ComPtr<ID3D11Device> device = MakeApplicationDevice(true);
    ASSERT_NE(device, nullptr);

    // Its own LUID is accepted.
    WGPURequestAdapterOptionsLUID luid = {};
    luid.chain.sType = WGPUSType_RequestAdapterOptionsLUID;
    luid.adapterLUID = ToUint64(AdapterLUIDOf(device.Get()));
    WGPURequestAdapterOptionsD3D11Device d3d11 = {};
    d3d11.chain.sType = WGPUSType_RequestAdapterOptionsD3D11Device;
    d3d11.chain.next = &luid.chain;
    d3d11.device = device.Get();
    WGPURequestAdapterOptions options = {};
    options.nextInChain = &d3d11.chain;
    WGPUAdapter first = RequestAdapter(options);
    ASSERT_NE(first, nullptr);
    WGPUAdapter second = RequestAdapterFor(device.Get());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(PhysicalDeviceOf(first), PhysicalDeviceOf(second));
    EXPECT_TRUE(PhysicalDeviceOf(first)->UsesApplicationDevice());
    // The ordinary discovery keeps its own physical device.
    WGPUAdapter enumerated = RequestAdapter();
    ASSERT_NE(enumerated, nullptr);
    EXPECT_FALSE(PhysicalDeviceOf(enumerated)->UsesApplicationDevice());

    // No fallback adapter, even with a device chained.
    options.forceFallbackAdapter = 1;
    EXPECT_EQ(RequestAdapter(options), nullptr);
    EXPECT_TRUE(mLog.empty());
}

// DXVK refuses ID3D11Device5 and ID3D11Device3 as the emulated interface of a
// device-context state, so the private state of a shared device cannot be
// made and neither can the device.
TEST_F(BackendD3D11Test, DeviceOnApplicationDeviceNeedsItsPrivateState) {
    Microsoft::WRL::ComPtr<ID3D11Device> device = MakeApplicationDevice(true);
    ASSERT_NE(device, nullptr);
    WGPUAdapter adapter = RequestAdapterFor(device.Get());
    ASSERT_NE(adapter, nullptr);
    std::string message;
    EXPECT_EQ(RequestDevice(adapter, {}, {}, &message), nullptr);
    EXPECT_NE(message.find("D3D11: create device context state failed with E_INVALIDARG "
                           "(0x80070057)"),
              std::string::npos)
        << message;
}

}  // namespace
}  // namespace velt::native::d3d11
