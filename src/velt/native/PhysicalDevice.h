// The backend-independent part of one GPU (or software renderer) that a
// backend discovered: its identity, supported features and limits, and the
// feature checks that adapters and device requests rely on.
#ifndef VELT_NATIVE_PHYSICALDEVICE_H_
#define VELT_NATIVE_PHYSICALDEVICE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velt/foundation/GpuInfo.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/FeaturesSet.h"
#include "velt/native/Limits.h"
#include "webgpu/webgpu.h"

namespace wgpu {
enum class AdapterType : uint32_t;
enum class BackendType : uint32_t;
enum class FeatureLevel : uint32_t;
enum class FeatureName : uint32_t;
enum class TextureFormat : uint32_t;
}  // namespace wgpu

namespace velt::platform {
class Platform;
}  // namespace velt::platform

namespace velt::native {

class AdapterBase;
class DeviceBase;
class DeviceLostEvent;
class InstanceBase;
class Surface;
class ToggleStates;

// What a backend can present to one surface with: the usages its textures
// may have, then the formats, present modes and alpha modes in the order the
// backend prefers them.
struct PhysicalDeviceSurfaceCapabilities {
    WGPUTextureUsage usages = 0;
    std::vector<WGPUTextureFormat> formats;
    std::vector<WGPUPresentMode> presentModes;
    std::vector<WGPUCompositeAlphaMode> alphaModes;
};

// The answer of one feature check: success, or failure with the reason that
// the caller embeds in its own error.
struct FeatureValidationResult {
    FeatureValidationResult() = default;
    explicit FeatureValidationResult(std::string message)
        : success(false), errorMessage(std::move(message)) {}

    bool success = true;
    std::string errorMessage;
};

// The backend-specific structures an adapter-info request may chain; null
// when absent. The chain has been validated before a backend sees it.
struct AdapterInfoExtensions {
    WGPUAdapterPropertiesSubgroups* subgroups = nullptr;
    WGPUVeltAdapterPropertiesPowerPreference* powerPreference = nullptr;
    WGPUAdapterPropertiesMemoryHeaps* memoryHeaps = nullptr;
    WGPUAdapterPropertiesD3D* d3d = nullptr;
    WGPUAdapterPropertiesVk* vk = nullptr;
    WGPUAdapterPropertiesSubgroupMatrixConfigs* subgroupMatrixConfigs = nullptr;
};

// Made and initialised once by its backend's discovery, then only read.
class PhysicalDeviceBase : public RefCounted {
  public:
    explicit PhysicalDeviceBase(wgpu::BackendType backendType);

    // Runs the initialisation hooks in order: identity, vendor and
    // architecture names, the always-on features, the backend's features,
    // then the supported limits (clamped to Velt's own maxima). The first
    // failing hook's error is returned with a context line naming the
    // backend, or for limits the device.
    MaybeError Initialize();

    uint32_t GetVendorId() const { return mVendorId; }
    uint32_t GetDeviceId() const { return mDeviceId; }
    const std::string& GetVendorName() const { return mVendorName; }
    const std::string& GetArchitectureName() const { return mArchitectureName; }
    const std::string& GetName() const { return mName; }
    const std::string& GetDriverDescription() const { return mDriverDescription; }
    const GpuDriverVersion& GetDriverVersion() const { return mDriverVersion; }
    wgpu::AdapterType GetAdapterType() const { return mAdapterType; }
    wgpu::BackendType GetBackendType() const { return mBackendType; }
    uint32_t GetSubgroupMinSize() const { return mSubgroupMinSize; }
    uint32_t GetSubgroupMaxSize() const { return mSubgroupMaxSize; }
    const CombinedLimits& GetLimits() const { return mLimits; }

    // The supported features that pass ValidateFeatureSupportedWithToggles
    // under `toggles`.
    FeaturesSet GetSupportedFeatures(const ToggleStates& toggles) const;
    // Fails for a value that names no feature, a feature this device lacks,
    // an experimental feature without allow_unsafe_apis, or the backend's
    // own refusal, in that order.
    FeatureValidationResult ValidateFeatureSupportedWithToggles(wgpu::FeatureName feature,
                                                                const ToggleStates& toggles) const;

    // Whether an adapter of `featureLevel` can be served; a refusing backend
    // may tell `instance` (when not null) why.
    virtual bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                                      InstanceBase* instance) const = 0;
    virtual bool SupportsExternalImageImport() const = 0;
    // Sets the backend's defaults (or forced values) of adapter-stage and
    // device-stage toggles.
    virtual void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                            ToggleStates* adapterToggles) const = 0;
    virtual void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                           ToggleStates* deviceToggles) const = 0;
    // Fills the backend-specific structures of an adapter-info request that
    // are present. Arrays it hands out are allocated with array new.
    virtual void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const = 0;
    // Fills the chained format-modifier list of a format-capabilities
    // request; the default leaves it as it is.
    virtual void PopulateFormatModifierInfo(wgpu::TextureFormat format,
                                            WGPUVeltDrmFormatCapabilities* capabilities) const;
    // Makes the backend's device for `adapter` from a descriptor the adapter
    // validated; `lostEvent` is the request's device-lost event.
    ResultOrError<Ref<DeviceBase>> CreateDevice(AdapterBase* adapter,
                                                const Unpacked<DeviceDescriptor>& descriptor,
                                                const ToggleStates& deviceToggles,
                                                Ref<DeviceLostEvent>&& lostEvent);

    // Only the Direct3D backends can do this; the default fails with an
    // Internal error.
    virtual MaybeError ResetInternalDeviceForTesting();

    // What this device can present to `surface` with (Surface.cc); the
    // default refuses surfaces with a validation error, for backends without
    // presentation.
    virtual ResultOrError<PhysicalDeviceSurfaceCapabilities> GetSurfaceCapabilities(
        InstanceBase* instance,
        const Surface* surface) const;

  protected:
    ~PhysicalDeviceBase() override;

    // Adds the feature with index `feature` to the supported set.
    void EnableFeature(Feature feature);
    // The default limits of the core level when this device supports it,
    // else those of the compatibility level.
    void SetDefaultLimitsForFeatureLevel(CombinedLimits* limits) const;

    // Identity, written by the backend's InitializeImpl.
    uint32_t mVendorId = 0xFFFFFFFF;
    std::string mVendorName;
    std::string mArchitectureName;
    uint32_t mDeviceId = 0xFFFFFFFF;
    std::string mName;
    wgpu::AdapterType mAdapterType;
    GpuDriverVersion mDriverVersion;
    std::string mDriverDescription;
    uint32_t mSubgroupMinSize = 0;
    uint32_t mSubgroupMaxSize = 0;

  private:
    virtual MaybeError InitializeImpl() = 0;
    // Constructs the backend device and runs its initialisation.
    virtual ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(
        AdapterBase* adapter,
        const Unpacked<DeviceDescriptor>& descriptor,
        const ToggleStates& deviceToggles,
        Ref<DeviceLostEvent>&& lostEvent) = 0;
    virtual void InitializeSupportedFeaturesImpl() = 0;
    virtual MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) = 0;
    // Names the vendor and the architecture from the PCI ids.
    virtual void InitializeVendorArchitectureImpl();
    virtual FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName feature,
        const ToggleStates& toggles) const = 0;
    virtual MaybeError ResetInternalDeviceForTestingImpl();

    wgpu::BackendType mBackendType;
    FeaturesSet mSupportedFeatures;
    CombinedLimits mLimits;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PHYSICALDEVICE_H_
