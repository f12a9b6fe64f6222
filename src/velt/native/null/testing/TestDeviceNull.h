// A null device whose answers to the questions the frontend asks backends
// are the test's to set, and the backend connection that makes it: install
// ConnectTestNull on an instance before its first adapter request, then
// reach the device as a TestDevice.
#ifndef VELT_NATIVE_NULL_TESTING_TESTDEVICENULL_H_
#define VELT_NATIVE_NULL_TESTING_TESTDEVICENULL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velt/native/ComputePipelineAsyncTraits.h"
#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/RenderPipelineAsyncTraits.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

class TestDevice final : public Device {
  public:
    static ResultOrError<Ref<DeviceBase>> Create(AdapterBase* adapter,
                                                 const Unpacked<DeviceDescriptor>& descriptor,
                                                 const ToggleStates& deviceToggles,
                                                 Ref<DeviceLostEvent>&& lostEvent) {
        Ref<TestDevice> device =
            AcquireRef(new TestDevice(adapter, descriptor, deviceToggles, std::move(lostEvent)));
        VELT_TRY(device->Initialize(descriptor));
        return Ref<DeviceBase>(std::move(device));
    }

    // The answers; the null device's (no to each) until a test sets them.
    bool needsNumWorkgroupsDuplication = false;
    bool skipsMultiDrawIndirectValidation = false;
    bool usesFirstIndexForIndexBufferOffset = false;
    // Asynchronous pipeline creations initialise their pipelines on a worker
    // thread, as the GPU backends do, instead of at once.
    bool initializesPipelinesOnWorker = false;
    // Render pipeline creations fail with this validation error (empty:
    // they succeed), as the backend's would.
    std::string renderPipelineCreationError;

    bool NeedsNumWorkgroupsDuplication(const ComputePipelineBase*) const override {
        return needsNumWorkgroupsDuplication;
    }
    bool SkipsMultiDrawIndirectValidation() const override {
        return skipsMultiDrawIndirectValidation;
    }
    bool UsesFirstIndexForIndexBufferOffset() const override {
        return usesFirstIndexForIndexBufferOffset;
    }

  private:
    using Device::Device;
    ~TestDevice() override = default;

    void InitializeComputePipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) override {
        if (initializesPipelinesOnWorker) {
            event->InitializeAsync();
        } else {
            Device::InitializeComputePipelineAsyncImpl(std::move(event));
        }
    }
    void InitializeRenderPipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) override {
        if (initializesPipelinesOnWorker) {
            event->InitializeAsync();
        } else {
            Device::InitializeRenderPipelineAsyncImpl(std::move(event));
        }
    }
    ResultOrError<Ref<RenderPipelineBase>> CreateUninitializedRenderPipelineImpl(
        const Unpacked<RenderPipelineDescriptor>& descriptor) override {
        if (!renderPipelineCreationError.empty()) {
            return VELT_VALIDATION_ERROR("%s", renderPipelineCreationError);
        }
        return Device::CreateUninitializedRenderPipelineImpl(descriptor);
    }
};

class TestPhysicalDevice final : public PhysicalDevice {
  private:
    ~TestPhysicalDevice() override = default;

    ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(
        AdapterBase* adapter,
        const Unpacked<DeviceDescriptor>& descriptor,
        const ToggleStates& deviceToggles,
        Ref<DeviceBase::DeviceLostEvent>&& lostEvent) override {
        return TestDevice::Create(adapter, descriptor, deviceToggles, std::move(lostEvent));
    }
};

// The null backend's connection with a TestPhysicalDevice in the place of
// its physical device.
class TestBackend final : public BackendConnection {
  public:
    explicit TestBackend(InstanceBase* instance)
        : BackendConnection(instance, wgpu::BackendType::Null) {}

    std::vector<Ref<PhysicalDeviceBase>> DiscoverPhysicalDevices(
        const WGPURequestAdapterOptions& options) override {
        if (options.forceFallbackAdapter) {
            return {};
        }
        if (mPhysicalDevice == nullptr) {
            Ref<TestPhysicalDevice> physicalDevice = AcquireRef(new TestPhysicalDevice());
            if (physicalDevice->Initialize().IsError()) {
                return {};
            }
            mPhysicalDevice = std::move(physicalDevice);
        }
        return {Ref<PhysicalDeviceBase>(mPhysicalDevice)};
    }

  private:
    Ref<TestPhysicalDevice> mPhysicalDevice;
};

// An InstanceBase::BackendConnector: the null backend as a TestBackend.
inline std::unique_ptr<BackendConnection> ConnectTestNull(InstanceBase* instance,
                                                          wgpu::BackendType type) {
    if (type != wgpu::BackendType::Null) {
        return nullptr;
    }
    return std::make_unique<TestBackend>(instance);
}

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_TESTING_TESTDEVICENULL_H_
