// The table of Vulkan entry points the backend calls. The backend never links
// against Vulkan: the table is filled by name at run time, in three stages
// (global, instance, device).
#ifndef VELT_NATIVE_VULKAN_VULKANFUNCTIONS_H_
#define VELT_NATIVE_VULKAN_VULKANFUNCTIONS_H_

#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt {
class SharedLibrary;
}  // namespace velt

namespace velt::native::vulkan {

struct VulkanInstanceInfo;
struct VulkanPhysicalDeviceInfo;

// clang-format off
// The lists below name each member after its entry point less the "vk"
// prefix; a member that holds a core entry point or its KHR twin is named
// after the core one.

#define VELT_VK_INSTANCE_REQUIRED_PROCS(X) \
    X(CreateDevice) X(EnumerateDeviceExtensionProperties) X(EnumerateDeviceLayerProperties) \
    X(EnumeratePhysicalDevices) X(GetDeviceProcAddr) X(GetPhysicalDeviceFeatures) \
    X(GetPhysicalDeviceFormatProperties) X(GetPhysicalDeviceImageFormatProperties) \
    X(GetPhysicalDeviceMemoryProperties) X(GetPhysicalDeviceProperties) \
    X(GetPhysicalDeviceQueueFamilyProperties) X(GetPhysicalDeviceSparseImageFormatProperties) \
    X(DestroyDevice)

#define VELT_VK_DEBUG_UTILS_PROCS(X) \
    X(CmdBeginDebugUtilsLabelEXT) X(CmdEndDebugUtilsLabelEXT) X(CmdInsertDebugUtilsLabelEXT) \
    X(CreateDebugUtilsMessengerEXT) X(DestroyDebugUtilsMessengerEXT) \
    X(QueueBeginDebugUtilsLabelEXT) X(QueueEndDebugUtilsLabelEXT) \
    X(QueueInsertDebugUtilsLabelEXT) X(SetDebugUtilsObjectNameEXT) X(SetDebugUtilsObjectTagEXT) \
    X(SubmitDebugUtilsMessageEXT)

#define VELT_VK_SURFACE_PROCS(X) \
    X(DestroySurfaceKHR) X(GetPhysicalDeviceSurfaceSupportKHR) \
    X(GetPhysicalDeviceSurfaceCapabilitiesKHR) X(GetPhysicalDeviceSurfaceFormatsKHR) \
    X(GetPhysicalDeviceSurfacePresentModesKHR)

#define VELT_VK_PROPERTIES2_PROCS(X) \
    X(GetPhysicalDeviceFeatures2) X(GetPhysicalDeviceProperties2) \
    X(GetPhysicalDeviceFormatProperties2) X(GetPhysicalDeviceImageFormatProperties2) \
    X(GetPhysicalDeviceQueueFamilyProperties2) X(GetPhysicalDeviceMemoryProperties2) \
    X(GetPhysicalDeviceSparseImageFormatProperties2)

#define VELT_VK_DEVICE_CORE_PROCS(X) \
    X(AllocateCommandBuffers) X(AllocateDescriptorSets) X(AllocateMemory) X(BeginCommandBuffer) \
    X(BindBufferMemory) X(BindImageMemory) X(CmdBeginQuery) X(CmdBeginRenderPass) \
    X(CmdBindDescriptorSets) X(CmdBindIndexBuffer) X(CmdBindPipeline) X(CmdBindVertexBuffers) \
    X(CmdBlitImage) X(CmdClearAttachments) X(CmdClearColorImage) X(CmdClearDepthStencilImage) \
    X(CmdCopyBuffer) X(CmdCopyBufferToImage) X(CmdCopyImage) X(CmdCopyImageToBuffer) \
    X(CmdCopyQueryPoolResults) X(CmdDispatch) X(CmdDispatchIndirect) X(CmdDraw) \
    X(CmdDrawIndexed) X(CmdDrawIndexedIndirect) X(CmdDrawIndirect) X(CmdEndQuery) \
    X(CmdEndRenderPass) X(CmdExecuteCommands) X(CmdFillBuffer) X(CmdNextSubpass) \
    X(CmdPipelineBarrier) X(CmdPushConstants) X(CmdResetEvent) X(CmdResetQueryPool) \
    X(CmdResolveImage) X(CmdSetBlendConstants) X(CmdSetDepthBias) X(CmdSetDepthBounds) \
    X(CmdSetEvent) X(CmdSetLineWidth) X(CmdSetScissor) X(CmdSetStencilCompareMask) \
    X(CmdSetStencilReference) X(CmdSetStencilWriteMask) X(CmdSetViewport) X(CmdUpdateBuffer) \
    X(CmdWaitEvents) X(CmdWriteTimestamp) X(CreateBuffer) X(CreateBufferView) \
    X(CreateCommandPool) X(CreateComputePipelines) X(CreateDescriptorPool) \
    X(CreateDescriptorSetLayout) X(CreateEvent) X(CreateFence) X(CreateFramebuffer) \
    X(CreateGraphicsPipelines) X(CreateImage) X(CreateImageView) X(CreatePipelineCache) \
    X(CreatePipelineLayout) X(CreateQueryPool) X(CreateRenderPass) X(CreateSampler) \
    X(CreateSemaphore) X(CreateShaderModule) X(DestroyBuffer) X(DestroyBufferView) \
    X(DestroyCommandPool) X(DestroyDescriptorPool) X(DestroyDescriptorSetLayout) X(DestroyEvent) \
    X(DestroyFence) X(DestroyFramebuffer) X(DestroyImage) X(DestroyImageView) X(DestroyPipeline) \
    X(DestroyPipelineCache) X(DestroyPipelineLayout) X(DestroyQueryPool) X(DestroyRenderPass) \
    X(DestroySampler) X(DestroySemaphore) X(DestroyShaderModule) X(DeviceWaitIdle) \
    X(EndCommandBuffer) X(FlushMappedMemoryRanges) X(FreeCommandBuffers) X(FreeDescriptorSets) \
    X(FreeMemory) X(GetBufferMemoryRequirements) X(GetDeviceMemoryCommitment) X(GetDeviceQueue) \
    X(GetEventStatus) X(GetFenceStatus) X(GetImageMemoryRequirements) \
    X(GetImageSparseMemoryRequirements) X(GetImageSubresourceLayout) X(GetPipelineCacheData) \
    X(GetQueryPoolResults) X(GetRenderAreaGranularity) X(InvalidateMappedMemoryRanges) \
    X(MapMemory) X(MergePipelineCaches) X(QueueBindSparse) X(QueueSubmit) X(QueueWaitIdle) \
    X(ResetCommandBuffer) X(ResetCommandPool) X(ResetDescriptorPool) X(ResetEvent) \
    X(ResetFences) X(SetEvent) X(UnmapMemory) X(UpdateDescriptorSets) X(WaitForFences)

// clang-format on

#define VELT_VK_MEMBER(name) PFN_vk##name name = nullptr;

// A plain value: every member null at construction. The VulkanInstance holds
// one with the global and instance members; each device copies its
// instance's table and adds the device members.
struct VulkanFunctions {
    // Stage 1: global entry points. (DestroyInstance is filled in stage 2.)
    PFN_vkGetInstanceProcAddr GetInstanceProcAddr = nullptr;
    PFN_vkCreateInstance CreateInstance = nullptr;
    PFN_vkEnumerateInstanceExtensionProperties EnumerateInstanceExtensionProperties = nullptr;
    PFN_vkEnumerateInstanceLayerProperties EnumerateInstanceLayerProperties = nullptr;
    PFN_vkDestroyInstance DestroyInstance = nullptr;
    // Null on a loader that only knows Vulkan 1.0.
    PFN_vkEnumerateInstanceVersion EnumerateInstanceVersion = nullptr;

