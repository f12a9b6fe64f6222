// Test helpers of the Direct3D 11 backend: an instance whose log lines are
// recorded, adapter and device requests through the C interface that wait for
// their callbacks, and Direct3D 11 devices made the way an application makes
// them.
#ifndef VELT_NATIVE_D3D11_D3D11TESTHELPERS_H_
#define VELT_NATIVE_D3D11_D3D11TESTHELPERS_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Adapter.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Instance.h"
#include "velt/native/d3d/testing/ConnectTestBackendD3D.h"
#include "velt/native/d3d11/BackendD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/PhysicalDeviceD3D11.h"
#include "velt/native/d3d11/QueueD3D11.h"
#include "velt/native/d3d11/testing/StandInDeviceD3D11.h"

namespace velt::native::d3d11 {

struct D3D11LogLine {
    WGPULoggingType type;
    std::string message;
};

// Whether the d3d11.dll of this process is DXVK's: Wine's own has no
// ID3D11Device5.
inline bool RuntimeIsDxvk() {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                 D3D11_SDK_VERSION, &device, nullptr, nullptr))) {
        return false;
    }
    Microsoft::WRL::ComPtr<ID3D11Device5> device5;
    return SUCCEEDED(device.As(&device5));
}

// A hardware device at 11.1 or 11.0 as an application makes it, with
// Direct3D's multithread protection set as asked.
inline Microsoft::WRL::ComPtr<ID3D11Device> MakeApplicationDevice(bool multithreadProtected) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2,
                                       D3D11_SDK_VERSION, &device, nullptr, nullptr);
    EXPECT_EQ(result, S_OK);
    if (device == nullptr) {
        return nullptr;
    }
    Microsoft::WRL::ComPtr<ID3D11Multithread> multithread;
    EXPECT_EQ(device.As(&multithread), S_OK);
    multithread->SetMultithreadProtected(multithreadProtected ? TRUE : FALSE);
    return device;
}

inline LUID AdapterLUIDOf(ID3D11Device* device) {
    Microsoft::WRL::ComPtr<IDXGIDevice> dxgiDevice;
    Microsoft::WRL::ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc = {};
    if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice), &dxgiDevice)) ||
        FAILED(dxgiDevice->GetAdapter(&adapter)) || FAILED(adapter->GetDesc(&desc))) {
        ADD_FAILURE() << "no adapter LUID";
    }
    return desc.AdapterLuid;
}

inline uint64_t ToUint64(const LUID& luid) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

// The instance's Direct3D 11 backend, whose devices are StandInDevices over
// the runtime's.
inline std::unique_ptr<BackendConnection> ConnectWithStandInDevice(InstanceBase* instance,
                                                                   wgpu::BackendType type) {
    return d3d::ConnectTestBackend<PlatformFunctions>(
        type, wgpu::BackendType::D3D11, [&] { return std::make_unique<Backend>(instance); },
        UseStandInDevice);
}

