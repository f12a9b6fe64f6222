#include "velt/native/vulkan/BackendVk.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "velt/foundation/Log.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

std::atomic<uint64_t> gLoggedDebugMessageCount{0};

// Known false positives of the validation layers: a message is dropped when
// its id name holds `id` and its text holds `text`.
struct FilteredMessage {
    const char* id;
    const char* text;
};

constexpr FilteredMessage kFilteredMessages[] = {
    {"SYNC-HAZARD-READ-AFTER-WRITE",
     "Access info (usage: SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ, prior_usage: "
     "SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "depth aspect during store with storeOp VK_ATTACHMENT_STORE_OP_STORE. Access info (usage: "
     "SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_STORAGE_READ, read_barriers: VkPipelineStageFlags2KHR(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "depth aspect during store with storeOp VK_ATTACHMENT_STORE_OP_STORE. Access info (usage: "
     "SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_STORAGE_READ, read_barriers: VkPipelineStageFlags2(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "depth aspect during store with storeOp VK_ATTACHMENT_STORE_OP_STORE. Access info (usage: "
     "SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ, read_barriers: VkPipelineStageFlags2KHR(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "depth aspect during store with storeOp VK_ATTACHMENT_STORE_OP_STORE. Access info (usage: "
     "SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ, read_barriers: VkPipelineStageFlags2(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "stencil aspect during store with stencilStoreOp VK_ATTACHMENT_STORE_OP_STORE. Access info "
     "(usage: SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_STORAGE_READ, read_barriers: VkPipelineStageFlags2KHR(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "stencil aspect during store with stencilStoreOp VK_ATTACHMENT_STORE_OP_STORE. Access info "
     "(usage: SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_STORAGE_READ, read_barriers: VkPipelineStageFlags2(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "stencil aspect during store with stencilStoreOp VK_ATTACHMENT_STORE_OP_STORE. Access info "
     "(usage: SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ, read_barriers: VkPipelineStageFlags2KHR(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "stencil aspect during store with stencilStoreOp VK_ATTACHMENT_STORE_OP_STORE. Access info "
     "(usage: SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE, prior_usage: "
     "SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ, read_barriers: VkPipelineStageFlags2(0)"},
    {"SYNC-HAZARD-WRITE-AFTER-READ",
     "Submitted access info (submitted_usage: SYNC_CLEAR_TRANSFER_WRITE, command: "
     "vkCmdFillBuffer"},
    {"SYNC-HAZARD-WRITE-AFTER-WRITE",
     "Access info (usage: SYNC_COPY_TRANSFER_WRITE, prior_usage: SYNC_COPY_TRANSFER_WRITE, "
     "write_barriers: 0, command: vkCmdCopyBufferToImage"},
    {"SYNC-HAZARD-READ-AFTER-WRITE",
     "Access info (usage: SYNC_COPY_TRANSFER_READ, prior_usage: SYNC_COPY_TRANSFER_WRITE, "
     "write_barriers: 0, command: vkCmdCopyBufferToImage"},
    {"SYNC-HAZARD-WRITE-AFTER-WRITE",
     "Access info (usage: SYNC_IMAGE_LAYOUT_TRANSITION, prior_usage: SYNC_COPY_TRANSFER_WRITE, "
     "write_barriers: 0, command: vkCmdCopyBufferToImage"},
    {"SYNC-HAZARD-WRITE-AFTER-WRITE",
     "Access info (usage: SYNC_ACCESS_INDEX_NONE, prior_usage: SYNC_CLEAR_TRANSFER_WRITE, "
     "write_barriers: "
     "SYNC_VERTEX_SHADER_SHADER_BINDING_TABLE_READ|SYNC_VERTEX_SHADER_SHADER_SAMPLED_READ|SYNC_"
     "VERTEX_SHADER_SHADER_STORAGE_READ|SYNC_FRAGMENT_SHADER_SHADER_BINDING_TABLE_READ|SYNC_"
     "FRAGMENT_SHADER_SHADER_SAMPLED_READ|SYNC_FRAGMENT_SHADER_SHADER_STORAGE_READ|SYNC_COMPUTE_"
     "SHADER_SHADER_BINDING_TABLE_READ|SYNC_COMPUTE_SHADER_SHADER_SAMPLED_READ|SYNC_COMPUTE_"
     "SHADER_SHADER_STORAGE_READ, command: vkCmdFillBuffer"},
    {"VUID-VkGraphicsPipelineCreateInfo-pStages-06896",
     "contains fragment shader state, but stages"},
    {"UNASSIGNED-CoreValidation-Shader-OutputNotConsumed",
     "fragment shader writes to output location 0 with no matching attachment"},
    {"VUID-VkMemoryAllocateInfo-allocationSize-01742",
     "vkAllocateMemory(): pAllocateInfo->allocationSize allocationSize (4096) does not match "
     "pAllocateInfo->pNext<VkImportMemoryFdInfoKHR>"},
    {"VUID-VkMemoryAllocateInfo-allocationSize-01742",
     "vkAllocateMemory(): pAllocateInfo->allocationSize allocationSize (512) does not match "
     "pAllocateInfo->pNext<VkImportMemoryFdInfoKHR>"},
    {"VUID-VkMemoryAllocateInfo-allocationSize-01742",
     "vkAllocateMemory(): pAllocateInfo->memoryTypeIndex memoryTypeIndex (7) does not match "
     "pAllocateInfo->pNext<VkImportMemoryFdInfoKHR>"},
    {"VUID-VkMemoryDedicatedAllocateInfo-image-01878",
     "vkAllocateMemory(): pAllocateInfo->pNext<VkMemoryDedicatedAllocateInfo>"},
    {"NVIDIA", "vkBindImageMemory: memoryTypeIndex"},
    {"VUID-vkCmdCopyBufferToImage-pRegions-00173",
     "Detected overlap between source and dest regions in memory"},
    {"VUID-vkCmdCopyImageToBuffer-pRegions-00184",
     "Detected overlap between source and dest regions in memory"},
};
static_assert(std::size(kFilteredMessages) == 23);

std::string DebugMessageLine(const VkDebugUtilsMessengerCallbackDataEXT* data) {
    return absl::StrCat(data->pMessageIdName != nullptr ? data->pMessageIdName : "nullptr", ": ",
                        data->pMessage);
}

}  // namespace

bool IsFilteredDebugMessage(const char* messageIdName, const char* message) {
    if (messageIdName == nullptr || message == nullptr) {
        return false;
    }
    for (const FilteredMessage& row : kFilteredMessages) {
        if (strstr(messageIdName, row.id) != nullptr && strstr(message, row.text) != nullptr) {
            return true;
        }
    }
    return false;
}

uint64_t GetLoggedDebugMessageCountForTesting() {
    return gLoggedDebugMessageCount.load();
}

VKAPI_ATTR VkBool32 VKAPI_CALL
OnDebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                     VkDebugUtilsMessageTypeFlagsEXT messageTypes,
                     const VkDebugUtilsMessengerCallbackDataEXT* callbackData,
                     void* userData) {
    if (callbackData == nullptr || callbackData->pMessage == nullptr ||
        strcmp(callbackData->pMessage, "VK_SUCCESS") == 0) {
        return VK_FALSE;
    }
    if (IsFilteredDebugMessage(callbackData->pMessageIdName, callbackData->pMessage)) {
        return VK_FALSE;
    }
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) == 0) {
        // Warnings are only logged, even when they name a device's objects.
        ++gLoggedDebugMessageCount;
        LogWarning() << DebugMessageLine(callbackData);
        return VK_FALSE;
    }

    auto* instance = static_cast<VulkanInstance*>(userData);
    for (uint32_t i = 0; i < callbackData->objectCount && instance != nullptr; ++i) {
        std::string prefix = ParseDebugNamePrefix(callbackData->pObjects[i].pObjectName);
        if (prefix.empty()) {
            continue;
        }
        if (instance->RouteMessageToDevice(prefix, callbackData->pMessage)) {
            return VK_FALSE;
        }
    }
    ++gLoggedDebugMessageCount;
    LogError() << DebugMessageLine(callbackData);
    return VK_FALSE;
}

