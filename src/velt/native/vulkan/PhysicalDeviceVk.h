// The Vulkan backend's physical device: one per VkPhysicalDevice the
// VulkanInstance lists. It gathers the device's information, decides whether
// the device is usable and whether it reaches the core feature level, and
// turns its Vulkan limits and features into WebGPU ones. The rules are free
// functions over a VulkanPhysicalDeviceInfo so they can be tested on
// synthetic devices.
#ifndef VELT_NATIVE_VULKAN_PHYSICALDEVICEVK_H_
#define VELT_NATIVE_VULKAN_PHYSICALDEVICEVK_H_

#include <memory>
#include <vector>

#include "velt/foundation/GpuInfo.h"
#include "velt/foundation/Ref.h"
#include "velt/native/Features.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native::vulkan {

class VulkanInstance;
struct VulkanFunctions;

// One subgroup-matrix configuration, in the WebGPU component-type values
// (1 f32, 2 f16, 3 u32, 4 i32).
struct SubgroupMatrixConfig {
    uint32_t componentType;
    uint32_t resultComponentType;
    uint32_t M;
    uint32_t N;
    uint32_t K;
};

// The driver version's parts: NVIDIA's four-part scheme; on Windows Intel's
// two-part build numbering; everything else (Mesa drivers, lavapipe, Intel
// on Linux) the standard Vulkan major.minor.patch encoding.
GpuDriverVersion DecodeVulkanDriverVersion(uint32_t vendorId, uint32_t driverVersion);

// The requirements a device must meet. `fatal` is the first failed
// requirement every feature level needs; `coreOnly` the first failed one
// only the core level needs or, when those all hold, the failure of the
// core limits (null when nothing failed).
struct DeviceRequirementsCheck {
    std::unique_ptr<ErrorData> fatal;
    std::unique_ptr<ErrorData> coreOnly;
};
DeviceRequirementsCheck CheckDeviceRequirements(const VulkanPhysicalDeviceInfo& info);

// The driver description: driver name, ": " + driver info when not empty,
// and " " + the version text unless it already occurs; without
// VK_KHR_driver_properties, "Vulkan driver version " + the version text.
std::string MakeDriverDescription(const VulkanPhysicalDeviceInfo& info,
                                  const std::string& versionText);

// 0 without subgroup-size control or with a single subgroup size; otherwise
// twice the minimum when that is within the maximum, else the minimum.
uint32_t ComputeDefaultComputeSubgroupSize(const VulkanPhysicalDeviceInfo& info);

// Fills `limits` from the device's Vulkan limits for `featureLevel` (Core or
// Compatibility), failing with an Internal error naming the first limit
// below the level's minimum. `*defaultComputeSubgroupSize` is set as a side
// result.
MaybeError ComputeSupportedLimits(const VulkanPhysicalDeviceInfo& info,
                                  wgpu::FeatureLevel featureLevel,
                                  CombinedLimits* limits,
                                  uint32_t* defaultComputeSubgroupSize);

// The optional features the device offers, and its subgroup-matrix
// configurations. Format and external-semaphore queries go through
// `functions` for `physicalDevice`.
std::vector<Feature> ComputeSupportedFeatures(const VulkanFunctions& functions,
                                              VkPhysicalDevice physicalDevice,
                                              const VulkanPhysicalDeviceInfo& info,
                                              uint32_t vendorId,
                                              uint32_t deviceId,
                                              std::vector<SubgroupMatrixConfig>* matrixConfigs);

// The device-stage toggle defaults (and forced values) for this device.
void ApplyVulkanDeviceToggles(const VulkanFunctions& functions,
                              VkPhysicalDevice physicalDevice,
                              const VulkanPhysicalDeviceInfo& info,
                              uint32_t vendorId,
                              uint32_t deviceId,
                              const GpuDriverVersion& driverVersion,
                              ToggleStates* deviceToggles);

// What the physical device advertises for a surface with `support`: its
// usages, the formats it offers in sRGB non-linear colour space (the only
// colour space a swap chain is made with), its present modes and alpha
// modes, in the driver's order.
PhysicalDeviceSurfaceCapabilities ToSurfaceCapabilities(const VulkanSurfaceSupport& support);

class PhysicalDevice final : public PhysicalDeviceBase {
  public:
    PhysicalDevice(Ref<VulkanInstance> vulkanInstance, VkPhysicalDevice physicalDevice);

    VkPhysicalDevice GetVkPhysicalDevice() const { return mPhysicalDevice; }
    VulkanInstance* GetVulkanInstance() const { return mVulkanInstance.Get(); }
    const VulkanPhysicalDeviceInfo& GetDeviceInfo() const { return mDeviceInfo; }
    uint32_t GetDefaultComputeSubgroupSize() const { return mDefaultComputeSubgroupSize; }
    // Lets a test pin compute pipelines to a subgroup size on a driver
    // whose minimum and maximum sizes are equal.
    void SetDefaultComputeSubgroupSizeForTesting(uint32_t size) {
        mDefaultComputeSubgroupSize = size;
    }

    // Removes the core feature level, keeping `reason` (the last one given)
    // to report once.
    void MarkCoreFeatureLevelUnsupported(std::unique_ptr<ErrorData> reason);

    // Core needs the core level to be supported; a refusal is reported once
    // to `instance` (when given) with the stored reason.
    bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                              InstanceBase* instance) const override;
    bool SupportsExternalImageImport() const override;
    void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                    ToggleStates* adapterToggles) const override;
    void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                   ToggleStates* deviceToggles) const override;
    void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const override;
    // Through a temporary VkSurfaceKHR of the surface's window.
    ResultOrError<PhysicalDeviceSurfaceCapabilities> GetSurfaceCapabilities(
        InstanceBase* instance,
        const Surface* surface) const override;

  protected:
    ~PhysicalDevice() override;

  private:
    MaybeError InitializeImpl() override;
    ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(AdapterBase* adapter,
                                                    const Unpacked<DeviceDescriptor>& descriptor,
                                                    const ToggleStates& deviceToggles,
                                                    Ref<DeviceLostEvent>&& lostEvent) override;
    void InitializeSupportedFeaturesImpl() override;
    MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) override;
    FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName feature,
        const ToggleStates& toggles) const override;

    VkPhysicalDevice mPhysicalDevice;
    Ref<VulkanInstance> mVulkanInstance;
    VulkanPhysicalDeviceInfo mDeviceInfo;
    uint32_t mDefaultComputeSubgroupSize = 0;
    bool mSupportsCoreFeatureLevel = true;
    // Taken out the first time SupportsFeatureLevel reports it.
    mutable std::unique_ptr<ErrorData> mCoreFeatureLevelFailure;
    std::vector<SubgroupMatrixConfig> mSubgroupMatrixConfigs;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_PHYSICALDEVICEVK_H_
