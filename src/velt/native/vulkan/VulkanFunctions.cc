/*
 * Fills the table of Vulkan entry points in three stages that have to run in order, as each
 * supplies the lookup function of the next. The library exports vkGetInstanceProcAddr, which finds
 * the global functions; the same function with an instance finds the instance ones, among them
 * vkGetDeviceProcAddr, which finds the device ones. A required function that is missing ends its
 * stage with an error and leaves the members already filled in place. Functions of extensions are
 * looked up only if the gathered info lists the extension.
 */
#include "velt/native/vulkan/VulkanFunctions.h"

#include "velt/foundation/SharedLibrary.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native::vulkan {

namespace {

// Resolves `name` into `*member` with `getProc`; a null answer is the
// Internal error "Couldn't get proc vk<Name>", named as it was asked for.
template <typename T, typename Getter>
MaybeError Resolve(T* member, const char* name, Getter&& getProc) {
    *member = reinterpret_cast<T>(getProc(name));
    // The member is already overwritten, so after a failure it holds null and not an earlier
    // value.
    if (*member == nullptr) {
        // `name` starts with "vk".
        return VELT_INTERNAL_ERROR("Couldn't get proc vk%s", name + 2);
    }
    return {};
}

}  // namespace

MaybeError VulkanFunctions::LoadGlobalProcs(const SharedLibrary& loader) {
    // The only function taken from the library's own symbols; the others come through it, so it
    // has to be loaded first.
    if (!loader.GetProc(&GetInstanceProcAddr, "vkGetInstanceProcAddr")) {
        return VELT_INTERNAL_ERROR("Couldn't get vkGetInstanceProcAddr");
    }
    // Without an instance Vulkan answers only for global functions, those callable before an
    // instance exists.
    auto get = [this](const char* name) { return GetInstanceProcAddr(VK_NULL_HANDLE, name); };
    VELT_TRY(Resolve(&CreateInstance, "vkCreateInstance", get));
    VELT_TRY(Resolve(&EnumerateInstanceExtensionProperties,
                     "vkEnumerateInstanceExtensionProperties", get));
    VELT_TRY(Resolve(&EnumerateInstanceLayerProperties, "vkEnumerateInstanceLayerProperties", get));
    // Absent on a Vulkan 1.0 loader; the global-info gathering reads null as
    // version 1.0.
    EnumerateInstanceVersion =
        reinterpret_cast<PFN_vkEnumerateInstanceVersion>(get("vkEnumerateInstanceVersion"));
    return {};
}