VKAPI_ATTR VkBool32 VKAPI_CALL
OnInstanceCreationDebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                     VkDebugUtilsMessageTypeFlagsEXT messageTypes,
                                     const VkDebugUtilsMessengerCallbackDataEXT* callbackData,
                                     void* userData) {
    if (callbackData != nullptr && callbackData->pMessage != nullptr) {
        ++gLoggedDebugMessageCount;
        LogWarning() << callbackData->pMessage;
    }
    return VK_FALSE;
}

DebugMessageListener::~DebugMessageListener() = default;

// VulkanInstance

VulkanInstance::VulkanInstance() = default;

VulkanInstance::~VulkanInstance() {
    // The loader closes last: the calls below go into it.
    if (mDebugMessenger != VK_NULL_HANDLE && mFunctions.DestroyDebugUtilsMessengerEXT != nullptr) {
        mFunctions.DestroyDebugUtilsMessengerEXT(mInstance, mDebugMessenger, nullptr);
    }
    mDebugMessenger = VK_NULL_HANDLE;
    // Without vkDestroyInstance (it failed to resolve) the VkInstance is
    // left to the loader's own teardown rather than called through null.
    if (mInstance != VK_NULL_HANDLE && mFunctions.DestroyInstance != nullptr) {
        mFunctions.DestroyInstance(mInstance, nullptr);
    }
    mInstance = VK_NULL_HANDLE;
    mMessageListeners.clear();
    mPhysicalDevices.clear();
    mLoader.Close();
}