    // Stage 2: instance entry points.
    VELT_VK_INSTANCE_REQUIRED_PROCS(VELT_VK_MEMBER)
    // VK_EXT_debug_utils.
    VELT_VK_DEBUG_UTILS_PROCS(VELT_VK_MEMBER)
    // VK_KHR_surface.
    VELT_VK_SURFACE_PROCS(VELT_VK_MEMBER)
    // Vulkan 1.1, or their KHR extensions.
    PFN_vkGetPhysicalDeviceExternalBufferProperties GetPhysicalDeviceExternalBufferProperties =
        nullptr;
    PFN_vkGetPhysicalDeviceExternalSemaphoreProperties
        GetPhysicalDeviceExternalSemaphoreProperties = nullptr;
    VELT_VK_PROPERTIES2_PROCS(VELT_VK_MEMBER)
    // VK_KHR_win32_surface: filled where the loader offers it (Windows).
    PFN_vkCreateWin32SurfaceKHR CreateWin32SurfaceKHR = nullptr;
    PFN_vkGetPhysicalDeviceWin32PresentationSupportKHR
        GetPhysicalDeviceWin32PresentationSupportKHR = nullptr;
    // VK_KHR_xlib_surface, VK_KHR_xcb_surface and VK_KHR_wayland_surface:
    // each filled only when the instance enabled its extension.
    PFN_vkCreateXlibSurfaceKHR CreateXlibSurfaceKHR = nullptr;
    PFN_vkCreateXcbSurfaceKHR CreateXcbSurfaceKHR = nullptr;
    PFN_vkCreateWaylandSurfaceKHR CreateWaylandSurfaceKHR = nullptr;
    // Optional, without a condition.
    PFN_vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR
        GetPhysicalDeviceCooperativeMatrixPropertiesKHR = nullptr;

