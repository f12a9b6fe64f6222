// What the backend knows of a Vulkan implementation before it creates
// anything with it: the known layers and extensions with their promotion
// versions and dependencies, the instance, physical-device and surface
// records, and the functions that query them. The functions only query: they
// create nothing and keep no state.
#ifndef VELT_NATIVE_VULKAN_VULKANINFO_H_
#define VELT_NATIVE_VULKAN_VULKANINFO_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class PhysicalDevice;
struct VulkanFunctions;

// The versionPromoted of an extension that no Vulkan version made core.
inline constexpr uint32_t NoPromotion = 0xFFFFFFFF;

enum class InstanceExtension : uint32_t {
    GetPhysicalDeviceProperties2 = 0,
    ExternalMemoryCapabilities,
    ExternalSemaphoreCapabilities,
    Surface,
    WendorImagePipeSurface,
    MetalSurface,
    WaylandSurface,
    Win32Surface,
    XcbSurface,
    XlibSurface,
    TarnelSurface,
    DebugUtils,
    ValidationFeatures,
    EnumCount,
};

enum class DeviceExtension : uint32_t {
    BindMemory2 = 0,
    Maintenance1,
    Maintenance2,
    Maintenance3,
    StorageBufferStorageClass,
    GetPhysicalDeviceProperties2,
    GetMemoryRequirements2,
    DedicatedAllocation,
    ExternalMemoryCapabilities,
    ExternalSemaphoreCapabilities,
    ExternalMemory,
    ExternalSemaphore,
    Storage16Bit,
    SamplerYCbCrConversion,
    DriverProperties,
    ImageFormatList,
    ShaderFloat16Int8,
    ShaderSubgroupExtendedTypes,
    DrawIndirectCount,
    VulkanMemoryModel,
    ShaderIntegerDotProduct,
    ZeroInitializeWorkgroupMemory,
    DemoteToHelperInvocation,
    Maintenance4,
    SubgroupSizeControl,
    DepthClipEnable,
    ImageDrmFormatModifier,
    Swapchain,
    QueueFamilyForeign,
    Robustness2,
    ZentoroDisplayTiming,
    CooperativeMatrix,
    ExternalMemoryTarnelHardwareBuffer,
    ExternalMemoryFD,
    ExternalMemoryDmaBuf,
    ExternalMemoryWendor,
    ExternalMemoryHost,
    ExternalSemaphoreFD,
    ExternalSemaphoreWendor,
    EnumCount,
};

enum class VulkanLayer : uint32_t {
    Validation = 0,
    LunargVkTrace,
    RenderDocCapture,
    WendorImagePipeSwapchain,
    EnumCount,
};

// A set over the values of `E`, one bit per value in a `Word`. Touching a bit
// past E::EnumCount is a programming error and aborts.
template <typename E, typename Word>
class EnumBitSet {
  public:
    static constexpr uint32_t kCount = static_cast<uint32_t>(E::EnumCount);
    static_assert(kCount <= sizeof(Word) * 8);

    constexpr EnumBitSet() = default;

    bool Has(E value) const { return (mBits & Bit(value)) != 0; }
    void Set(E value, bool present = true) {
        if (present) {
            mBits |= Bit(value);
        } else {
            mBits &= ~Bit(value);
        }
    }
    void Clear(E value) { Set(value, false); }
    bool Empty() const { return mBits == 0; }
    Word Bits() const { return mBits; }

    EnumBitSet& operator|=(const EnumBitSet& other) {
        mBits |= other.mBits;
        return *this;
    }
    bool operator==(const EnumBitSet& other) const = default;

  private:
    static Word Bit(E value);
    Word mBits = 0;
};

using InstanceExtensionSet = EnumBitSet<InstanceExtension, uint32_t>;
using DeviceExtensionSet = EnumBitSet<DeviceExtension, uint64_t>;
using VulkanLayerSet = EnumBitSet<VulkanLayer, uint32_t>;

struct InstanceExtensionInfo {
    InstanceExtension extension;
    const char* name;
    uint32_t versionPromoted;
};

struct DeviceExtensionInfo {
    DeviceExtension extension;
    const char* name;
    uint32_t versionPromoted;
};

struct VulkanLayerInfo {
    VulkanLayer layer;
    const char* name;
};

const InstanceExtensionInfo& GetInstanceExtensionInfo(InstanceExtension extension);
const DeviceExtensionInfo& GetDeviceExtensionInfo(DeviceExtension extension);
const VulkanLayerInfo& GetVulkanLayerInfo(VulkanLayer layer);

// Every known name to its value; a name matches only exactly.
absl::flat_hash_map<std::string, InstanceExtension> CreateInstanceExtensionNameMap();
absl::flat_hash_map<std::string, DeviceExtension> CreateDeviceExtensionNameMap();
absl::flat_hash_map<std::string, VulkanLayer> CreateVulkanLayerNameMap();

// Adds every extension promoted to core at or before `version`.
void AddPromotedInstanceExtensions(InstanceExtensionSet* extensions, uint32_t version);
void AddPromotedDeviceExtensions(DeviceExtensionSet* extensions, uint32_t version);

// The extensions of `advertised` whose requirements survive too, settled in
// one pass in increasing order (every requirement has a lower value).
InstanceExtensionSet FilterInstanceExtensionDependencies(const InstanceExtensionSet& advertised);
// As above for device extensions; instance-level requirements are tested
// against `instanceExtensions`.
DeviceExtensionSet FilterDeviceExtensionDependencies(
    const DeviceExtensionSet& advertised,
    const InstanceExtensionSet& instanceExtensions);

