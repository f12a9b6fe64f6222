/*
 * Turns what the Vulkan loader and each physical device report into plain info structs, with
 * extensions and layers reduced to bit sets of the ones listed in the tables here. The global
 * query comes first and needs only the stage 1 entry points; the device and surface queries need
 * the instance entry points as well. In both the global and the device query, extension data takes
 * the same path: enumerate, map names to enum values, add what the API version made core, then
 * drop entries whose requirements are absent. The device query takes the instance's extension set
 * as input, because some device extensions depend on instance ones. A failed Vulkan call ends the
 * query with an error, and the caller gets no partial result.
 */
#include "velt/native/vulkan/VulkanInfo.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan {

namespace {

// Vulkan packs a version with the minor number from bit 12 up and the patch in the low 12 bits, so
// versions compare as plain integers: 1.1 is 0x401000, and a 1.1.50 device reports 0x401032, which
// is still at least k11 and below k12 (0x402000).
constexpr uint32_t k11 = VK_API_VERSION_1_1;
constexpr uint32_t k12 = VK_API_VERSION_1_2;
constexpr uint32_t k13 = VK_API_VERSION_1_3;

using IE = InstanceExtension;
using DE = DeviceExtension;

// Row order matters twice. GetInstanceExtensionInfo uses the enum value as the index, so row n
// must describe value n, and FilterInstanceExtensionDependencies walks the rows once, so an
// extension must come after whatever it requires. The last column is the core version that
// absorbed the extension.
constexpr InstanceExtensionInfo kInstanceExtensions[] = {
    {IE::GetPhysicalDeviceProperties2, "VK_KHR_get_physical_device_properties2", k11},
    {IE::ExternalMemoryCapabilities, "VK_KHR_external_memory_capabilities", k11},
    {IE::ExternalSemaphoreCapabilities, "VK_KHR_external_semaphore_capabilities", k11},
    {IE::Surface, "VK_KHR_surface", NoPromotion},
    {IE::WendorImagePipeSurface, "VK_WENDOR_imagepipe_surface", NoPromotion},
    {IE::MetalSurface, "VK_EXT_metal_surface", NoPromotion},
    {IE::WaylandSurface, "VK_KHR_wayland_surface", NoPromotion},
    {IE::Win32Surface, "VK_KHR_win32_surface", NoPromotion},
    {IE::XcbSurface, "VK_KHR_xcb_surface", NoPromotion},
    {IE::XlibSurface, "VK_KHR_xlib_surface", NoPromotion},
    {IE::TarnelSurface, "VK_KHR_tarnel_surface", NoPromotion},
    {IE::DebugUtils, "VK_EXT_debug_utils", NoPromotion},
    {IE::ValidationFeatures, "VK_EXT_validation_features", NoPromotion},
};
// This catches a missing or surplus row, but not two rows in the wrong order.
static_assert(std::size(kInstanceExtensions) == InstanceExtensionSet::kCount);

// The same two ordering rules hold here: rows follow the enum values, and requirements come before
// their dependents. ExternalMemoryDmaBuf, for example, has to follow ExternalMemoryFD, which has
// to follow ExternalMemory.
constexpr DeviceExtensionInfo kDeviceExtensions[] = {
    {DE::BindMemory2, "VK_KHR_bind_memory2", k11},
    {DE::Maintenance1, "VK_KHR_maintenance1", k11},
    {DE::Maintenance2, "VK_KHR_maintenance2", k11},
    {DE::Maintenance3, "VK_KHR_maintenance3", k11},
    {DE::StorageBufferStorageClass, "VK_KHR_storage_buffer_storage_class", k11},
    {DE::GetPhysicalDeviceProperties2, "VK_KHR_get_physical_device_properties2", k11},
    {DE::GetMemoryRequirements2, "VK_KHR_get_memory_requirements2", k11},
    {DE::DedicatedAllocation, "VK_KHR_dedicated_allocation", k11},
    {DE::ExternalMemoryCapabilities, "VK_KHR_external_memory_capabilities", k11},
    {DE::ExternalSemaphoreCapabilities, "VK_KHR_external_semaphore_capabilities", k11},
    {DE::ExternalMemory, "VK_KHR_external_memory", k11},
    {DE::ExternalSemaphore, "VK_KHR_external_semaphore", k11},
    {DE::Storage16Bit, "VK_KHR_16bit_storage", k11},
    {DE::SamplerYCbCrConversion, "VK_KHR_sampler_ycbcr_conversion", k11},
    {DE::DriverProperties, "VK_KHR_driver_properties", k12},
    {DE::ImageFormatList, "VK_KHR_image_format_list", k12},
    {DE::ShaderFloat16Int8, "VK_KHR_shader_float16_int8", k12},
    {DE::ShaderSubgroupExtendedTypes, "VK_KHR_shader_subgroup_extended_types", k12},
    {DE::DrawIndirectCount, "VK_KHR_draw_indirect_count", NoPromotion},
    {DE::VulkanMemoryModel, "VK_KHR_vulkan_memory_model", k12},
    {DE::ShaderIntegerDotProduct, "VK_KHR_shader_integer_dot_product", k13},
    {DE::ZeroInitializeWorkgroupMemory, "VK_KHR_zero_initialize_workgroup_memory", k13},
    {DE::DemoteToHelperInvocation, "VK_EXT_shader_demote_to_helper_invocation", k13},
    {DE::Maintenance4, "VK_KHR_maintenance4", k13},
    {DE::SubgroupSizeControl, "VK_EXT_subgroup_size_control", k13},
    {DE::DepthClipEnable, "VK_EXT_depth_clip_enable", NoPromotion},
    {DE::ImageDrmFormatModifier, "VK_EXT_image_drm_format_modifier", NoPromotion},
    {DE::Swapchain, "VK_KHR_swapchain", NoPromotion},
    {DE::QueueFamilyForeign, "VK_EXT_queue_family_foreign", NoPromotion},
    {DE::Robustness2, "VK_EXT_robustness2", NoPromotion},
    {DE::ZentoroDisplayTiming, "VK_ZENTORO_display_timing", NoPromotion},
    {DE::CooperativeMatrix, "VK_KHR_cooperative_matrix", NoPromotion},
    {DE::ExternalMemoryTarnelHardwareBuffer, "VK_TARNEL_external_memory_tarnel_hardware_buffer",
     NoPromotion},
    {DE::ExternalMemoryFD, "VK_KHR_external_memory_fd", NoPromotion},
    {DE::ExternalMemoryDmaBuf, "VK_EXT_external_memory_dma_buf", NoPromotion},
    {DE::ExternalMemoryWendor, "VK_WENDOR_external_memory", NoPromotion},
    {DE::ExternalMemoryHost, "VK_EXT_external_memory_host", NoPromotion},
    {DE::ExternalSemaphoreFD, "VK_KHR_external_semaphore_fd", NoPromotion},
    {DE::ExternalSemaphoreWendor, "VK_WENDOR_external_semaphore", NoPromotion},
};
static_assert(std::size(kDeviceExtensions) == DeviceExtensionSet::kCount);

// Indexed by enum value in GetVulkanLayerInfo, so the rows must stay in enum order. Layers have no
// requirements and no promotion version.
constexpr VulkanLayerInfo kLayers[] = {
    {VulkanLayer::Validation, "VK_LAYER_KHRONOS_validation"},
    {VulkanLayer::LunargVkTrace, "VK_LAYER_LUNARG_vktrace"},
    {VulkanLayer::RenderDocCapture, "VK_LAYER_RENDERDOC_Capture"},
    {VulkanLayer::WendorImagePipeSwapchain, "VK_LAYER_WENDOR_imagepipe_swapchain"},
};
static_assert(std::size(kLayers) == VulkanLayerSet::kCount);

// Whether the requirements of each extension are already kept; a
// requirement always has a lower value than the extension needing it.
bool InstanceRequirementsMet(IE extension, const InstanceExtensionSet& kept) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when an extension is added.
    switch (extension) {
        case IE::ExternalMemoryCapabilities:
        case IE::ExternalSemaphoreCapabilities:
            // Both capability extensions extend the queries of the properties2 extension and are
            // of no use without it.
            return kept.Has(IE::GetPhysicalDeviceProperties2);
        case IE::WendorImagePipeSurface:
        case IE::MetalSurface:
        case IE::WaylandSurface:
        case IE::Win32Surface:
        case IE::XcbSurface:
        case IE::XlibSurface:
        case IE::TarnelSurface:
            // The window-system extensions only create a VkSurfaceKHR; the type itself and the
            // calls that query it come from VK_KHR_surface.
            return kept.Has(IE::Surface);
        case IE::GetPhysicalDeviceProperties2:
        case IE::Surface:
        case IE::DebugUtils:
        case IE::ValidationFeatures:
        case IE::EnumCount:
            return true;
    }
    // Reached only by a value that is not an enumerator, since each enumerator returns inside the
    // switch.
    return true;
}

