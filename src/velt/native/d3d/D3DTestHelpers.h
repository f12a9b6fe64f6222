// Test doubles of the Direct3D bases: a backend that makes its physical
// devices as both Direct3D backends do, a physical device and a device with
// what a backend adds left trivial, and a queue whose serials complete at
// submission.
#ifndef VELT_NATIVE_D3D_D3DTESTHELPERS_H_
#define VELT_NATIVE_D3D_D3DTESTHELPERS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Instance.h"
#include "velt/native/Limits.h"
#include "velt/native/QuerySet.h"
#include "velt/native/SharedFence.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/DeviceD3D.h"
#include "velt/native/d3d/PhysicalDeviceD3D.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "velt/native/d3d/QueueD3D.h"
#include "velt/native/d3d/testing/ConnectTestBackendD3D.h"

namespace velt::native::d3d {

// Nothing runs on a GPU: every serial is complete once submitted.
class TestQueue final : public Queue {
  public:
    TestQueue(DeviceBase* device, const WGPUQueueDescriptor* descriptor)
        : Queue(device, descriptor) {}

    // The fence a test gave, else an error.
    ResultOrError<Ref<SharedFenceBase>> GetOrCreateSharedFence() override {
        // Returning the member copies the Ref, so the queue keeps its own reference and repeated
        // calls hand out the same fence.
        if (sharedFence != nullptr) {
            return sharedFence;
        }
        // With no fence set the caller gets an error, never a null Ref, so the missing fence
        // surfaces through the usual error propagation.
        return VELT_INTERNAL_ERROR("No shared fences in tests.");
    }

    // Public so that a test can assign it at any time; it is read afresh on each
    // GetOrCreateSharedFence call.
    Ref<SharedFenceBase> sharedFence;
    void MarkPendingCommandsForFlush() override {}
    // No work is ever outstanding, so destruction has nothing to wait for.
    MaybeError WaitForIdleBeforeDestruction() override { return {}; }
    // No fence is read. The last submitted serial is reported as completed, so if serial 3 was
    // submitted last, the next check returns 3 and whatever waits on serials 1 to 3 can finish.
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override {
        return GetLastSubmittedSerial();
    }
    // Constant, in step with the empty MarkPendingCommandsForFlush and SubmitPendingCommands: this
    // queue never holds recorded work back, so a wait need not flush first.
    bool HasPendingCommands() const override { return false; }
    MaybeError SubmitPendingCommands() override { return {}; }

  protected:
    // Accepts the command buffers without looking at them. It does not touch the serials either;
    // completion is derived from GetLastSubmittedSerial in CheckAndUpdateCompletedSerials.
    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override {
        return {};
    }
    // Signals the event at once, whatever the serial, because a submitted serial already counts as
    // complete here. An event left unsignalled would block its waiter, as no GPU work will ever
    // signal it later.
    HRESULT ArmEventForSerial(ExecutionSerial serial, HANDLE event) override {
        // SetEvent returns zero on failure, which has to be turned into a failing HRESULT for the
        // caller.
        return SetEvent(event) ? S_OK : E_FAIL;
    }
};

// The device's empty layout needs one; nothing of the backend's own.
class TestBindGroupLayout final : public BindGroupLayoutInternalBase {
  public:
    using BindGroupLayoutInternalBase::BindGroupLayoutInternalBase;

  private:
    // Private, so code outside the class can neither put a layout on the stack nor delete one
    // directly; its lifetime runs through Ref.
    ~TestBindGroupLayout() override = default;
};

// A device that makes no objects of its own but bind group layouts; it records the keyed mutexes
// given to it for disposal.
class TestDevice final : public Device {
  public:
    // Builds the device in two steps, construction and then Initialize, and returns it only if
    // both are done. DiscoveryPhysicalDevice::CreateDeviceImpl forwards here.
    static ResultOrError<Ref<DeviceBase>> Create(AdapterBase* adapter,
                                                 const Unpacked<DeviceDescriptor>& descriptor,
                                                 const ToggleStates& deviceToggles,
                                                 Ref<DeviceLostEvent>&& lostEvent) {
        // The Ref takes hold before anything can fail, so an early return from VELT_TRY below
        // releases the half-built device.
        Ref<TestDevice> device =
            AcquireRef(new TestDevice(adapter, descriptor, deviceToggles, std::move(lostEvent)));
        // The queue's constructor needs the device pointer, so the queue can only be made once the
        // device exists. Its descriptor is the one nested in the device's descriptor.
        VELT_TRY(
            device->Initialize(AcquireRef(new TestQueue(device.Get(), &descriptor->defaultQueue))));
        return Ref<DeviceBase>(std::move(device));
    }

    // Keeps the mutex instead of releasing it, so a test can count and inspect what was retired. A
    // null pointer is recorded too: one call with null takes the size from 0 to 1.
    void RetireKeyedMutex(ComPtr<IDXGIKeyedMutex> keyedMutex) override {
        retiredKeyedMutexes.push_back(std::move(keyedMutex));
    }

