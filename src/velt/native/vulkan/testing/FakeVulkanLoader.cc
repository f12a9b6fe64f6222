// A stand-in for the Vulkan loader, loaded by tests in its place. It exports
// vkGetInstanceProcAddr and answers as the last script set through
// veltFakeLoaderSetScript: which entry point is missing, which API version
// it reports (0: it has no vkEnumerateInstanceVersion, as a Vulkan 1.0
// loader), and what vkCreateInstance returns.
#include <cstring>

#include "velt/native/vulkan/VulkanHeaders.h"

namespace {

struct Script {
    char missingProc[128] = {};
    uint32_t apiVersion = VK_API_VERSION_1_3;
    VkResult createInstanceResult = VK_ERROR_INITIALIZATION_FAILED;
};

Script gScript;
// vkGetInstanceProcAddr calls since the last script: shows whether a loader
// was used at all.
uint32_t gProcAddrCalls = 0;

VKAPI_ATTR VkResult VKAPI_CALL FakeCreateInstance(const VkInstanceCreateInfo*,
                                                  const VkAllocationCallbacks*,
                                                  VkInstance* instance) {
    *instance = VK_NULL_HANDLE;
    return gScript.createInstanceResult;
}

VKAPI_ATTR VkResult VKAPI_CALL FakeEnumerateInstanceExtensionProperties(const char*,
                                                                        uint32_t* count,
                                                                        VkExtensionProperties*) {
    *count = 0;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL FakeEnumerateInstanceLayerProperties(uint32_t* count,
                                                                    VkLayerProperties*) {
    *count = 0;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL FakeEnumerateInstanceVersion(uint32_t* version) {
    *version = gScript.apiVersion;
    return VK_SUCCESS;
}

}  // namespace

#if defined(_WIN32)
#define VELT_FAKE_LOADER_EXPORT __declspec(dllexport)
#else
#define VELT_FAKE_LOADER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

VELT_FAKE_LOADER_EXPORT void veltFakeLoaderSetScript(const char* missingProc,
                                                                    uint32_t apiVersion,
                                                                    int32_t createInstanceResult) {
    gScript = {};
    if (missingProc != nullptr) {
        strncpy(gScript.missingProc, missingProc, sizeof(gScript.missingProc) - 1);
    }
    gScript.apiVersion = apiVersion;
    gScript.createInstanceResult = static_cast<VkResult>(createInstanceResult);
    gProcAddrCalls = 0;
}

VELT_FAKE_LOADER_EXPORT uint32_t veltFakeLoaderProcAddrCalls() {
    return gProcAddrCalls;
}

VELT_FAKE_LOADER_EXPORT PFN_vkVoidFunction vkGetInstanceProcAddr(VkInstance,
                                                                                const char* name) {
    ++gProcAddrCalls;
    if (strcmp(name, gScript.missingProc) == 0) {
        return nullptr;
    }
    if (strcmp(name, "vkCreateInstance") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&FakeCreateInstance);
    }
    if (strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&FakeEnumerateInstanceExtensionProperties);
    }
    if (strcmp(name, "vkEnumerateInstanceLayerProperties") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&FakeEnumerateInstanceLayerProperties);
    }
    if (strcmp(name, "vkEnumerateInstanceVersion") == 0 && gScript.apiVersion != 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&FakeEnumerateInstanceVersion);
    }
    return nullptr;
}

}  // extern "C"