// The layers and instance extensions a system offers or, once the VkInstance
// exists, what it enabled.
struct VulkanLayersAndExtensions {
    bool HasExtension(InstanceExtension extension) const { return extensions.Has(extension); }

    VulkanLayerSet layers;
    // The instance extensions each present layer provides; empty for absent
    // layers.
    std::array<InstanceExtensionSet, static_cast<size_t>(VulkanLayer::EnumCount)> layerExtensions;
    InstanceExtensionSet extensions;
};

struct VulkanInstanceInfo : VulkanLayersAndExtensions {
    // The loader's API version, in the Vulkan encoding.
    uint32_t apiVersion = 0;
};

// One physical device. Every member starts zeroed; a chained structure that
// was not queried stays zero. The pNext members of queried structures are
// meaningless once returned and are never followed.
struct VulkanPhysicalDeviceInfo {
    VulkanPhysicalDeviceInfo();

    bool HasExtension(DeviceExtension extension) const { return extensions.Has(extension); }

    // The leading block that the device replaces with what it enabled.
    VkPhysicalDeviceFeatures features;
    VkPhysicalDeviceShaderFloat16Int8Features shaderFloat16Int8Features;
    VkPhysicalDevice16BitStorageFeatures storage16BitFeatures;
    VkPhysicalDeviceSubgroupSizeControlFeaturesEXT subgroupSizeControlFeatures;
    VkPhysicalDeviceZeroInitializeWorkgroupMemoryFeaturesKHR zeroInitializeWorkgroupMemoryFeatures;
    VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT
        shaderDemoteToHelperInvocationFeatures;
    VkPhysicalDeviceShaderIntegerDotProductFeaturesKHR shaderIntegerDotProductFeatures;
    VkPhysicalDeviceDepthClipEnableFeaturesEXT depthClipEnableFeatures;
    VkPhysicalDeviceRobustness2FeaturesEXT robustness2Features;
    VkPhysicalDeviceSamplerYcbcrConversionFeatures samplerYCbCrConversionFeatures;
    VkPhysicalDeviceShaderSubgroupExtendedTypesFeaturesKHR shaderSubgroupExtendedTypesFeatures;
    VkPhysicalDeviceVulkanMemoryModelFeaturesKHR vulkanMemoryModelFeatures;
    VkPhysicalDeviceCooperativeMatrixFeaturesKHR cooperativeMatrixFeatures;
    DeviceExtensionSet extensions;

    VkPhysicalDeviceProperties properties;
    VkPhysicalDeviceMaintenance3Properties maintenance3Properties;
    VkPhysicalDeviceDriverPropertiesKHR driverProperties;
    VkPhysicalDeviceSubgroupSizeControlPropertiesEXT subgroupSizeControlProperties;
    VkPhysicalDeviceShaderIntegerDotProductPropertiesKHR shaderIntegerDotProductProperties;
    VkPhysicalDeviceMaintenance4Properties maintenance4Properties;
    VkPhysicalDeviceSubgroupProperties subgroupProperties;
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT externalMemoryHostProperties;
    VkPhysicalDeviceCooperativeMatrixPropertiesKHR cooperativeMatrixProperties;

    std::vector<VkQueueFamilyProperties> queueFamilies;
    std::vector<VkCooperativeMatrixPropertiesKHR> cooperativeMatrixConfigs;
    std::vector<VkMemoryType> memoryTypes;
    std::vector<VkMemoryHeap> memoryHeaps;
    std::vector<VkLayerProperties> layers;
};

// One physical device with one surface.
struct VulkanSurfaceSupport {
    VkSurfaceCapabilitiesKHR capabilities = {};
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> presentModes;
    // One entry per queue family: whether it may present to the surface.
    std::vector<bool> supportedQueueFamilies;
};

// The loader's API version, layers and instance extensions (promoted and
// filtered, per layer too) into `*info`, from a table with the global entry
// points. A loader below Vulkan 1.1 fails with an Internal error, before any
// layer is enumerated. (The small trivially copyable records of these two
// are written through a pointer rather than returned in a Result.)
MaybeError GatherGlobalInfo(const VulkanFunctions& functions, VulkanInstanceInfo* info);
// The known extensions advertised for `layerName` (null: the implementation
// itself), neither promoted nor filtered.
MaybeError GatherInstanceExtensions(
    const char* layerName,
    const VulkanFunctions& functions,
    const absl::flat_hash_map<std::string, InstanceExtension>& knownExtensions,
    InstanceExtensionSet* extensions);
// The handles vkEnumeratePhysicalDevices reports, in its order.
ResultOrError<std::vector<VkPhysicalDevice>> GatherPhysicalDevices(
    VkInstance instance,
    const VulkanFunctions& functions);
// Everything the backend reads of one physical device. `instanceExtensions`
// and `functions` are those of the VulkanInstance that listed it.
ResultOrError<VulkanPhysicalDeviceInfo> GatherDeviceInfo(
    VkPhysicalDevice physicalDevice,
    const VulkanFunctions& functions,
    const InstanceExtensionSet& instanceExtensions);
// The capabilities, formats, present modes and presenting queue families of
// `surface` on a device with `queueFamilyCount` queue families.
ResultOrError<VulkanSurfaceSupport> GatherSurfaceInfo(VkPhysicalDevice physicalDevice,
                                                      const VulkanFunctions& functions,
                                                      size_t queueFamilyCount,
                                                      VkSurfaceKHR surface);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_VULKANINFO_H_
