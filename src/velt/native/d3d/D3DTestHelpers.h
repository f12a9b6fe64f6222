// Test doubles of the Direct3D bases: a backend that makes its physical
// devices as both Direct3D backends do, a physical device and a device with
// what a backend adds left trivial, and a queue whose serials complete at
// submission.
#ifndef VELT_NATIVE_D3D_D3DTESTHELPERS_H_
#define VELT_NATIVE_D3D_D3DTESTHELPERS_H_

#include <utility>
#include <vector>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Limits.h"
#include "velt/native/QuerySet.h"
#include "velt/native/SharedFence.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/DeviceD3D.h"
#include "velt/native/d3d/PhysicalDeviceD3D.h"
#include "velt/native/d3d/QueueD3D.h"

namespace velt::native::d3d {

// Nothing runs on a GPU: every serial is complete once submitted.
class TestQueue final : public Queue {
  public:
    TestQueue(DeviceBase* device, const WGPUQueueDescriptor* descriptor)
        : Queue(device, descriptor) {}

    ResultOrError<Ref<SharedFenceBase>> GetOrCreateSharedFence() override {
        return VELT_INTERNAL_ERROR("No shared fences in tests.");
    }
    void MarkPendingCommandsForFlush() override {}
    MaybeError WaitForIdleBeforeDestruction() override { return {}; }
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override {
        return GetLastSubmittedSerial();
    }
    bool HasPendingCommands() const override { return false; }
    MaybeError SubmitPendingCommands() override { return {}; }

  protected:
    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override {
        return {};
    }
    HRESULT ArmEventForSerial(ExecutionSerial serial, HANDLE event) override {
        return SetEvent(event) ? S_OK : E_FAIL;
    }
};

// The device's empty layout needs one; nothing of the backend's own.
class TestBindGroupLayout final : public BindGroupLayoutInternalBase {
  public:
    using BindGroupLayoutInternalBase::BindGroupLayoutInternalBase;

  private:
    ~TestBindGroupLayout() override = default;
};

// A device that makes no objects of its own but bind group layouts; it records the keyed mutexes
// given to it for disposal.
class TestDevice final : public Device {
  public:
    static ResultOrError<Ref<DeviceBase>> Create(AdapterBase* adapter,
                                                 const Unpacked<DeviceDescriptor>& descriptor,
                                                 const ToggleStates& deviceToggles,
                                                 Ref<DeviceLostEvent>&& lostEvent) {
        Ref<TestDevice> device =
            AcquireRef(new TestDevice(adapter, descriptor, deviceToggles, std::move(lostEvent)));
        VELT_TRY(
            device->Initialize(AcquireRef(new TestQueue(device.Get(), &descriptor->defaultQueue))));
        return Ref<DeviceBase>(std::move(device));
    }

    void RetireKeyedMutex(ComPtr<IDXGIKeyedMutex> keyedMutex) override {
        retiredKeyedMutexes.push_back(std::move(keyedMutex));
    }

    std::vector<ComPtr<IDXGIKeyedMutex>> retiredKeyedMutexes;

  private:
    using Device::Device;
    ~TestDevice() override { Destroy(); }

    MaybeError TickImpl() override { return {}; }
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
    DiscoveryPhysicalDevice(Backend* backend,
                            ComPtr<IDXGIAdapter3> adapter,
                            wgpu::BackendType type,
                            bool supportsCore)
        : PhysicalDevice(backend, std::move(adapter), type), mSupportsCore(supportsCore) {}

    bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                              InstanceBase* instance) const override {
        return mSupportsCore || featureLevel == wgpu::FeatureLevel::Compatibility;
    }
    bool SupportsExternalImageImport() const override { return false; }
    void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                    ToggleStates* adapterToggles) const override {}
    void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                   ToggleStates* deviceToggles) const override {}
    void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const override {}

  private:
    ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(AdapterBase* adapter,
                                                    const Unpacked<DeviceDescriptor>& descriptor,
                                                    const ToggleStates& deviceToggles,
                                                    Ref<DeviceLostEvent>&& lostEvent) override {
        return TestDevice::Create(adapter, descriptor, deviceToggles, std::move(lostEvent));
    }
    void InitializeSupportedFeaturesImpl() override {}
    MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) override {
        SetDefaultLimitsForFeatureLevel(limits);
        return {};
    }
    FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName feature,
        const ToggleStates& toggles) const override {
        return {};
    }

    bool mSupportsCore;
};

// Makes its physical devices as both Direct3D backends do; counts them, and
// can refuse them.
class DiscoveryBackend final : public Backend {
  public:
    DiscoveryBackend(InstanceBase* instance, wgpu::BackendType type) : Backend(instance, type) {}

    int createdCount = 0;
    bool supportsCore = true;
    bool refuse = false;

  protected:
    ResultOrError<Ref<PhysicalDeviceBase>> CreatePhysicalDeviceForAdapter(
        ComPtr<IDXGIAdapter> adapter) override {
        ++createdCount;
        if (refuse) {
            return VELT_INTERNAL_ERROR("The adapter was refused.");
        }
        ComPtr<IDXGIAdapter3> adapter3;
        VELT_TRY(CheckHRESULTImpl(adapter.As(&adapter3), "DXGIAdapter retrieval"));
        Ref<PhysicalDeviceBase> physicalDevice = AcquireRef(
            new DiscoveryPhysicalDevice(this, std::move(adapter3), GetType(), supportsCore));
        VELT_TRY(physicalDevice->Initialize());
        return physicalDevice;
    }
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_D3DTESTHELPERS_H_
