// The Vulkan backend's connection and its VulkanInstance: loading the
// system's Vulkan loader, creating the VkInstance with the layers and
// extensions the settings call for, listing the physical devices, and
// routing validation-layer errors to the device whose objects they name.
#ifndef VELT_NATIVE_VULKAN_BACKENDVK_H_
#define VELT_NATIVE_VULKAN_BACKENDVK_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/foundation/SharedLibrary.h"
#include "velt/native/BackendConnection.h"
#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/VulkanConnect.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native {
class InstanceBase;
}  // namespace velt::native

namespace velt::native::vulkan {

// The file name of the system's Vulkan loader.
#if defined(_WIN32)
inline constexpr char kVulkanLoaderName[] = "vulkan-1.dll";
#else
inline constexpr char kVulkanLoaderName[] = "libvulkan.so.1";
#endif

// Which Vulkan implementation a VulkanInstance talks to; indexes the
// backend's slots. Discovery visits SystemDriver only.
enum class DriverKind : uint32_t {
    SystemDriver = 0,
    SoftwareDriver = 1,
    EnumCount = 2,
};

// What receives the validation-layer errors that name objects of one device:
// the device registers under its debug prefix.
class DebugMessageListener {
  public:
    virtual ~DebugMessageListener();
    virtual const std::string& GetDebugPrefix() const = 0;
    // Called with the VulkanInstance's listener mutex held: it must not call
    // back into the instance's registration.
    virtual void OnDebugMessage(std::string message) = 0;
};

class VulkanInstance final : public RefCounted {
  public:
    // Loads the loader named `loaderName` (trying the system's own library
    // search first, then each of the instance's search prefixes), creates the
    // VkInstance and lists the physical devices; the first error otherwise.
    static ResultOrError<Ref<VulkanInstance>> Create(
        InstanceBase* instance,
        DriverKind kind,
        std::string_view loaderName = kVulkanLoaderName);

    const VulkanFunctions& GetFunctions() const { return mFunctions; }
    VkInstance GetVkInstance() const { return mInstance; }
    // Before the VkInstance exists, what the system offers; after, what was
    // enabled.
    const VulkanInstanceInfo& GetGlobalInfo() const { return mGlobalInfo; }
    const std::vector<VkPhysicalDevice>& GetVkPhysicalDevices() const { return mPhysicalDevices; }

    // A listener whose prefix is already registered is ignored (the first
    // keeps receiving); unregistering removes the prefix's entry whichever
    // listener it names.
    void RegisterMessageListener(DebugMessageListener* listener);
    void UnregisterMessageListener(DebugMessageListener* listener);
    // Hands `message` to the listener of `prefix`, under the listener mutex;
    // false when none is registered.
    bool RouteMessageToDevice(const std::string& prefix, std::string message);

  protected:
    ~VulkanInstance() override;

  private:
    VulkanInstance();

    MaybeError Initialize(InstanceBase* instance, DriverKind kind, std::string_view loaderName);
    MaybeError LoadLoader(InstanceBase* instance, std::string_view loaderName);
    // Creates the VkInstance; `*used` receives the layers and extensions
    // enabled.
    MaybeError CreateVkInstance(InstanceBase* instance, VulkanLayersAndExtensions* used);
    MaybeError RegisterDebugUtils();

    SharedLibrary mLoader;
    VulkanInstanceInfo mGlobalInfo;
    VkInstance mInstance = VK_NULL_HANDLE;
    VulkanFunctions mFunctions;
    VkDebugUtilsMessengerEXT mDebugMessenger = VK_NULL_HANDLE;
    std::vector<VkPhysicalDevice> mPhysicalDevices;
    absl::flat_hash_map<std::string, DebugMessageListener*> mMessageListeners;
    std::mutex mMessageListenersMutex;
};

// The Vulkan BackendConnection. Each driver kind is attempted once for the
// backend's life: a failure is warned about once and never retried.
class Backend final : public BackendConnection {
  public:
    explicit Backend(InstanceBase* instance, std::string_view loaderName = kVulkanLoaderName);
    ~Backend() override;

    Backend(Backend&&) = delete;
    Backend& operator=(Backend&&) = delete;

    // Never fails: errors become warnings and leave the list shorter. A
    // forced fallback finds nothing and loads nothing.
    std::vector<Ref<PhysicalDeviceBase>> DiscoverPhysicalDevices(
        const WGPURequestAdapterOptions& options) override;

  private:
    static constexpr size_t kKindCount = static_cast<size_t>(DriverKind::EnumCount);

    std::string mLoaderName;
    uint32_t mAttemptedKinds = 0;
    std::array<Ref<VulkanInstance>, kKindCount> mVulkanInstances;
    std::array<std::vector<Ref<PhysicalDeviceBase>>, kKindCount> mPhysicalDevices;
};

// The debug-utils messenger callbacks: the instance's, and the one chained
// into VkInstanceCreateInfo (which logs the text alone as a warning).
VKAPI_ATTR VkBool32 VKAPI_CALL
OnDebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                     VkDebugUtilsMessageTypeFlagsEXT messageTypes,
                     const VkDebugUtilsMessengerCallbackDataEXT* callbackData,
                     void* userData);
VKAPI_ATTR VkBool32 VKAPI_CALL
OnInstanceCreationDebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                     VkDebugUtilsMessageTypeFlagsEXT messageTypes,
                                     const VkDebugUtilsMessengerCallbackDataEXT* callbackData,
                                     void* userData);

// Whether a message with this id name and text is one of the known false
// positives that are dropped.
bool IsFilteredDebugMessage(const char* messageIdName, const char* message);

// The number of debug messages the callbacks logged (not routed, not
// filtered) in this process; tests check it stays put.
uint64_t GetLoggedDebugMessageCountForTesting();

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_BACKENDVK_H_