    // In order of retirement; the references are held until the device is destroyed or a test
    // clears them.
    std::vector<ComPtr<IDXGIKeyedMutex>> retiredKeyedMutexes;

  private:
    using Device::Device;
    // Destroy has to run here, while the object is still a TestDevice: from a base class
    // destructor, virtual calls would no longer reach the overrides of this class.
    ~TestDevice() override { Destroy(); }

    MaybeError TickImpl() override { return {}; }
    // This and the other creation and copy hooks below return an error, apart from
    // CreateBindGroupLayoutImpl. A test that strays into one sees a message naming the object
    // instead of a null object.
    ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) override {
        return VELT_INTERNAL_ERROR("No buffers in tests.");
    }
    MaybeError CopyFromStagingToBufferImpl(BufferBase* source,
                                           uint64_t sourceOffset,
                                           BufferBase* destination,
                                           uint64_t destinationOffset,
                                           uint64_t size) override {
        return VELT_INTERNAL_ERROR("No copies in tests.");
    }
    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override {
        return VELT_INTERNAL_ERROR("No textures in tests.");
    }
    ResultOrError<Ref<TextureViewBase>> CreateTextureViewImpl(
        TextureBase* texture,
        const Unpacked<TextureViewDescriptor>& descriptor) override {
        return VELT_INTERNAL_ERROR("No texture views in tests.");
    }
    ResultOrError<Ref<BindGroupBase>> CreateBindGroupImpl(
        const BindGroupDescriptor* descriptor) override {
        return VELT_INTERNAL_ERROR("No bind groups in tests.");
    }
    ResultOrError<Ref<QuerySetBase>> CreateQuerySetImpl(
        const QuerySetDescriptor* descriptor) override {
        return VELT_INTERNAL_ERROR("No query sets in tests.");
    }
    // This hook has to succeed, since an error here would also fail the creation of the device's
    // empty layout.
    ResultOrError<Ref<BindGroupLayoutInternalBase>> CreateBindGroupLayoutImpl(
        const BindGroupLayoutDescriptor* descriptor) override {
        return Ref<BindGroupLayoutInternalBase>(
            AcquireRef(new TestBindGroupLayout(this, descriptor)));
    }
};

// A physical device with what a backend's own adds left trivial; it makes
// TestDevices and supports the core feature level only when told to.
class DiscoveryPhysicalDevice final : public PhysicalDevice {
  public:
    // The core support flag is copied in at construction, so changing
    // DiscoveryBackend::supportsCore later does not alter a physical device that already exists.
    DiscoveryPhysicalDevice(Backend* backend,
                            ComPtr<IDXGIAdapter3> adapter,
                            wgpu::BackendType type,
                            bool supportsCore)
        : PhysicalDevice(backend, std::move(adapter), type), mSupportsCore(supportsCore) {}

    bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                              InstanceBase* instance) const override {
        // Compatibility is accepted in both modes. With mSupportsCore false, a Core request gives
        // false and a Compatibility request gives true; with it true, both give true.
        return mSupportsCore || featureLevel == wgpu::FeatureLevel::Compatibility;
    }
    bool SupportsExternalImageImport() const override { return false; }
    // Neither toggle hook changes anything, so the toggles stay as the shared code set them.
    void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                    ToggleStates* adapterToggles) const override {}
    void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                   ToggleStates* deviceToggles) const override {}
    void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const override {}

  private:
    // Every device made from this physical device is a TestDevice, which is what makes the
    // downcast in TestDeviceFixture::GetDevice valid.
    ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(AdapterBase* adapter,
                                                    const Unpacked<DeviceDescriptor>& descriptor,
                                                    const ToggleStates& deviceToggles,
                                                    Ref<DeviceLostEvent>&& lostEvent) override {
        return TestDevice::Create(adapter, descriptor, deviceToggles, std::move(lostEvent));
    }
    // The one feature the shared Direct3D classes ask about.
    void InitializeSupportedFeaturesImpl() override {
        EnableFeature(Feature::SharedFenceDXGISharedHandle);
    }
    MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) override {
        // The limits come from the defaults and not from the DXGI adapter, so they do not vary
        // with the machine that runs the tests.
        SetDefaultLimitsForFeatureLevel(limits);
        return {};
    }
    FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName feature,
        const ToggleStates& toggles) const override {
        // Adds no restriction of its own: the result is the default one for any feature and any
        // toggles.
        return {};
    }

    bool mSupportsCore;
};

// Makes its physical devices as both Direct3D backends do; counts them, and
// can refuse them.
class DiscoveryBackend final : public Backend {
  public:
    DiscoveryBackend(InstanceBase* instance, wgpu::BackendType type) : Backend(instance, type) {}

    // Counts attempts, not successes: a refused adapter and one that fails to initialise are
    // included.
    int createdCount = 0;
    // Read each time a physical device is made, so a test has to set it before the adapters are
    // discovered.
    bool supportsCore = true;
    // Also read on each attempt; while true, no physical device is made.
    bool refuse = false;