// Decides whether one device extension may stay, given the device extensions accepted so far and
// the instance's final set. Only direct requirements are listed: an entry in kept has already
// passed its own test, so indirect requirements hold as well.
bool DeviceRequirementsMet(DE extension,
                           const DeviceExtensionSet& kept,
                           const InstanceExtensionSet& instance) {
    // True when each listed extension is in kept; stops at the first one missing.
    auto all = [&](std::initializer_list<DE> required) {
        for (DE r : required) {
            if (!kept.Has(r)) {
                return false;
            }
        }
        return true;
    };
    switch (extension) {
        case DE::BindMemory2:
        case DE::Maintenance1:
        case DE::Maintenance2:
        case DE::StorageBufferStorageClass:
        case DE::GetMemoryRequirements2:
        case DE::ImageFormatList:
        case DE::DrawIndirectCount:
        case DE::EnumCount:
            return true;
        case DE::Maintenance3:
        // VK_KHR_get_physical_device_properties2 is an instance extension in Vulkan, so a driver
        // is not expected to list it. It normally enters the device set by promotion, from device
        // version 1.1, and counts only if the instance has it too. Much of this table hangs on it.
        case DE::GetPhysicalDeviceProperties2:
            return instance.Has(IE::GetPhysicalDeviceProperties2);
        case DE::DedicatedAllocation:
            return all({DE::GetMemoryRequirements2});
        // Another instance extension mirrored in the device set, like the semaphore one below: it
        // needs its instance counterpart and the device's properties2 entry together.
        case DE::ExternalMemoryCapabilities:
            return instance.Has(IE::ExternalMemoryCapabilities) &&
                   all({DE::GetPhysicalDeviceProperties2});
        case DE::ExternalSemaphoreCapabilities:
            return instance.Has(IE::ExternalSemaphoreCapabilities) &&
                   all({DE::GetPhysicalDeviceProperties2});
        case DE::ExternalMemory:
            return all({DE::ExternalMemoryCapabilities});
        case DE::ExternalSemaphore:
            return all({DE::ExternalSemaphoreCapabilities});
        case DE::Storage16Bit:
            return all({DE::GetPhysicalDeviceProperties2, DE::StorageBufferStorageClass});
        case DE::SamplerYCbCrConversion:
            return all({DE::Maintenance1, DE::BindMemory2, DE::GetMemoryRequirements2,
                        DE::GetPhysicalDeviceProperties2});
        case DE::DriverProperties:
        case DE::ShaderFloat16Int8:
        case DE::ShaderSubgroupExtendedTypes:
        case DE::VulkanMemoryModel:
        case DE::ShaderIntegerDotProduct:
        case DE::ZeroInitializeWorkgroupMemory:
        case DE::DemoteToHelperInvocation:
        case DE::Maintenance4:
        case DE::SubgroupSizeControl:
        case DE::DepthClipEnable:
        case DE::Robustness2:
        case DE::CooperativeMatrix:
            // What these have in common is that their feature or property structs are read through
            // the properties2 queries, so without those queries their support could not be
            // examined.
            return all({DE::GetPhysicalDeviceProperties2});
        case DE::ImageDrmFormatModifier:
            return all({DE::BindMemory2, DE::GetPhysicalDeviceProperties2, DE::ImageFormatList,
                        DE::SamplerYCbCrConversion});
        case DE::Swapchain:
            // The only requirement is on the instance side: a swapchain presents to a surface, and
            // no other device extension is involved.
            return instance.Has(IE::Surface);
        case DE::QueueFamilyForeign:
        case DE::ExternalMemoryFD:
        case DE::ExternalMemoryWendor:
        case DE::ExternalMemoryHost:
            return all({DE::ExternalMemory});
        case DE::ZentoroDisplayTiming:
            return all({DE::Swapchain});
        case DE::ExternalMemoryTarnelHardwareBuffer:
            return all({DE::ExternalMemory, DE::SamplerYCbCrConversion, DE::DedicatedAllocation,
                        DE::QueueFamilyForeign});
        // Shows how a missing root spreads. If the instance lacks ExternalMemoryCapabilities, the
        // device entry of that name is refused, then ExternalMemory, then ExternalMemoryFD, and so
        // this one.
        case DE::ExternalMemoryDmaBuf:
            return all({DE::ExternalMemoryFD});
        case DE::ExternalSemaphoreFD:
        case DE::ExternalSemaphoreWendor:
            return all({DE::ExternalSemaphore});
    }
    return true;
}