// Needs a successful LoadGlobalProcs and the info that `instance` was created with: its version
// and extensions decide which names are asked for.
MaybeError VulkanFunctions::LoadInstanceProcs(VkInstance instance, const VulkanInstanceInfo& info) {
    auto get = [this, instance](const char* name) { return GetInstanceProcAddr(instance, name); };
    // Functions that became core in Vulkan 1.1 go by their plain name from that version on, and by
    // a KHR name where only the extension offers them.
    const bool is11 = info.apiVersion >= VK_API_VERSION_1_1;

    VELT_TRY(Resolve(&DestroyInstance, "vkDestroyInstance", get));
    VELT_TRY(Resolve(&CreateDevice, "vkCreateDevice", get));
    VELT_TRY(Resolve(&DestroyDevice, "vkDestroyDevice", get));
    VELT_TRY(
        Resolve(&EnumerateDeviceExtensionProperties, "vkEnumerateDeviceExtensionProperties", get));
    VELT_TRY(Resolve(&EnumerateDeviceLayerProperties, "vkEnumerateDeviceLayerProperties", get));
    VELT_TRY(Resolve(&EnumeratePhysicalDevices, "vkEnumeratePhysicalDevices", get));
    // LoadDeviceProcs does all its lookups through this pointer.
    VELT_TRY(Resolve(&GetDeviceProcAddr, "vkGetDeviceProcAddr", get));
    VELT_TRY(Resolve(&GetPhysicalDeviceFeatures, "vkGetPhysicalDeviceFeatures", get));
    VELT_TRY(
        Resolve(&GetPhysicalDeviceFormatProperties, "vkGetPhysicalDeviceFormatProperties", get));
    VELT_TRY(Resolve(&GetPhysicalDeviceImageFormatProperties,
                     "vkGetPhysicalDeviceImageFormatProperties", get));
    VELT_TRY(
        Resolve(&GetPhysicalDeviceMemoryProperties, "vkGetPhysicalDeviceMemoryProperties", get));
    VELT_TRY(Resolve(&GetPhysicalDeviceProperties, "vkGetPhysicalDeviceProperties", get));
    VELT_TRY(Resolve(&GetPhysicalDeviceQueueFamilyProperties,
                     "vkGetPhysicalDeviceQueueFamilyProperties", get));
    VELT_TRY(Resolve(&GetPhysicalDeviceSparseImageFormatProperties,
                     "vkGetPhysicalDeviceSparseImageFormatProperties", get));

    // The check matters because Vulkan answers null for functions of an extension that is not
    // enabled, and Resolve would turn that into a failure of the whole stage.
    if (info.HasExtension(InstanceExtension::DebugUtils)) {
// Makes the member and the looked-up string from one token: CreateDevice would give &CreateDevice
// and "vkCreateDevice". It uses whatever `get` is in scope, so the same macro serves the device
// stage below and is undefined only at its end.
#define VELT_VK_RESOLVE(name) VELT_TRY(Resolve(&name, "vk" #name, get));
        VELT_VK_DEBUG_UTILS_PROCS(VELT_VK_RESOLVE)
    }

    // Both branches fill the same member, so callers need not know which name was found. With
    // neither the version nor the extension the member is left untouched.
    if (is11) {
        VELT_TRY(Resolve(&GetPhysicalDeviceExternalBufferProperties,
                         "vkGetPhysicalDeviceExternalBufferProperties", get));
    } else if (info.HasExtension(InstanceExtension::ExternalMemoryCapabilities)) {
        VELT_TRY(Resolve(&GetPhysicalDeviceExternalBufferProperties,
                         "vkGetPhysicalDeviceExternalBufferPropertiesKHR", get));
    }
    if (is11) {
        VELT_TRY(Resolve(&GetPhysicalDeviceExternalSemaphoreProperties,
                         "vkGetPhysicalDeviceExternalSemaphoreProperties", get));
    } else if (info.HasExtension(InstanceExtension::ExternalSemaphoreCapabilities)) {
        VELT_TRY(Resolve(&GetPhysicalDeviceExternalSemaphoreProperties,
                         "vkGetPhysicalDeviceExternalSemaphorePropertiesKHR", get));
    }
    // The list holds names without suffix. The KHR variant adds the suffix to the looked-up string
    // only, so the members are again the same in both cases.
    if (is11) {
        VELT_VK_PROPERTIES2_PROCS(VELT_VK_RESOLVE)
    } else if (info.HasExtension(InstanceExtension::GetPhysicalDeviceProperties2)) {
#define VELT_VK_RESOLVE_KHR(name) VELT_TRY(Resolve(&name, "vk" #name "KHR", get));
        VELT_VK_PROPERTIES2_PROCS(VELT_VK_RESOLVE_KHR)
#undef VELT_VK_RESOLVE_KHR
    }

    if (info.HasExtension(InstanceExtension::Surface)) {
        VELT_VK_SURFACE_PROCS(VELT_VK_RESOLVE)
    }
    // The window system extensions are tested one by one, since an instance has just those of its
    // platform. Win32 also needs a query for whether a queue family can present.
    if (info.HasExtension(InstanceExtension::Win32Surface)) {
        VELT_TRY(Resolve(&CreateWin32SurfaceKHR, "vkCreateWin32SurfaceKHR", get));
        VELT_TRY(Resolve(&GetPhysicalDeviceWin32PresentationSupportKHR,
                         "vkGetPhysicalDeviceWin32PresentationSupportKHR", get));
    }
    if (info.HasExtension(InstanceExtension::XlibSurface)) {
        VELT_TRY(Resolve(&CreateXlibSurfaceKHR, "vkCreateXlibSurfaceKHR", get));
    }
    if (info.HasExtension(InstanceExtension::XcbSurface)) {
        VELT_TRY(Resolve(&CreateXcbSurfaceKHR, "vkCreateXcbSurfaceKHR", get));
    }
    if (info.HasExtension(InstanceExtension::WaylandSurface)) {
        VELT_TRY(Resolve(&CreateWaylandSurfaceKHR, "vkCreateWaylandSurfaceKHR", get));
    }

    // Assigned without Resolve, so null is accepted here and callers have to test the pointer
    // before use. The function takes a physical device and so comes from the instance, although
    // its extension is a device extension that the instance info cannot report.
    GetPhysicalDeviceCooperativeMatrixPropertiesKHR =
        reinterpret_cast<PFN_vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR>(
            get("vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR"));
    return {};
}

