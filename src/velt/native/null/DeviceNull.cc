#include "velt/native/null/DeviceNull.h"

#include <cstdlib>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Features.h"
#include "velt/native/Limits.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::null {

namespace {

// What the null device reports as its memory: one heap of 1 GiB that is
// device-local, host-visible and host-cached.
constexpr WGPUHeapProperty kNullHeapProperties =
    WGPUHeapProperty_DeviceLocal | WGPUHeapProperty_HostVisible | WGPUHeapProperty_HostCached;
constexpr uint64_t kNullHeapSize = uint64_t{1} << 30;

}  // namespace

PhysicalDevice::PhysicalDevice() : PhysicalDeviceBase(wgpu::BackendType::Null) {
    mVendorId = 0;
    mDeviceId = 0;
    mName = "Null backend";
    mAdapterType = wgpu::AdapterType::CPU;
}

PhysicalDevice::~PhysicalDevice() = default;

bool PhysicalDevice::SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                                          InstanceBase* instance) const {
    return true;
}

bool PhysicalDevice::SupportsExternalImageImport() const {
    return false;
}

void PhysicalDevice::ApplyAdapterToggleDefaults(platform::Platform* platform,
                                                ToggleStates* adapterToggles) const {}

void PhysicalDevice::ApplyDeviceToggleDefaults(platform::Platform* platform,
                                               ToggleStates* deviceToggles) const {}

void PhysicalDevice::PopulateBackendProperties(const AdapterInfoExtensions& extensions) const {
    if (extensions.subgroups != nullptr) {
        extensions.subgroups->subgroupMinSize = 4;
        extensions.subgroups->subgroupMaxSize = 128;
    }
    if (extensions.memoryHeaps != nullptr) {
        // Freed by the memory-heaps free-members entry point.
        auto* heaps = new WGPUMemoryHeapInfo[1];
        heaps[0] = {kNullHeapProperties, kNullHeapSize};
        extensions.memoryHeaps->heapCount = 1;
        extensions.memoryHeaps->heapInfo = heaps;
    }
    if (extensions.d3d != nullptr) {
        extensions.d3d->shaderModel = 0;
    }
}

MaybeError PhysicalDevice::InitializeImpl() {
    return {};
}

void PhysicalDevice::InitializeSupportedFeaturesImpl() {
    // Everything, experimental features included: the frontend still guards
    // those behind allow_unsafe_apis.
    for (uint32_t i = 0; i < kFeatureCount; ++i) {
        EnableFeature(static_cast<Feature>(i));
    }
}

MaybeError PhysicalDevice::InitializeSupportedLimitsImpl(CombinedLimits* limits) {
    SetDefaultLimitsForFeatureLevel(limits);
    limits->experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = 64;
    return {};
}

FeatureValidationResult PhysicalDevice::ValidateFeatureSupportedWithTogglesImpl(
    wgpu::FeatureName feature,
    const ToggleStates& toggles) const {
    return {};
}

Backend::Backend(InstanceBase* instance) : BackendConnection(instance, wgpu::BackendType::Null) {}

Backend::~Backend() = default;

std::vector<Ref<PhysicalDeviceBase>> Backend::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
    if (options.forceFallbackAdapter) {
        return {};
    }
    if (mPhysicalDevice == nullptr) {
        Ref<PhysicalDevice> physicalDevice = AcquireRef(new PhysicalDevice());
        if (MaybeError initialized = physicalDevice->Initialize(); initialized.IsError()) {
            // None of the null device's hooks can fail.
            LogError() << "Null backend: " << initialized.AcquireError()->FormatFullMessage();
            std::abort();
        }
        mPhysicalDevice = std::move(physicalDevice);
    }
    return {Ref<PhysicalDeviceBase>(mPhysicalDevice)};
}

std::unique_ptr<BackendConnection> Connect(InstanceBase* instance) {
    return std::make_unique<Backend>(instance);
}

}  // namespace velt::native::null