// The first call of a two-call enumeration: the count, or an Internal error
// named after the entry point for anything but success or VK_INCOMPLETE.
MaybeError CheckCountResult(VkResult result, const char* entryPoint) {
    // VK_INCOMPLETE is let through because the count is all that this call is for; the array is
    // fetched by a second call, which is checked with CheckVkSuccessImpl instead.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        // The name goes in as an argument to a fixed format, so it is never parsed as a format
        // string itself.
        return VELT_INTERNAL_ERROR("%s", entryPoint);
    }
    return {};
}

}  // namespace

// Gives the one-bit mask for a value. The index is checked first, because shifting by the width of
// Word or more is undefined in C++, and a value outside the enum would otherwise touch an
// unrelated bit. A negative value turns into a large unsigned index and is caught by the same
// test.
template <typename E, typename Word>
Word EnumBitSet<E, Word>::Bit(E value) {
    uint32_t index = static_cast<uint32_t>(value);
    if (index >= kCount) {
        LogError() << "EnumBitSet: index " << index << " is past the " << kCount << " values.";
        // A bad index is a programming error with no error path to report it, so the process stops
        // after logging.
        std::abort();
    }
    // The one must have the type Word: device extensions reach index 38, and shifting a 32-bit one
    // that far would be undefined.
    return Word{1} << index;
}