// Needs a successful LoadInstanceProcs. Pointers obtained this way are valid only for `device` and
// its child objects, so a table filled here cannot serve a second device.
MaybeError VulkanFunctions::LoadDeviceProcs(VkDevice device, const VulkanPhysicalDeviceInfo& info) {
    auto get = [this, device](const char* name) { return GetDeviceProcAddr(device, name); };

    // The core functions are required unconditionally: a single missing one fails the load. `get`
    // now asks the device and not the instance.
    VELT_VK_DEVICE_CORE_PROCS(VELT_VK_RESOLVE)

    if (info.HasExtension(DeviceExtension::ExternalMemoryFD)) {
        VELT_TRY(Resolve(&GetMemoryFdKHR, "vkGetMemoryFdKHR", get));
        VELT_TRY(Resolve(&GetMemoryFdPropertiesKHR, "vkGetMemoryFdPropertiesKHR", get));
    }
    // Importing host memory needs this query for the memory types a host pointer can be bound to.
    if (info.HasExtension(DeviceExtension::ExternalMemoryHost)) {
        VELT_TRY(Resolve(&GetMemoryHostPointerPropertiesEXT, "vkGetMemoryHostPointerPropertiesEXT",
                         get));
    }
    if (info.HasExtension(DeviceExtension::ExternalSemaphoreFD)) {
        VELT_TRY(Resolve(&ImportSemaphoreFdKHR, "vkImportSemaphoreFdKHR", get));
        VELT_TRY(Resolve(&GetSemaphoreFdKHR, "vkGetSemaphoreFdKHR", get));
    }
    // The five functions are loaded together, so after a successful load with this extension a
    // swapchain can be created, used and destroyed.
    if (info.HasExtension(DeviceExtension::Swapchain)) {
        VELT_TRY(Resolve(&CreateSwapchainKHR, "vkCreateSwapchainKHR", get));
        VELT_TRY(Resolve(&DestroySwapchainKHR, "vkDestroySwapchainKHR", get));
        VELT_TRY(Resolve(&GetSwapchainImagesKHR, "vkGetSwapchainImagesKHR", get));
        VELT_TRY(Resolve(&AcquireNextImageKHR, "vkAcquireNextImageKHR", get));
        VELT_TRY(Resolve(&QueuePresentKHR, "vkQueuePresentKHR", get));
    }
    if (info.HasExtension(DeviceExtension::GetMemoryRequirements2)) {
        VELT_TRY(Resolve(&GetBufferMemoryRequirements2, "vkGetBufferMemoryRequirements2", get));
        VELT_TRY(Resolve(&GetImageMemoryRequirements2, "vkGetImageMemoryRequirements2", get));
        VELT_TRY(Resolve(&GetImageSparseMemoryRequirements2, "vkGetImageSparseMemoryRequirements2",
                         get));
    }
    if (info.HasExtension(DeviceExtension::SamplerYCbCrConversion)) {
        VELT_TRY(Resolve(&CreateSamplerYcbcrConversion, "vkCreateSamplerYcbcrConversion", get));
        VELT_TRY(Resolve(&DestroySamplerYcbcrConversion, "vkDestroySamplerYcbcrConversion", get));
    }
    // These members keep the KHR suffix in their own names, matching the names looked up.
    if (info.HasExtension(DeviceExtension::DrawIndirectCount)) {
        VELT_TRY(Resolve(&CmdDrawIndirectCountKHR, "vkCmdDrawIndirectCountKHR", get));
        VELT_TRY(Resolve(&CmdDrawIndexedIndirectCountKHR, "vkCmdDrawIndexedIndirectCountKHR", get));
    }
#undef VELT_VK_RESOLVE
    return {};
}

}  // namespace velt::native::vulkan