ResultOrError<Ref<VulkanInstance>> VulkanInstance::Create(InstanceBase* instance,
                                                          DriverKind kind,
                                                          std::string_view loaderName) {
    Ref<VulkanInstance> vulkanInstance = AcquireRef(new VulkanInstance());
    VELT_TRY(vulkanInstance->Initialize(instance, kind, loaderName));
    return vulkanInstance;
}

MaybeError VulkanInstance::LoadLoader(InstanceBase* instance, std::string_view loaderName) {
    // The system's own search comes first, so that a library planted in the
    // executable's or the module's folder cannot stand in for the system
    // loader; the instance's other prefixes are tried only when the system
    // has none. The prefixes end with a path separator.
    std::vector<std::string> candidates;
    candidates.emplace_back(loaderName);
    for (const std::string& prefix : instance->GetLibrarySearchPaths()) {
        if (!prefix.empty()) {
            candidates.push_back(prefix + std::string(loaderName));
        }
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
#if defined(_WIN32)
        // A bare name given to LoadLibrary is looked for in the executable's
        // folder before the system's: the system's own search is the system
        // folder alone.
        if (i == 0) {
            if (mLoader.OpenSystem(std::wstring(loaderName.begin(), loaderName.end()))) {
                return {};
            }
            continue;
        }
#endif
        if (mLoader.Open(candidates[i])) {
            return {};
        }
    }
    return VELT_INTERNAL_ERROR("Couldn't load Vulkan. Searched %s.",
                               absl::StrJoin(candidates, ", "));
}