// Bit is defined in this file, so each set type in use has to be instantiated here for other files
// to link. A new enum needs its own line.
template class EnumBitSet<InstanceExtension, uint32_t>;
// There are 39 device extensions, more than 32 bits can hold, hence the 64-bit word. Growing past
// 64 would need a different representation.
template class EnumBitSet<DeviceExtension, uint64_t>;
template class EnumBitSet<VulkanLayer, uint32_t>;

// A direct table lookup with no range check: the value must be one that has a row, so EnumCount is
// not allowed. The reference points into a constant table and stays valid for the whole run.
const InstanceExtensionInfo& GetInstanceExtensionInfo(InstanceExtension extension) {
    return kInstanceExtensions[static_cast<uint32_t>(extension)];
}

const DeviceExtensionInfo& GetDeviceExtensionInfo(DeviceExtension extension) {
    return kDeviceExtensions[static_cast<uint32_t>(extension)];
}

const VulkanLayerInfo& GetVulkanLayerInfo(VulkanLayer layer) {
    return kLayers[static_cast<uint32_t>(layer)];
}

// Inverts the table, for matching the names Vulkan reports. The map is built anew on each call,
// which is why GatherGlobalInfo makes one and hands it to each GatherInstanceExtensions call.
absl::flat_hash_map<std::string, InstanceExtension> CreateInstanceExtensionNameMap() {
    absl::flat_hash_map<std::string, InstanceExtension> map;
    for (const InstanceExtensionInfo& info : kInstanceExtensions) {
        map[info.name] = info.extension;
    }
    return map;
}

absl::flat_hash_map<std::string, DeviceExtension> CreateDeviceExtensionNameMap() {
    absl::flat_hash_map<std::string, DeviceExtension> map;
    for (const DeviceExtensionInfo& info : kDeviceExtensions) {
        map[info.name] = info.extension;
    }
    return map;
}

absl::flat_hash_map<std::string, VulkanLayer> CreateVulkanLayerNameMap() {
    absl::flat_hash_map<std::string, VulkanLayer> map;
    for (const VulkanLayerInfo& info : kLayers) {
        map[info.name] = info.layer;
    }
    return map;
}

// Marks extensions that are core in the given version as present, since an implementation need not
// go on listing them by name. It only adds bits. With 1.1 it sets the properties2 extension and
// the two external capability extensions; rows with NoPromotion rely on that constant comparing
// above any real version.
void AddPromotedInstanceExtensions(InstanceExtensionSet* extensions, uint32_t version) {
    for (const InstanceExtensionInfo& info : kInstanceExtensions) {
        if (info.versionPromoted <= version) {
            extensions->Set(info.extension);
        }
    }
}

// For a 1.2 device this sets the 14 rows marked k11 and the 5 marked k12, and leaves the k13 rows
// to be advertised by name. DrawIndirectCount is marked NoPromotion although its commands joined
// core 1.2, because there they remain an optional feature; it counts only when the device lists
// it.
void AddPromotedDeviceExtensions(DeviceExtensionSet* extensions, uint32_t version) {
    for (const DeviceExtensionInfo& info : kDeviceExtensions) {
        if (info.versionPromoted <= version) {
            extensions->Set(info.extension);
        }
    }
}

// Keeps the advertised extensions whose requirements were kept before them. One pass is enough
// because of the row order. If VK_KHR_xcb_surface is advertised without VK_KHR_surface, Surface is
// not in kept when the Xcb row is reached, and the result has neither.
InstanceExtensionSet FilterInstanceExtensionDependencies(const InstanceExtensionSet& advertised) {
    InstanceExtensionSet kept;
    for (const InstanceExtensionInfo& info : kInstanceExtensions) {
        if (advertised.Has(info.extension) && InstanceRequirementsMet(info.extension, kept)) {
            kept.Set(info.extension);
        }
    }
    return kept;
}

// Works like the instance filter, but also tests against the instance's extensions. Pass the
// already filtered instance set, or a device extension could be kept on the strength of an
// instance extension that was itself dropped.
DeviceExtensionSet FilterDeviceExtensionDependencies(
    const DeviceExtensionSet& advertised,
    const InstanceExtensionSet& instanceExtensions) {
    DeviceExtensionSet kept;
    for (const DeviceExtensionInfo& info : kDeviceExtensions) {
        if (advertised.Has(info.extension) &&
            DeviceRequirementsMet(info.extension, kept, instanceExtensions)) {
            kept.Set(info.extension);
        }
    }
    return kept;
}