  protected:
    // Counts the attempt, applies the refusal, then queries, constructs and initialises. The
    // caller receives either an initialised physical device or an error, never one that is half
    // set up.
    ResultOrError<Ref<PhysicalDeviceBase>> CreatePhysicalDeviceForAdapter(
        ComPtr<IDXGIAdapter> adapter) override {
        ++createdCount;
        // Tested after the count so that a refusal can be told from never being asked: two refused
        // adapters leave createdCount at 2 with no physical device.
        if (refuse) {
            return VELT_INTERNAL_ERROR("The adapter was refused.");
        }
        ComPtr<IDXGIAdapter3> adapter3;
        // The physical device is constructed from an IDXGIAdapter3, so an adapter that lacks that
        // interface ends here with an error.
        VELT_TRY(CheckHRESULTImpl(adapter.As(&adapter3), "DXGIAdapter retrieval"));
        Ref<PhysicalDeviceBase> physicalDevice = AcquireRef(
            new DiscoveryPhysicalDevice(this, std::move(adapter3), GetType(), supportsCore));
        // The Ref already owns the object, so a failed Initialize releases it on the way out.
        VELT_TRY(physicalDevice->Initialize());
        return physicalDevice;
    }
};

// The instance's Direct3D 12 connection as a DiscoveryBackend.
inline std::unique_ptr<BackendConnection> ConnectDiscoveryD3D12(InstanceBase* instance,
                                                                wgpu::BackendType type) {
    // The first lambda makes the backend and the second, which is handed the platform functions,
    // leaves them unchanged.
    return ConnectTestBackend<PlatformFunctions>(
        type, wgpu::BackendType::D3D12,
        [&] { return std::make_unique<DiscoveryBackend>(instance, type); },
        [](PlatformFunctions*) {});
}

// A TestDevice with a TestQueue on the llvmpipe adapter, made through the C
// interface, with the given features.
class TestDeviceFixture : public testing::Test {
  protected:
    // Called by the test itself, not from SetUp, so that each test can choose its features. A
    // failed ASSERT returns from this function alone; TearDown still releases what had been
    // obtained by then.
    void SetUpDevice(std::vector<WGPUFeatureName> features = {}) {
        WGPUInstanceDescriptor instanceDescriptor = {};
        // Wait passes a nonzero timeout to instanceWaitAny, which an instance accepts only with
        // timed waits enabled.
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&instanceDescriptor);
        ASSERT_NE(mInstance, nullptr);
        // Has to be in place before the adapter request, so that the Direct3D 12 connection is
        // made by the test backend.
        FromAPI(mInstance)->SetBackendConnectorForTesting(&ConnectDiscoveryD3D12);

        WGPURequestAdapterOptions options = {};
        // Met because supportsCore starts as true; with it false, SupportsFeatureLevel would turn
        // Core down.
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_D3D12;
        WGPURequestAdapterCallbackInfo adapterCallback = {};
        // The callback runs only inside instanceWaitAny, so mAdapter is written on this thread
        // before Wait returns.
        adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        // The status is dropped because the handle decides: a failed request leaves it null, which
        // the assertion after the wait catches.
        adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                      void* userdata1,
                                      void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        adapterCallback.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, adapterCallback));
        ASSERT_NE(mAdapter, nullptr);

        WGPUDeviceDescriptor descriptor = {};
        // The vector is a by-value parameter, so its storage outlives the request. When it is
        // empty the count is 0 and no feature is required.
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        WGPURequestDeviceCallbackInfo deviceCallback = {};
        deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice device,
                                     WGPUStringView message, void* userdata1, void* userdata2) {
            *static_cast<WGPUDevice*>(userdata1) = device;
            *static_cast<std::string*>(userdata2) = ToString(message);
        };
        // Safe to pass by address because Wait runs the callback before this local goes out of
        // scope; the text explains a null device in the assertion.
        std::string message;
        deviceCallback.userdata1 = &mDevice;
        deviceCallback.userdata2 = &message;
        Wait(Procs().adapterRequestDevice(mAdapter, &descriptor, deviceCallback));
        ASSERT_NE(mDevice, nullptr) << message;
    }

    // Releases in the reverse order of creation. The null checks cover a setup that stopped part
    // way and a test that never called SetUpDevice.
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

    // Drives one future to completion, running its callback on the calling thread. The checks are
    // EXPECTs, so a failure is recorded and the caller goes on to its own assertion on the handle.
    void Wait(WGPUFuture future) {
        WGPUFutureWaitInfo info = {future, 0};
        EXPECT_EQ(Procs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX), WGPUWaitStatus_Success);
        EXPECT_EQ(info.completed, 1u);
    }

    // Valid only after SetUpDevice has succeeded, since it converts mDevice without a null check.
    TestDevice* GetDevice() { return static_cast<TestDevice*>(FromAPI(mDevice)); }
    TestQueue* GetQueue() { return static_cast<TestQueue*>(GetDevice()->GetQueue()); }

    // Each handle holds one reference, which TearDown gives back.
    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
    WGPUDevice mDevice = nullptr;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_D3DTESTHELPERS_H_