MaybeError VulkanInstance::Initialize(InstanceBase* instance,
                                      DriverKind kind,
                                      std::string_view loaderName) {
    VELT_TRY(LoadLoader(instance, loaderName));

#if !defined(VELT_ENABLE_VULKAN_VALIDATION_LAYERS)
    if (instance->HasBackendValidation()) {
        LogWarning() << "Backend validation enabled but Velt was not built with "
                        "VELT_ENABLE_VULKAN_VALIDATION_LAYERS.";
    }
#endif

    VELT_TRY(mFunctions.LoadGlobalProcs(mLoader));
    // Also checks that the loader is at least Vulkan 1.1.
    VELT_TRY(GatherGlobalInfo(mFunctions, &mGlobalInfo));

    VulkanLayersAndExtensions used;
    VELT_TRY(CreateVkInstance(instance, &used));
    static_cast<VulkanLayersAndExtensions&>(mGlobalInfo) = used;

    VELT_TRY(mFunctions.LoadInstanceProcs(mInstance, mGlobalInfo));
    if (mGlobalInfo.HasExtension(InstanceExtension::DebugUtils)) {
        VELT_TRY(RegisterDebugUtils());
    }
    VELT_TRY_ASSIGN(mPhysicalDevices, GatherPhysicalDevices(mInstance, mFunctions));
    return {};
}