    // Stage 3: device entry points.
    VELT_VK_DEVICE_CORE_PROCS(VELT_VK_MEMBER)
    // VK_KHR_sampler_ycbcr_conversion.
    PFN_vkCreateSamplerYcbcrConversion CreateSamplerYcbcrConversion = nullptr;
    PFN_vkDestroySamplerYcbcrConversion DestroySamplerYcbcrConversion = nullptr;
    // VK_KHR_external_memory_fd.
    PFN_vkGetMemoryFdKHR GetMemoryFdKHR = nullptr;
    PFN_vkGetMemoryFdPropertiesKHR GetMemoryFdPropertiesKHR = nullptr;
    // VK_EXT_external_memory_host.
    PFN_vkGetMemoryHostPointerPropertiesEXT GetMemoryHostPointerPropertiesEXT = nullptr;
    // VK_KHR_external_semaphore_fd.
    PFN_vkImportSemaphoreFdKHR ImportSemaphoreFdKHR = nullptr;
    PFN_vkGetSemaphoreFdKHR GetSemaphoreFdKHR = nullptr;
    // VK_KHR_get_memory_requirements2 (core names).
    PFN_vkGetBufferMemoryRequirements2 GetBufferMemoryRequirements2 = nullptr;
    PFN_vkGetImageMemoryRequirements2 GetImageMemoryRequirements2 = nullptr;
    PFN_vkGetImageSparseMemoryRequirements2 GetImageSparseMemoryRequirements2 = nullptr;
    // VK_KHR_swapchain.
    PFN_vkCreateSwapchainKHR CreateSwapchainKHR = nullptr;
    PFN_vkDestroySwapchainKHR DestroySwapchainKHR = nullptr;
    PFN_vkGetSwapchainImagesKHR GetSwapchainImagesKHR = nullptr;
    PFN_vkAcquireNextImageKHR AcquireNextImageKHR = nullptr;
    PFN_vkQueuePresentKHR QueuePresentKHR = nullptr;
    // VK_KHR_draw_indirect_count.
    PFN_vkCmdDrawIndirectCountKHR CmdDrawIndirectCountKHR = nullptr;
    PFN_vkCmdDrawIndexedIndirectCountKHR CmdDrawIndexedIndirectCountKHR = nullptr;

    // Stage 1 from the opened loader. Fails with "Couldn't get
    // vkGetInstanceProcAddr" when the library exports none, and with
    // "Couldn't get proc vk<Name>" for the first required entry point that
    // resolves to null (both Internal errors); members resolved before a
    // failure stay filled.
    MaybeError LoadGlobalProcs(const SharedLibrary& loader);
    // Stage 2 for `instance`, choosing groups and names by the enabled
    // extensions and the API version of `info`.
    MaybeError LoadInstanceProcs(VkInstance instance, const VulkanInstanceInfo& info);
    // Stage 3 for `device`, choosing groups by the enabled extensions of
    // `info`.
    MaybeError LoadDeviceProcs(VkDevice device, const VulkanPhysicalDeviceInfo& info);
};

#undef VELT_VK_MEMBER

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_VULKANFUNCTIONS_H_
