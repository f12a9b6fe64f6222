/*
 * Provides an adapter and device that need no GPU: the adapter reports fixed properties, enables
 * every feature and creates devices, which count memory against a budget and put off host-side
 * work. The backend makes one physical device at the first discovery and hands out the same one
 * afterwards. Operations queued on a device wait in order until RunPendingOperations, called by
 * the tick among others, runs them, empties the list and lets the queue refresh its completed
 * serial. Destroying the device drops waiting operations without running them.
 */
#include "velt/native/null/DeviceNull.h"

#include <cstdlib>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Limits.h"
#include "velt/native/null/QueueNull.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::null {

namespace {

// What the null device reports as its memory: one heap of 1 GiB that is
// device-local, host-visible and host-cached.
constexpr WGPUHeapProperty kNullHeapProperties =
    WGPUHeapProperty_DeviceLocal | WGPUHeapProperty_HostVisible | WGPUHeapProperty_HostCached;
// Only reported to the application; allocations are checked against kMemoryBudget instead.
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

// Each extension struct is optional, and a null pointer means that there is nothing to fill in for
// it.
void PhysicalDevice::PopulateBackendProperties(const AdapterInfoExtensions& extensions) const {
    if (extensions.subgroups != nullptr) {
        extensions.subgroups->subgroupMinSize = 4;
        extensions.subgroups->subgroupMaxSize = 128;
    }
    if (extensions.memoryHeaps != nullptr) {
        // Freed by the memory-heaps free-members entry point.
        auto* heaps = new WGPUMemoryHeapInfo[1];
        heaps[0] = {kNullHeapProperties, kNullHeapSize};
        // Must match the length of the array allocated above, whose ownership passes to the
        // receiver of the struct.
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
        // Relies on the Feature values running from 0 to kFeatureCount - 1 without gaps.
        EnableFeature(static_cast<Feature>(i));
    }
}

MaybeError PhysicalDevice::InitializeSupportedLimitsImpl(CombinedLimits* limits) {
    // The defaults go in first, so that the two values set below are not overwritten by them.
    SetDefaultLimitsForFeatureLevel(limits);
    limits->experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = 64;
    // The limit of velt-texel-copy-buffer-row-alignment, which this adapter
    // offers: host copies take any row pitch, and 4 keeps every row of
    // 4-byte texels aligned as other backends do.
    limits->texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment = 4;
    return {};
}

ResultOrError<Ref<DeviceBase>> PhysicalDevice::CreateDeviceImpl(
    AdapterBase* adapter,
    const Unpacked<DeviceDescriptor>& descriptor,
    const ToggleStates& deviceToggles,
    Ref<DeviceBase::DeviceLostEvent>&& lostEvent) {
    return Device::Create(adapter, descriptor, deviceToggles, std::move(lostEvent));
}

FeatureValidationResult PhysicalDevice::ValidateFeatureSupportedWithTogglesImpl(
    wgpu::FeatureName feature,
    const ToggleStates& toggles) const {
    // An empty result raises no objection, whatever the feature or toggles.
    return {};
}

PendingOperation::~PendingOperation() = default;

ResultOrError<Ref<DeviceBase>> Device::Create(AdapterBase* adapter,
                                              const Unpacked<DeviceDescriptor>& descriptor,
                                              const ToggleStates& deviceToggles,
                                              Ref<DeviceLostEvent>&& lostEvent) {
    Ref<Device> device =
        AcquireRef(new Device(adapter, descriptor, deviceToggles, std::move(lostEvent)));
    // On an error this returns early, and the local Ref releases the partly set up device.
    VELT_TRY(device->Initialize(descriptor));
    return Ref<DeviceBase>(std::move(device));
}

Device::~Device() {
    // Called here and not left to the base destructor, because by then virtual calls would no
    // longer reach this class's DestroyImpl.
    Destroy();
    mPendingOperations.clear();
}

MaybeError Device::Initialize(const Unpacked<DeviceDescriptor>& descriptor) {
    // The queue is made first and handed to the base, which completes the initialisation.
    return DeviceBase::Initialize(Queue::Create(this, &descriptor->defaultQueue));
}

MaybeError Device::IncrementMemoryUsage(uint64_t bytes) {
    // Written so that neither side can overflow.
    if (bytes > kMemoryBudget || mMemoryUsage > kMemoryBudget - bytes) {
        return VELT_OUT_OF_MEMORY_ERROR("Out of memory.");
    }
    mMemoryUsage += bytes;
    return {};
}

void Device::ReleaseMemoryUsage(uint64_t bytes) {
    // The count is unsigned and unchecked here, so `bytes` must be an amount that
    // IncrementMemoryUsage accepted earlier and that has not been given back yet.
    mMemoryUsage -= bytes;
}

void Device::QueuePendingOperation(std::unique_ptr<PendingOperation> operation) {
    mPendingOperations.push_back(std::move(operation));
}

// Runs operations in the order they were queued. Run must not queue another one on this device,
// since growing the vector would invalidate the loop's iterators.
MaybeError Device::RunPendingOperations() {
    for (const std::unique_ptr<PendingOperation>& operation : mPendingOperations) {
        operation->Run();
    }
    mPendingOperations.clear();
    // Comes after the loop, so that the work is done before its serial can count as completed. A
    // device without a queue skips this step, and an error here leaves the operations already run
    // and removed.
    if (QueueBase* queue = GetQueue()) {
        VELT_TRY(queue->RefreshCompletedSerial());
    }
    return {};
}

void Device::DropPendingOperations() {
    // Destroys the operations unrun, which also releases the references they hold, such as a
    // staging buffer's.
    mPendingOperations.clear();
}

MaybeError Device::TickImpl() {
    return RunPendingOperations();
}

void Device::DestroyImpl() {
    DropPendingOperations();
}

Backend::Backend(InstanceBase* instance) : BackendConnection(instance, wgpu::BackendType::Null) {}

Backend::~Backend() = default;

std::vector<Ref<PhysicalDeviceBase>> Backend::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
    // The null adapter is not offered as a fallback adapter, so such a request finds nothing; no
    // other option is looked at.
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
        // Stored only after it has initialised, so later calls find a ready device and skip this
        // block.
        mPhysicalDevice = std::move(physicalDevice);
    }
    return {Ref<PhysicalDeviceBase>(mPhysicalDevice)};
}

std::unique_ptr<BackendConnection> Connect(InstanceBase* instance) {
    return std::make_unique<Backend>(instance);
}

}  // namespace velt::native::null