MaybeError VulkanInstance::CreateVkInstance(InstanceBase* instance,
                                            VulkanLayersAndExtensions* usedOut) {
    VulkanLayersAndExtensions& used = *usedOut;
    std::vector<const char*> layerNames;
    InstanceExtensionSet extensionsToRequest = mGlobalInfo.extensions;

    auto useLayer = [&](VulkanLayer layer) {
        if (!mGlobalInfo.layers.Has(layer)) {
            return;
        }
        layerNames.push_back(GetVulkanLayerInfo(layer).name);
        used.layers.Set(layer);
        extensionsToRequest |= mGlobalInfo.layerExtensions[static_cast<size_t>(layer)];
    };
    if (instance->HasBackendValidation()) {
        useLayer(VulkanLayer::Validation);
    }
    useLayer(VulkanLayer::WendorImagePipeSwapchain);

    // Every available known extension is enabled; the promoted ones are in
    // the set but not named, since the API version already provides them.
    used.extensions = extensionsToRequest;
    std::vector<const char*> extensionNames;
    for (uint32_t i = 0; i < InstanceExtensionSet::kCount; ++i) {
        auto extension = static_cast<InstanceExtension>(i);
        const InstanceExtensionInfo& info = GetInstanceExtensionInfo(extension);
        if (used.extensions.Has(extension) && info.versionPromoted > mGlobalInfo.apiVersion) {
            extensionNames.push_back(info.name);
        }
    }

    VkApplicationInfo appInfo = {};
    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = nullptr;
    appInfo.applicationVersion = 0;
    appInfo.pEngineName = "Velt";
    appInfo.engineVersion = 0;
    appInfo.apiVersion = std::min(mGlobalInfo.apiVersion, uint32_t{VK_API_VERSION_1_3});

    VkInstanceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.flags = 0;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledLayerCount = static_cast<uint32_t>(layerNames.size());
    createInfo.ppEnabledLayerNames = layerNames.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();

    const void** tail = &createInfo.pNext;
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = {};
    if (used.HasExtension(InstanceExtension::DebugUtils)) {
        messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        messengerInfo.flags = 0;
        messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        messengerInfo.pfnUserCallback = OnInstanceCreationDebugUtilsCallback;
        messengerInfo.pUserData = nullptr;
        *tail = &messengerInfo;
        tail = &messengerInfo.pNext;
    }
    constexpr VkValidationFeatureEnableEXT kValidationFeatures[] = {
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT validationFeatures = {};
    if (instance->HasBackendValidation() &&
        used.HasExtension(InstanceExtension::ValidationFeatures)) {
        validationFeatures.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
        validationFeatures.enabledValidationFeatureCount = 1;
        validationFeatures.pEnabledValidationFeatures = kValidationFeatures;
        validationFeatures.disabledValidationFeatureCount = 0;
        *tail = &validationFeatures;
        tail = &validationFeatures.pNext;
    }

    VELT_TRY(CheckVkSuccessImpl(mFunctions.CreateInstance(&createInfo, nullptr, &mInstance),
                                "vkCreateInstance"));
    if (mInstance == VK_NULL_HANDLE) {
        return VELT_VALIDATION_ERROR("Failed to create VkInstance");
    }
    return {};
}

MaybeError VulkanInstance::RegisterDebugUtils() {
    VkDebugUtilsMessengerCreateInfoEXT createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    createInfo.flags = 0;
    createInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    createInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    createInfo.pfnUserCallback = OnDebugUtilsCallback;
    createInfo.pUserData = this;
    return CheckVkSuccessImpl(
        mFunctions.CreateDebugUtilsMessengerEXT(mInstance, &createInfo, nullptr, &mDebugMessenger),
        "vkCreateDebugUtilsMessengerEXT");
}

void VulkanInstance::RegisterMessageListener(DebugMessageListener* listener) {
    std::lock_guard<std::mutex> lock(mMessageListenersMutex);
    mMessageListeners.try_emplace(listener->GetDebugPrefix(), listener);
}

void VulkanInstance::UnregisterMessageListener(DebugMessageListener* listener) {
    std::lock_guard<std::mutex> lock(mMessageListenersMutex);
    mMessageListeners.erase(listener->GetDebugPrefix());
}

bool VulkanInstance::RouteMessageToDevice(const std::string& prefix, std::string message) {
    std::lock_guard<std::mutex> lock(mMessageListenersMutex);
    auto it = mMessageListeners.find(prefix);
    if (it == mMessageListeners.end()) {
        return false;
    }
    // Under the mutex, so that the listener cannot go away meanwhile.
    it->second->OnDebugMessage(std::move(message));
    return true;
}

// Backend

Backend::Backend(InstanceBase* instance, std::string_view loaderName)
    : BackendConnection(instance, wgpu::BackendType::Vulkan), mLoaderName(loaderName) {}

Backend::~Backend() {
    for (auto& list : mPhysicalDevices) {
        list.clear();
    }
    for (auto& slot : mVulkanInstances) {
        slot = nullptr;
    }
}

std::vector<Ref<PhysicalDeviceBase>> Backend::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
    std::vector<Ref<PhysicalDeviceBase>> result;
    InstanceBase* instance = GetInstance();
    constexpr DriverKind kDiscoveredKinds[] = {DriverKind::SystemDriver};
    for (DriverKind kind : kDiscoveredKinds) {
        // The system driver is never the fallback adapter.
        if (options.forceFallbackAdapter && kind != DriverKind::SoftwareDriver) {
            continue;
        }
        const size_t index = static_cast<size_t>(kind);
        if (mPhysicalDevices[index].empty()) {
            const uint32_t bit = uint32_t{1} << index;
            if ((mAttemptedKinds & bit) == 0) {
                mAttemptedKinds |= bit;
                ResultOrError<Ref<VulkanInstance>> created =
                    VulkanInstance::Create(instance, kind, mLoaderName);
                if (created.IsError()) {
                    instance->WarnOnceIfError(created.AcquireError());
                } else {
                    mVulkanInstances[index] = created.AcquireSuccess();
                }
            }
            if (mVulkanInstances[index] == nullptr) {
                continue;
            }
            for (VkPhysicalDevice handle : mVulkanInstances[index]->GetVkPhysicalDevices()) {
                Ref<PhysicalDevice> physicalDevice =
                    AcquireRef(new PhysicalDevice(mVulkanInstances[index], handle));
                if (instance->WarnOnceIfError(physicalDevice->Initialize())) {
                    continue;
                }
                mPhysicalDevices[index].push_back(std::move(physicalDevice));
            }
        }
        for (const Ref<PhysicalDeviceBase>& physicalDevice : mPhysicalDevices[index]) {
            if (physicalDevice->SupportsFeatureLevel(
                    static_cast<wgpu::FeatureLevel>(options.featureLevel), instance)) {
                result.push_back(physicalDevice);
            }
        }
    }
    return result;
}

std::unique_ptr<BackendConnection> Connect(InstanceBase* instance) {
    return std::make_unique<Backend>(instance);
}

}  // namespace velt::native::vulkan