class D3D11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.logCallback = {
            nullptr,
            [](WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<D3D11LogLine>*>(userdata1)->push_back(
                    {type, ToString(message)});
            },
            &mLog, nullptr};
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = &velt.chain;
        descriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&descriptor);
        ASSERT_NE(mInstance, nullptr);
        if (mUseStandInDevice) {
            FromAPI(mInstance)->SetBackendConnectorForTesting(&ConnectWithStandInDevice);
        }
    }

    void TearDown() override {
        for (WGPUDevice device : mDevices) {
            Procs().deviceRelease(device);
        }
        for (WGPUAdapter adapter : mAdapters) {
            Procs().adapterRelease(adapter);
        }
        if (mInstance != nullptr) {
            Procs().instanceRelease(mInstance);
        }
    }

    void Wait(WGPUFuture future) {
        WGPUFutureWaitInfo info = {future, 0};
        EXPECT_EQ(Procs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX), WGPUWaitStatus_Success);
    }

    // The D3D11 adapter for `options` (its chain kept), or null. Released by
    // the fixture.
    WGPUAdapter RequestAdapter(WGPURequestAdapterOptions options = {}) {
        options.backendType = WGPUBackendType_D3D11;
        if (options.featureLevel == 0) {
            options.featureLevel = WGPUFeatureLevel_Core;
        }
        WGPUAdapter adapter = nullptr;
        WGPURequestAdapterCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter result, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUAdapter*>(userdata1) = result; };
        callbackInfo.userdata1 = &adapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, callbackInfo));
        if (adapter != nullptr) {
            mAdapters.push_back(adapter);
        }
        return adapter;
    }

    // The adapter of an application device.
    WGPUAdapter RequestAdapterFor(ID3D11Device* device,
                                  WGPUFeatureLevel level = WGPUFeatureLevel_Core) {
        WGPURequestAdapterOptionsD3D11Device d3d11 = {};
        d3d11.chain.sType = WGPUSType_RequestAdapterOptionsD3D11Device;
        d3d11.device = device;
        WGPURequestAdapterOptions options = {};
        options.nextInChain = &d3d11.chain;
        options.featureLevel = level;
        return RequestAdapter(options);
    }

    // A device of `adapter` with the toggles given, or null with the
    // request's message in `*message`. Released by the fixture.
    WGPUDevice RequestDevice(WGPUAdapter adapter,
                             const std::vector<const char*>& enabled = {},
                             const std::vector<const char*>& disabled = {},
                             std::string* message = nullptr,
                             const std::vector<WGPUFeatureName>& features = {}) {
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabled.size();
        toggles.enabledToggles = enabled.data();
        toggles.disabledToggleCount = disabled.size();
        toggles.disabledToggles = disabled.data();
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](const WGPUDevice*, WGPUErrorType, WGPUStringView text, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(text));
            };
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mUncapturedErrors;
        struct Outcome {
            WGPUDevice device = nullptr;
            std::string message;
        } outcome;
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView text,
                                   void* userdata1, void*) {
            auto* result = static_cast<Outcome*>(userdata1);
            result->device = device;
            result->message = ToString(text);
        };
        callbackInfo.userdata1 = &outcome;
        Wait(Procs().adapterRequestDevice(adapter, &descriptor, callbackInfo));
        if (message != nullptr) {
            *message = outcome.message;
        }
        if (outcome.device != nullptr) {
            mDevices.push_back(outcome.device);
        }
        return outcome.device;
    }

    static PhysicalDevice* PhysicalDeviceOf(WGPUAdapter adapter) {
        return static_cast<PhysicalDevice*>(FromAPI(adapter)->GetPhysicalDevice());
    }
    static Device* DeviceOf(WGPUDevice device) { return static_cast<Device*>(FromAPI(device)); }
    // The immediate context `device` records into, when its backend made it
    // a StandInDevice (mUseStandInDevice).
    static StandInContext* StandInContextOf(WGPUDevice device) {
        return static_cast<StandInDevice*>(DeviceOf(device)->GetD3D11Device())->GetContext();
    }
    // Makes `adapter` offer `feature` although the runtime lacks it, so that
    // a device can be asked for it (for paths that record without it).
    static void ForceAdapterFeature(WGPUAdapter adapter, WGPUFeatureName feature) {
        PhysicalDeviceOf(adapter)->EnableFeatureForTesting(
            FromAPIFeature(static_cast<wgpu::FeatureName>(feature)));
    }

    std::vector<std::string> LogOf(WGPULoggingType type) const {
        std::vector<std::string> lines;
        for (const D3D11LogLine& line : mLog) {
            if (line.type == type) {
                lines.push_back(line.message);
            }
        }
        return lines;
    }

    // Set before SetUp (in a fixture's constructor): the backend's devices
    // are StandInDevices.
    bool mUseStandInDevice = false;
    WGPUInstance mInstance = nullptr;
    std::vector<D3D11LogLine> mLog;
    // The messages of the uncaptured errors of every device requested here.
    std::vector<std::string> mUncapturedErrors;
    std::vector<WGPUAdapter> mAdapters;
    std::vector<WGPUDevice> mDevices;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_D3D11TESTHELPERS_H_
