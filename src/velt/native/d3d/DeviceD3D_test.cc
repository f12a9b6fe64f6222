// The Direct3D bases behind the API, under Wine: an instance whose Direct3D 12
// connection is a test backend derived from d3d::Backend hands out an adapter
// on the llvmpipe physical device, whose device (a d3d::Device with a
// d3d::Queue) reaches the backend's factory and platform functions.
#include "velt/native/d3d/DeviceD3D.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Instance.h"
#include "velt/native/d3d/D3DTestHelpers.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "velt/native/Adapter.h"
#include "velt/native/d3d/PhysicalDeviceD3D.h"
#include "velt/native/d3d/testing/DxgiAdapterFacts.h"

namespace velt::native::d3d {
namespace {

// The backend the connector made last; its instance owns it.
DiscoveryBackend* gConnectedBackend = nullptr;

// Loads the platform functions, moves them into a new backend, and records that backend before
// handing its ownership to the instance. Each failure returns null without touching
// gConnectedBackend, so the pointer never refers to a backend that was discarded.
std::unique_ptr<BackendConnection> ConnectTestD3D12(InstanceBase* instance,
                                                    wgpu::BackendType type) {
    // The connector is given the backend type as an argument, and only Direct3D 12 is answered.
    if (type != wgpu::BackendType::D3D12) {
        return nullptr;
    }
    auto functions = std::make_unique<PlatformFunctions>();
    // Loading comes first because Initialize takes ownership of the functions and the backend
    // works through them.
    if (functions->LoadFunctions().IsError()) {
        return nullptr;
    }
    auto backend = std::make_unique<DiscoveryBackend>(instance, type);
    if (backend->Initialize(std::move(functions)).IsError()) {
        return nullptr;
    }
    // Taken before the return moves the unique_ptr out. The move transfers ownership without
    // relocating the object, so the raw pointer stays good while the instance lives.
    gConnectedBackend = backend.get();
    return backend;
}

class D3DDeviceTest : public testing::Test {
  protected:
    // Walks from instance to adapter to device and stops at the first null handle, in which case
    // the test body is skipped and TearDown still runs.
    void SetUp() override {
        WGPUInstanceDescriptor descriptor = {};
        // Needed by Wait, whose timeout is nonzero.
        descriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&descriptor);
        ASSERT_NE(mInstance, nullptr);
        // Installed before the adapter request, so that the adapter found belongs to the backend
        // recorded in gConnectedBackend.
        FromAPI(mInstance)->SetBackendConnectorForTesting(&ConnectTestD3D12);

        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_D3D12;
        WGPURequestAdapterCallbackInfo adapterCallback = {};
        adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                      void* userdata1,
                                      void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        adapterCallback.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, adapterCallback));
        ASSERT_NE(mAdapter, nullptr);

        WGPURequestDeviceCallbackInfo deviceCallback = {};
        deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        // Copies the message into a std::string, since the view is not to be relied on once the
        // callback has returned.
        deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice device,
                                     WGPUStringView message, void* userdata1, void* userdata2) {
            *static_cast<WGPUDevice*>(userdata1) = device;
            *static_cast<std::string*>(userdata2) = ToString(message);
        };
        std::string message;
        deviceCallback.userdata1 = &mDevice;
        deviceCallback.userdata2 = &message;
        // A null descriptor asks for a default device with no required features.
        Wait(Procs().adapterRequestDevice(mAdapter, nullptr, deviceCallback));
        ASSERT_NE(mDevice, nullptr) << message;
    }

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
        // Cleared only after the instance, the backend's owner, has been released, so that no
        // stale pointer carries over into the next test.
        gConnectedBackend = nullptr;
    }

    void Wait(WGPUFuture future) {
        WGPUFutureWaitInfo info = {future, 0};
        EXPECT_EQ(Procs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX), WGPUWaitStatus_Success);
        EXPECT_EQ(info.completed, 1u);
    }

    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
    WGPUDevice mDevice = nullptr;
};

// Compares what the API reports with facts read straight from the same DXGI adapter, so the
// expected values follow the machine and are not fixed in the test.
TEST_F(D3DDeviceTest, AdapterInfoComesFromDXGI) {
    WGPUAdapterInfo info = {};
    ASSERT_EQ(Procs().adapterGetInfo(mAdapter, &info), WGPUStatus_Success);
    EXPECT_EQ(info.backendType, WGPUBackendType_D3D12);
    auto* physicalDevice = static_cast<PhysicalDevice*>(FromAPI(mAdapter)->GetPhysicalDevice());
    const DxgiAdapterFacts facts =
        ReadDxgiAdapterFacts(physicalDevice->GetDXGIAdapter());
    EXPECT_EQ(info.adapterType,
              facts.software ? WGPUAdapterType_CPU : WGPUAdapterType_DiscreteGPU);
    EXPECT_EQ(info.vendorID, facts.vendorId);
    ExpectDxgiName(ToString(info.device), facts);
    // Searching backwards from position 0 makes this a prefix test: the result is 0 if the
    // description starts with the text and npos otherwise. The version that follows is not
    // checked.
    EXPECT_EQ(ToString(info.description).rfind("D3D12 driver version ", 0), 0u)
        << ToString(info.description);
    // Frees the strings the API allocated for the info, so it has to come after their last use.
    Procs().adapterInfoFreeMembers(info);
}

TEST_F(D3DDeviceTest, DeviceReachesTheBackendsFactoryAndFunctions) {
    ASSERT_NE(gConnectedBackend, nullptr);
    auto* device = static_cast<Device*>(FromAPI(mDevice));
    ComPtr<IDXGIFactory4> factory = device->GetFactory();
    ASSERT_NE(factory, nullptr);
    // Compares addresses, so a second factory with the same properties would not pass.
    EXPECT_EQ(factory.Get(), gConnectedBackend->GetFactory().Get());
    EXPECT_EQ(device->GetPlatformFunctions(), gConnectedBackend->GetPlatformFunctions());
    EXPECT_NE(device->GetPlatformFunctions()->CreateDXGIFactory2, nullptr);

    // The keyed-mutex disposal reaches the backend's device.
    device->RetireKeyedMutex(nullptr);
    // Retiring null still appends an entry, so a size of 1 shows that the virtual call reached
    // TestDevice.
    EXPECT_EQ(static_cast<TestDevice*>(device)->retiredKeyedMutexes.size(), 1u);
}

// The device's queue is a d3d::Queue: submitted work completes through its
// serial waits.
TEST_F(D3DDeviceTest, QueueWorkDoneThroughTheDirect3DQueue) {
    // The getter returns a new reference, which is released at the end of the test.
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    ASSERT_NE(queue, nullptr);
    // A dynamic_cast, because the actual class is what is being tested; a static_cast would never
    // yield null here.
    EXPECT_NE(dynamic_cast<Queue*>(FromAPI(queue)), nullptr);
    // An empty submission is enough, as TestQueue ignores the commands it is given.
    Procs().queueSubmit(queue, 0, nullptr);
    // Starts at a value that is no real outcome, so a callback that never ran cannot be mistaken
    // for success.
    WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Force32;
    WGPUQueueWorkDoneCallbackInfo info = {};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUQueueWorkDoneStatus result, WGPUStringView, void* userdata1, void*) {
        *static_cast<WGPUQueueWorkDoneStatus*>(userdata1) = result;
    };
    info.userdata1 = &status;
    Wait(Procs().queueOnSubmittedWorkDone(queue, info));
    EXPECT_EQ(status, WGPUQueueWorkDoneStatus_Success);
    Procs().queueRelease(queue);
}

}  // namespace
}  // namespace velt::native::d3d