// The empty braces zero each Vulkan C struct, which would otherwise hold indeterminate values.
// GatherDeviceInfo fills only the structs whose extension is present, so a struct it skips reads
// as all features off and all limits zero. A struct added to the class belongs in this list too.
VulkanPhysicalDeviceInfo::VulkanPhysicalDeviceInfo()
    : features{},
      shaderFloat16Int8Features{},
      storage16BitFeatures{},
      subgroupSizeControlFeatures{},
      zeroInitializeWorkgroupMemoryFeatures{},
      shaderDemoteToHelperInvocationFeatures{},
      shaderIntegerDotProductFeatures{},
      depthClipEnableFeatures{},
      robustness2Features{},
      samplerYCbCrConversionFeatures{},
      shaderSubgroupExtendedTypesFeatures{},
      vulkanMemoryModelFeatures{},
      cooperativeMatrixFeatures{},
      properties{},
      maintenance3Properties{},
      driverProperties{},
      subgroupSizeControlProperties{},
      shaderIntegerDotProductProperties{},
      maintenance4Properties{},
      subgroupProperties{},
      externalMemoryHostProperties{},
      cooperativeMatrixProperties{} {}

// Reads the known extensions offered by one layer, or by the Vulkan implementation and its
// implicitly enabled layers when layerName is null. The set is raw: promotion and dependency
// filtering are left to the caller. On failure the output set is left as it was, because it is
// reset only after both enumeration calls succeed.
MaybeError GatherInstanceExtensions(
    const char* layerName,
    const VulkanFunctions& functions,
    const absl::flat_hash_map<std::string, InstanceExtension>& knownExtensions,
    InstanceExtensionSet* extensions) {
    uint32_t count = 0;
    VELT_TRY(
        CheckCountResult(functions.EnumerateInstanceExtensionProperties(layerName, &count, nullptr),
                         "vkEnumerateInstanceExtensionProperties"));
    std::vector<VkExtensionProperties> properties(count);
    VELT_TRY(CheckVkSuccessImpl(
        functions.EnumerateInstanceExtensionProperties(layerName, &count, properties.data()),
        "vkEnumerateInstanceExtensionProperties"));

    InstanceExtensionSet& result = *extensions;
    // Clears whatever the caller had in the set, so the result describes this layer alone.
    result = {};
    for (const VkExtensionProperties& extension : properties) {
        // A driver may fill the whole array; never read past it.
        std::string name(extension.extensionName,
                         strnlen(extension.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
        // Names absent from the map are dropped without an error, so extensions unknown to the
        // backend never show up in the info.
        if (auto it = knownExtensions.find(name); it != knownExtensions.end()) {
            result.Set(it->second);
        }
    }
    return {};
}

// Needs the stage 1 entry points only, as no instance exists yet. Everything is gathered in a
// local struct and copied to out at the end, so a failure leaves out unchanged.
MaybeError GatherGlobalInfo(const VulkanFunctions& functions, VulkanInstanceInfo* out) {
    VulkanInstanceInfo info;
    // This value stands when the loader has no vkEnumerateInstanceVersion, as on a 1.0 loader, and
    // it then fails the version check below.
    info.apiVersion = VK_API_VERSION_1_0;
    if (functions.EnumerateInstanceVersion != nullptr) {
        VELT_TRY(CheckVkSuccessImpl(functions.EnumerateInstanceVersion(&info.apiVersion),
                                    "vkEnumerateInstanceVersion"));
    }
    // The one check of the loader's version. A system without Vulkan 1.1 is a
    // missing capability of the platform, not a misuse of the API, hence an
    // Internal error.
    if (info.apiVersion < VK_API_VERSION_1_1) {
        // Versions are printed in hex, so a 1.0 loader is reported as 400000 against the required
        // 401000.
        return VELT_INTERNAL_ERROR(
            "Vulkan API version (%x) was not at least VK_API_VERSION_1_1 (%x).", info.apiVersion,
            VK_API_VERSION_1_1);
    }

    uint32_t layerCount = 0;
    VELT_TRY(CheckCountResult(functions.EnumerateInstanceLayerProperties(&layerCount, nullptr),
                              "vkEnumerateInstanceLayerProperties"));
    std::vector<VkLayerProperties> layers(layerCount);
    VELT_TRY(
        CheckVkSuccessImpl(functions.EnumerateInstanceLayerProperties(&layerCount, layers.data()),
                           "vkEnumerateInstanceLayerProperties"));
    absl::flat_hash_map<std::string, VulkanLayer> layerNames = CreateVulkanLayerNameMap();
    for (const VkLayerProperties& layer : layers) {
        std::string name(layer.layerName, strnlen(layer.layerName, VK_MAX_EXTENSION_NAME_SIZE));
        if (auto it = layerNames.find(name); it != layerNames.end()) {
            info.layers.Set(it->second);
        }
    }

    absl::flat_hash_map<std::string, InstanceExtension> extensionNames =
        CreateInstanceExtensionNameMap();
    InstanceExtensionSet extensions;
    VELT_TRY(GatherInstanceExtensions(nullptr, functions, extensionNames, &extensions));
    // Promotion has to come before filtering. Otherwise a 1.1 loader that lists
    // VK_KHR_external_memory_capabilities but no longer lists the properties2 extension would lose
    // the former for lack of its requirement.
    AddPromotedInstanceExtensions(&extensions, info.apiVersion);
    info.extensions = FilterInstanceExtensionDependencies(extensions);

    // Only layers that are both in the table and present are asked for extensions. Each layer's
    // set is promoted and filtered by itself, apart from the loader's set, and stored under the
    // layer's enum value.
    for (const VulkanLayerInfo& layer : kLayers) {
        if (!info.layers.Has(layer.layer)) {
            continue;
        }
        InstanceExtensionSet layerExtensions;
        VELT_TRY(GatherInstanceExtensions(layer.name, functions, extensionNames, &layerExtensions));
        AddPromotedInstanceExtensions(&layerExtensions, info.apiVersion);
        info.layerExtensions[static_cast<size_t>(layer.layer)] =
            FilterInstanceExtensionDependencies(layerExtensions);
    }
    *out = info;
    return {};
}

// Lists the physical devices of an instance in the order Vulkan gives them.
ResultOrError<std::vector<VkPhysicalDevice>> GatherPhysicalDevices(
    VkInstance instance,
    const VulkanFunctions& functions) {
    uint32_t count = 0;
    VELT_TRY(CheckCountResult(functions.EnumeratePhysicalDevices(instance, &count, nullptr),
                              "vkEnumeratePhysicalDevices"));
    std::vector<VkPhysicalDevice> devices(count);
    // No devices is a valid answer and not an error: the caller gets an empty vector, and the
    // second call is skipped.
    if (count == 0) {
        return devices;
    }
    VELT_TRY(
        CheckVkSuccessImpl(functions.EnumeratePhysicalDevices(instance, &count, devices.data()),
                           "vkEnumeratePhysicalDevices"));
    return devices;
}

namespace {

// Appends `member` (given its sType) at the end of the chain whose last
// link is `*tail`.
template <typename T>
void Chain(void*** tail, T* member, VkStructureType type) {
    // The tail points at the pNext slot of the last struct in the chain. The steps below write the
    // address of member into that slot and move the tail to member's own pNext. After the first
    // call on the properties chain, properties2.pNext holds maintenance3Properties, and the tail
    // refers to maintenance3Properties.pNext.
    member->sType = type;
    member->pNext = nullptr;
    **tail = member;
    *tail = &member->pNext;
}

}  // namespace

// Collects what the backend needs to know about one physical device before creating a device on
// it. The extension set must be settled before the feature and property chains are built, since it
// decides which structs may be linked. Needs the stage 2 entry points.
ResultOrError<VulkanPhysicalDeviceInfo> GatherDeviceInfo(
    VkPhysicalDevice physicalDevice,
    const VulkanFunctions& functions,
    const InstanceExtensionSet& instanceExtensions) {
    VulkanPhysicalDeviceInfo info;

    functions.GetPhysicalDeviceProperties(physicalDevice, &info.properties);
    VkPhysicalDeviceMemoryProperties memory = {};
    functions.GetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    // The Vulkan struct holds fixed arrays with a separate count; clamping the count keeps the
    // copy inside the array even if a driver reports too large a number. The heaps below are
    // treated the same way.
    info.memoryTypes.assign(
        memory.memoryTypes,
        memory.memoryTypes + std::min(memory.memoryTypeCount, uint32_t{VK_MAX_MEMORY_TYPES}));
    info.memoryHeaps.assign(
        memory.memoryHeaps,
        memory.memoryHeaps + std::min(memory.memoryHeapCount, uint32_t{VK_MAX_MEMORY_HEAPS}));

    // This enumeration returns no VkResult, so there is nothing to check. The second resize trims
    // the vector if the second call wrote fewer entries than the first announced.
    uint32_t familyCount = 0;
    functions.GetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    info.queueFamilies.resize(familyCount);
    functions.GetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount,
                                                     info.queueFamilies.data());
    info.queueFamilies.resize(familyCount);

    uint32_t layerCount = 0;
    VELT_TRY(CheckCountResult(
        functions.EnumerateDeviceLayerProperties(physicalDevice, &layerCount, nullptr),
        "vkEnumerateDeviceLayerProperties"));
    info.layers.resize(layerCount);
    VELT_TRY(CheckVkSuccessImpl(
        functions.EnumerateDeviceLayerProperties(physicalDevice, &layerCount, info.layers.data()),
        "vkEnumerateDeviceLayerProperties"));

    // The null layer name asks for the extensions of the driver and of implicitly enabled layers.
    uint32_t extensionCount = 0;
    VELT_TRY(CheckCountResult(functions.EnumerateDeviceExtensionProperties(
                                  physicalDevice, nullptr, &extensionCount, nullptr),
                              "vkEnumerateDeviceExtensionProperties"));
    std::vector<VkExtensionProperties> extensions(extensionCount);
    VELT_TRY(CheckVkSuccessImpl(functions.EnumerateDeviceExtensionProperties(
                                    physicalDevice, nullptr, &extensionCount, extensions.data()),
                                "vkEnumerateDeviceExtensionProperties"));
    absl::flat_hash_map<std::string, DeviceExtension> names = CreateDeviceExtensionNameMap();
    DeviceExtensionSet advertised;
    for (const VkExtensionProperties& extension : extensions) {
        std::string name(extension.extensionName,
                         strnlen(extension.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
        if (auto it = names.find(name); it != names.end()) {
            advertised.Set(it->second);
        }
    }
    // The device's own API version decides what is core on it.
    AddPromotedDeviceExtensions(&advertised, info.properties.apiVersion);
    info.extensions = FilterDeviceExtensionDependencies(advertised, instanceExtensions);

    // The extended queries are used only when both the instance and the device support them.
    // Structs are linked only for extensions that were kept, because a driver need not recognise
    // the struct of an extension it does not support.
    if (info.HasExtension(DE::GetPhysicalDeviceProperties2)) {
        VkPhysicalDeviceFeatures2 features2 = {};
        features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        VkPhysicalDeviceProperties2 properties2 = {};
        properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        // Two separate chains, one for each query. The linked structs are members of info, so the
        // driver writes straight into the result. Their pNext links hold addresses inside this
        // local object and have meaning only until the two queries below have run.
        void** featuresTail = &features2.pNext;
        void** propertiesTail = &properties2.pNext;

        Chain(&propertiesTail, &info.maintenance3Properties,
              VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES);
        if (info.HasExtension(DE::ShaderFloat16Int8)) {
            Chain(&featuresTail, &info.shaderFloat16Int8Features,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES);
        }
        if (info.HasExtension(DE::Storage16Bit)) {
            Chain(&featuresTail, &info.storage16BitFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES);
        }
        if (info.HasExtension(DE::SubgroupSizeControl)) {
            Chain(&featuresTail, &info.subgroupSizeControlFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES);
            Chain(&propertiesTail, &info.subgroupSizeControlProperties,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES);
        }
        if (info.HasExtension(DE::DriverProperties)) {
            Chain(&propertiesTail, &info.driverProperties,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
        }
        if (info.HasExtension(DE::ShaderIntegerDotProduct)) {
            Chain(&featuresTail, &info.shaderIntegerDotProductFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES);
            Chain(&propertiesTail, &info.shaderIntegerDotProductProperties,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES);
        }
        if (info.HasExtension(DE::DepthClipEnable)) {
            Chain(&featuresTail, &info.depthClipEnableFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT);
        }
        if (info.HasExtension(DE::Maintenance4)) {
            Chain(&propertiesTail, &info.maintenance4Properties,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES);
        }
        if (info.HasExtension(DE::ZeroInitializeWorkgroupMemory)) {
            Chain(&featuresTail, &info.zeroInitializeWorkgroupMemoryFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ZERO_INITIALIZE_WORKGROUP_MEMORY_FEATURES);
        }
        if (info.HasExtension(DE::DemoteToHelperInvocation)) {
            Chain(&featuresTail, &info.shaderDemoteToHelperInvocationFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES);
        }
        if (info.HasExtension(DE::Robustness2)) {
            Chain(&featuresTail, &info.robustness2Features,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
        }
        if (info.HasExtension(DE::SamplerYCbCrConversion)) {
            Chain(&featuresTail, &info.samplerYCbCrConversionFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
        }
        Chain(&propertiesTail, &info.subgroupProperties,
              VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
        if (info.HasExtension(DE::ShaderSubgroupExtendedTypes)) {
            Chain(&featuresTail, &info.shaderSubgroupExtendedTypesFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_EXTENDED_TYPES_FEATURES);
        }
        if (info.HasExtension(DE::ExternalMemoryHost)) {
            Chain(&propertiesTail, &info.externalMemoryHostProperties,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT);
        }
        if (info.HasExtension(DE::VulkanMemoryModel)) {
            Chain(&featuresTail, &info.vulkanMemoryModelFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES);
        }
        if (info.HasExtension(DE::CooperativeMatrix)) {
            Chain(&featuresTail, &info.cooperativeMatrixFeatures,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COOPERATIVE_MATRIX_FEATURES_KHR);
            Chain(&propertiesTail, &info.cooperativeMatrixProperties,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COOPERATIVE_MATRIX_PROPERTIES_KHR);
        }

        // Both chains must be complete by now; a struct linked after its query would keep its
        // zeroes.
        functions.GetPhysicalDeviceProperties2(physicalDevice, &properties2);
        functions.GetPhysicalDeviceFeatures2(physicalDevice, &features2);
        // The basic features are the one part written outside info, into the local head of the
        // chain, so they are copied over by hand.
        info.features = features2.features;
    } else {
        // Without the extended queries only the basic features are known. The extension structs
        // stay zeroed from the constructor, and the extensions that depend on properties2 were
        // already filtered out.
        functions.GetPhysicalDeviceFeatures(physicalDevice, &info.features);
    }

    // The extension can be advertised while the instance has no entry point to enumerate its
    // configurations. Dropping the bit here prevents a call through null below. No other extension
    // requires this one, so the late removal breaks no dependency. The feature struct may already
    // be filled, so test the extension and not the struct alone.
    if (functions.GetPhysicalDeviceCooperativeMatrixPropertiesKHR == nullptr) {
        info.extensions.Clear(DE::CooperativeMatrix);
    }
    if (info.HasExtension(DE::CooperativeMatrix)) {
        uint32_t count = 0;
        VELT_TRY(CheckVkSuccessImpl(functions.GetPhysicalDeviceCooperativeMatrixPropertiesKHR(
                                        physicalDevice, &count, nullptr),
                                    "vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR"));
        info.cooperativeMatrixConfigs.resize(count);
        // Vulkan requires sType to be set in each output element before the call that fills them,
        // unlike the plain arrays enumerated above.
        for (VkCooperativeMatrixPropertiesKHR& config : info.cooperativeMatrixConfigs) {
            config = {};
            config.sType = VK_STRUCTURE_TYPE_COOPERATIVE_MATRIX_PROPERTIES_KHR;
        }
        VELT_TRY(
            CheckVkSuccessImpl(functions.GetPhysicalDeviceCooperativeMatrixPropertiesKHR(
                                   physicalDevice, &count, info.cooperativeMatrixConfigs.data()),
                               "vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR"));
    }
    return info;
}

// Describes how one surface works with one physical device. The caller passes the device's number
// of queue families, since each index below it is handed to the driver as a family index. Needs
// the VK_KHR_surface entry points to be loaded.
ResultOrError<VulkanSurfaceSupport> GatherSurfaceInfo(VkPhysicalDevice physicalDevice,
                                                      const VulkanFunctions& functions,
                                                      size_t queueFamilyCount,
                                                      VkSurfaceKHR surface) {
    VulkanSurfaceSupport support;
    VELT_TRY(CheckVkSuccessImpl(functions.GetPhysicalDeviceSurfaceCapabilitiesKHR(
                                    physicalDevice, surface, &support.capabilities),
                                "vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));

    // One flag per queue family, at the family's own index. Presentation support depends on the
    // family and the surface together, so it is asked here and not in GatherDeviceInfo.
    support.supportedQueueFamilies.resize(queueFamilyCount, false);
    for (uint32_t i = 0; i < queueFamilyCount; ++i) {
        VkBool32 supported = VK_FALSE;
        VELT_TRY(CheckVkSuccessImpl(
            functions.GetPhysicalDeviceSurfaceSupportKHR(physicalDevice, i, surface, &supported),
            "vkGetPhysicalDeviceSurfaceSupportKHR"));
        support.supportedQueueFamilies[i] = supported == VK_TRUE;
    }

    // Formats and then present modes are each read with the count call followed by the array call.
    // A failure in the later query discards the results of the earlier ones too, since support is
    // returned only at the end.
    uint32_t count = 0;
    VELT_TRY(CheckCountResult(
        functions.GetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, nullptr),
        "vkGetPhysicalDeviceSurfaceFormatsKHR"));
    support.formats.resize(count);
    VELT_TRY(CheckVkSuccessImpl(functions.GetPhysicalDeviceSurfaceFormatsKHR(
                                    physicalDevice, surface, &count, support.formats.data()),
                                "vkGetPhysicalDeviceSurfaceFormatsKHR"));

    count = 0;
    VELT_TRY(CheckCountResult(
        functions.GetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface, &count, nullptr),
        "vkGetPhysicalDeviceSurfacePresentModesKHR"));
    support.presentModes.resize(count);
    VELT_TRY(CheckVkSuccessImpl(functions.GetPhysicalDeviceSurfacePresentModesKHR(
                                    physicalDevice, surface, &count, support.presentModes.data()),
                                "vkGetPhysicalDeviceSurfacePresentModesKHR"));
    return support;
}

}  // namespace velt::native::vulkan
