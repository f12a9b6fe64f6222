// What the Direct3D 12 backend's tests share: an instance, adapter and
// device made through the C interface under Wine, and the backend behind
// them.
#ifndef VELT_NATIVE_D3D12_D3D12TESTHELPERS_H_
#define VELT_NATIVE_D3D12_D3D12TESTHELPERS_H_

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Adapter.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Instance.h"
#include "velt/native/d3d/testing/ConnectTestBackendD3D.h"
#include "velt/native/d3d12/BackendD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/testing/StandInDeviceD3D12.h"

namespace velt::native::d3d12 {

// A row-major buffer of `size` bytes.
inline D3D12_RESOURCE_DESC BufferResourceDesc(uint64_t size) {
    // Zeroing first matters: a buffer must have an unknown format, sample quality 0 and no flags
    // it did not ask for, and all of these are the zero values.
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = size;
    // Direct3D 12 accepts a buffer only as a one-dimensional range: height, depth, mip count and
    // sample count must all be 1, and the layout must be row-major. The byte size goes in Width.
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    return desc;
}

// The instance's Direct3D 12 backend, whose devices are StandInDevices over
// the runtime's.
inline std::unique_ptr<BackendConnection> ConnectWithStandInDevice(InstanceBase* instance,
                                                                   wgpu::BackendType type) {
    // The lambda holds `instance` by reference to this function's parameter, so it must not be
    // called after this function returns.
    return d3d::ConnectTestBackend<PlatformFunctions>(
        type, wgpu::BackendType::D3D12, [&] { return std::make_unique<Backend>(instance); },
        UseStandInDevice);
}

// An instance with the Direct3D 12 backend (the real one), its first adapter
// and, on request, a device.
class D3D12Fixture : public testing::Test {
  protected:
    // Releases from the innermost object outwards: device, adapter, instance. The checks let a
    // test that stopped partway, or never asked for a device, clean up what it did create.
    void TearDown() override {
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        if (mAdapter != nullptr) {
            Procs().adapterRelease(mAdapter);
        }
        if (mInstance != nullptr) {
            Procs().instanceRelease(mInstance);
        }
    }

    void CreateInstance(WGPUChainedStruct* chain = nullptr) {
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        // Wait passes a nonzero timeout, which WebGPU permits only on an instance created with
        // this capability.
        descriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&descriptor);
        ASSERT_NE(mInstance, nullptr);
        // Installed straight after creation, so that the connector is in place before an adapter
        // is requested or GetBackend connects the backend.
        if (mUseStandInDevice) {
            FromAPI(mInstance)->SetBackendConnectorForTesting(&ConnectWithStandInDevice);
        }
    }

    // The first Direct3D 12 adapter, or null with the request's message.
    void RequestAdapter(WGPUChainedStruct* chain = nullptr) {
        WGPURequestAdapterOptions options = {};
        options.nextInChain = chain;
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_D3D12;
        WGPURequestAdapterCallbackInfo callback = {};
        // In this mode the callback can run only inside a wait on its future, so Wait below runs
        // it before returning and the members it writes are then set.
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        // The lambda captures nothing, since the C interface takes a plain function pointer; the
        // two members to fill travel as userdata. The status is not kept: a null adapter is the
        // sign of failure, and the message says why.
        callback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter,
                               WGPUStringView message, void* userdata1, void* userdata2) {
            *static_cast<WGPUAdapter*>(userdata1) = adapter;
            *static_cast<std::string*>(userdata2) = ToString(message);
        };
        // The reference the callback receives ends up in mAdapter, and TearDown gives it back.
        callback.userdata1 = &mAdapter;
        callback.userdata2 = &mAdapterMessage;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, callback));
    }

    // A device with `descriptor` (the defaults when null); null with the
    // request's message in mDeviceMessage.
    void RequestDevice(const WGPUDeviceDescriptor* descriptor = nullptr) {
        WGPURequestDeviceCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        callback.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView message,
                               void* userdata1, void* userdata2) {
            *static_cast<WGPUDevice*>(userdata1) = device;
            *static_cast<std::string*>(userdata2) = ToString(message);
        };
        callback.userdata1 = &mDevice;
        callback.userdata2 = &mDeviceMessage;
        // Needs mAdapter from an earlier RequestAdapter. The wait also means that `descriptor` and
        // whatever is chained to it need to live only until this method returns.
        Wait(Procs().adapterRequestDevice(mAdapter, descriptor, callback));
    }

    // The assertions leave only this method, so a test body goes on after a failure here unless it
    // checks for one.
    void SetUpDevice() {
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        RequestDevice();
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    // A device with the named toggles enabled and disabled.
    void SetUpDeviceWithToggles(std::vector<const char*> enabled,
                                std::vector<const char*> disabled) {
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        // The chain and the arrays it points to are locals and by-value parameters; that is enough
        // because RequestDevice waits for its answer before returning.
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabled.size();
        toggles.enabledToggles = enabled.data();
        toggles.disabledToggleCount = disabled.size();
        toggles.disabledToggles = disabled.data();
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    void Wait(WGPUFuture future) {
        WGPUFutureWaitInfo info = {future, 0};
        // The timeout is in nanoseconds and UINT64_MAX waits without limit. The list has a single
        // future, so success has to mean that this one completed, which the next line confirms.
        EXPECT_EQ(Procs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX), WGPUWaitStatus_Success);
        EXPECT_EQ(info.completed, 1u);
    }

    Backend* GetBackend() {
        return static_cast<Backend*>(
            FromAPI(mInstance)->ConnectBackendOnce(wgpu::BackendType::D3D12));
    }
    PhysicalDevice* GetPhysicalDevice() {
        return static_cast<PhysicalDevice*>(FromAPI(mAdapter)->GetPhysicalDevice());
    }
    Device* GetDevice() { return static_cast<Device*>(FromAPI(mDevice)); }
    Queue* GetQueue() { return GetDevice()->GetD3D12Queue(); }
    // The adapter's device, made by the runtime, seen through the stand-in
    // (mUseStandInDevice).
    StandInDevice* StandIn() {
        // The cast is unchecked: without mUseStandInDevice the device is the runtime's own and
        // using the result is undefined behaviour.
        return static_cast<StandInDevice*>(GetPhysicalDevice()->GetDevice().Get());
    }

    // Set before CreateInstance: the backend's devices are StandInDevices.
    bool mUseStandInDevice = false;
    // The handles stay null until their request succeeds, and each one set holds a reference that
    // TearDown releases.
    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
    std::string mAdapterMessage;
    WGPUDevice mDevice = nullptr;
    std::string mDeviceMessage;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_D3D12TESTHELPERS_H_
