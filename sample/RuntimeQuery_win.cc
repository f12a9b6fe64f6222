// Asks the system's graphics runtimes, without Velt, what the sample must print under them, for
// the sample's checks under Wine (sample/check_command_line.py): "dxgi" prints the adapter DXGI
// enumerates first that is not a software one ("adapter <description>"); "vulkan" prints the first
// physical device Vulkan enumerates ("adapter <device name>") and what its surface of a Win32
// window offers first, in WebGPU's names ("surface <format> <present mode> <alpha mode>"): the
// first format in the sRGB non-linear colour space that WebGPU has, the first present mode WebGPU
// has, and the first composite alpha mode in WebGPU's order (opaque, premultiplied,
// unpremultiplied, inherit). Exits 1 with a message on standard error when a call fails.
#define VK_NO_PROTOTYPES
#define VK_USE_PLATFORM_WIN32_KHR
#include <windows.h>

#include <dxgi1_6.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return "";
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

int Fail(const char* what, long code) {
    std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(code));
    return 1;
}

int QueryDxgi() {
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return Fail("CreateDXGIFactory1", hr);
    }
    int status = 1;
    IDXGIAdapter1* adapter = nullptr;
    for (UINT index = 0; factory->EnumAdapters1(index, &adapter) == S_OK; ++index) {
        DXGI_ADAPTER_DESC1 desc = {};
        hr = adapter->GetDesc1(&desc);
        adapter->Release();
        if (FAILED(hr)) {
            status = Fail("GetDesc1", hr);
            break;
        }
        if ((desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) {
            continue;
        }
        std::printf("adapter %s\n", Utf8(desc.Description).c_str());
        status = 0;
        break;
    }
    if (status != 0) {
        std::fprintf(stderr, "DXGI enumerates no adapter that is not a software one\n");
    }
    factory->Release();
    return status;
}

const char* FormatName(VkFormat format) {
    switch (format) {
        case VK_FORMAT_R8G8B8A8_UNORM:
            return "RGBA8Unorm";
        case VK_FORMAT_R8G8B8A8_SRGB:
            return "RGBA8UnormSrgb";
        case VK_FORMAT_B8G8R8A8_UNORM:
            return "BGRA8Unorm";
        case VK_FORMAT_B8G8R8A8_SRGB:
            return "BGRA8UnormSrgb";
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
            return "RGB10A2Unorm";
        case VK_FORMAT_R16G16B16A16_SFLOAT:
            return "RGBA16Float";
        default:
            return nullptr;
    }
}

const char* PresentModeName(VkPresentModeKHR mode) {
    switch (mode) {
        case VK_PRESENT_MODE_IMMEDIATE_KHR:
            return "Immediate";
        case VK_PRESENT_MODE_MAILBOX_KHR:
            return "Mailbox";
        case VK_PRESENT_MODE_FIFO_KHR:
            return "Fifo";
        case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
            return "FifoRelaxed";
        default:
            return nullptr;
    }
}

const char* AlphaModeName(VkCompositeAlphaFlagsKHR supported) {
    constexpr struct {
        VkCompositeAlphaFlagBitsKHR bit;
        const char* name;
    } kModes[] = {
        {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, "Opaque"},
        {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, "Premultiplied"},
        {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, "Unpremultiplied"},
        {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, "Inherit"},
    };
    for (const auto& mode : kModes) {
        if ((supported & mode.bit) != 0) {
            return mode.name;
        }
    }
    return nullptr;
}

// The Vulkan entry points the query calls, through the loader.
struct VulkanCalls {
    PFN_vkDestroyInstance destroyInstance;
    PFN_vkEnumeratePhysicalDevices enumeratePhysicalDevices;
    PFN_vkGetPhysicalDeviceProperties getProperties;
    PFN_vkCreateWin32SurfaceKHR createWin32Surface;
    PFN_vkDestroySurfaceKHR destroySurface;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR getFormats;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR getPresentModes;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR getCapabilities;
};

int QuerySurface(const VulkanCalls& vk, VkInstance instance, VkPhysicalDevice physicalDevice) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"velt_sample_runtime_query";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                  400, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        return Fail("CreateWindowExW", static_cast<long>(GetLastError()));
    }
    VkWin32SurfaceCreateInfoKHR surfaceInfo = {};
    surfaceInfo.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
    surfaceInfo.hinstance = windowClass.hInstance;
    surfaceInfo.hwnd = window;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkResult result = vk.createWin32Surface(instance, &surfaceInfo, nullptr, &surface);
    if (result != VK_SUCCESS) {
        DestroyWindow(window);
        return Fail("vkCreateWin32SurfaceKHR", result);
    }
    uint32_t count = 0;
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> modes;
    VkSurfaceCapabilitiesKHR capabilities = {};
    int status = 0;
    if ((result = vk.getFormats(physicalDevice, surface, &count, nullptr)) != VK_SUCCESS ||
        (formats.resize(count),
         result = vk.getFormats(physicalDevice, surface, &count, formats.data())) != VK_SUCCESS) {
        status = Fail("vkGetPhysicalDeviceSurfaceFormatsKHR", result);
    } else if ((result = vk.getPresentModes(physicalDevice, surface, &count, nullptr)) !=
                   VK_SUCCESS ||
               (modes.resize(count), result = vk.getPresentModes(physicalDevice, surface, &count,
                                                                 modes.data())) != VK_SUCCESS) {
        status = Fail("vkGetPhysicalDeviceSurfacePresentModesKHR", result);
    } else if ((result = vk.getCapabilities(physicalDevice, surface, &capabilities)) !=
               VK_SUCCESS) {
        status = Fail("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
    }
    vk.destroySurface(instance, surface, nullptr);
    DestroyWindow(window);
    if (status != 0) {
        return status;
    }
    const char* format = nullptr;
    for (const VkSurfaceFormatKHR& offered : formats) {
        if (offered.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR &&
            (format = FormatName(offered.format)) != nullptr) {
            break;
        }
    }
    const char* presentMode = nullptr;
    for (VkPresentModeKHR mode : modes) {
        if ((presentMode = PresentModeName(mode)) != nullptr) {
            break;
        }
    }
    const char* alphaMode = AlphaModeName(capabilities.supportedCompositeAlpha);
    if (format == nullptr || presentMode == nullptr || alphaMode == nullptr) {
        std::fprintf(stderr,
                     "the surface offers no format, present mode or alpha mode WebGPU has\n");
        return 1;
    }
    std::printf("surface %s %s %s\n", format, presentMode, alphaMode);
    return 0;
}

int QueryVulkan() {
    HMODULE loader = LoadLibraryW(L"vulkan-1.dll");
    if (loader == nullptr) {
        return Fail("LoadLibrary of vulkan-1.dll", static_cast<long>(GetLastError()));
    }
    auto getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(loader, "vkGetInstanceProcAddr")));
    auto createInstance = getInstanceProcAddr == nullptr
                              ? nullptr
                              : reinterpret_cast<PFN_vkCreateInstance>(
                                    getInstanceProcAddr(nullptr, "vkCreateInstance"));
    if (createInstance == nullptr) {
        std::fprintf(stderr, "vulkan-1.dll offers no vkCreateInstance\n");
        return 1;
    }
    VkApplicationInfo application = {};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.apiVersion = VK_API_VERSION_1_1;
    const char* extensions[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_WIN32_SURFACE_EXTENSION_NAME};
    VkInstanceCreateInfo instanceInfo = {};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &application;
    instanceInfo.enabledExtensionCount = 2;
    instanceInfo.ppEnabledExtensionNames = extensions;
    VkInstance instance = VK_NULL_HANDLE;
    VkResult result = createInstance(&instanceInfo, nullptr, &instance);
    if (result != VK_SUCCESS) {
        return Fail("vkCreateInstance", result);
    }
    auto get = [&](const char* name) { return getInstanceProcAddr(instance, name); };
    VulkanCalls vk = {
        reinterpret_cast<PFN_vkDestroyInstance>(get("vkDestroyInstance")),
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get("vkEnumeratePhysicalDevices")),
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get("vkGetPhysicalDeviceProperties")),
        reinterpret_cast<PFN_vkCreateWin32SurfaceKHR>(get("vkCreateWin32SurfaceKHR")),
        reinterpret_cast<PFN_vkDestroySurfaceKHR>(get("vkDestroySurfaceKHR")),
        reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
            get("vkGetPhysicalDeviceSurfaceFormatsKHR")),
        reinterpret_cast<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
            get("vkGetPhysicalDeviceSurfacePresentModesKHR")),
        reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
            get("vkGetPhysicalDeviceSurfaceCapabilitiesKHR")),
    };
    if (vk.destroyInstance == nullptr || vk.enumeratePhysicalDevices == nullptr ||
        vk.getProperties == nullptr || vk.createWin32Surface == nullptr ||
        vk.destroySurface == nullptr || vk.getFormats == nullptr || vk.getPresentModes == nullptr ||
        vk.getCapabilities == nullptr) {
        std::fprintf(stderr, "the Vulkan instance lacks an entry point the query calls\n");
        return 1;
    }
    uint32_t count = 0;
    std::vector<VkPhysicalDevice> devices;
    int status = 0;
    if ((result = vk.enumeratePhysicalDevices(instance, &count, nullptr)) != VK_SUCCESS ||
        (devices.resize(count),
         result = vk.enumeratePhysicalDevices(instance, &count, devices.data())) != VK_SUCCESS) {
        status = Fail("vkEnumeratePhysicalDevices", result);
    } else if (devices.empty()) {
        std::fprintf(stderr, "Vulkan enumerates no physical device\n");
        status = 1;
    } else {
        VkPhysicalDeviceProperties properties = {};
        vk.getProperties(devices[0], &properties);
        std::printf("adapter %s\n", properties.deviceName);
        status = QuerySurface(vk, instance, devices[0]);
    }
    vk.destroyInstance(instance, nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "dxgi") == 0) {
        return QueryDxgi();
    }
    if (argc == 2 && std::strcmp(argv[1], "vulkan") == 0) {
        return QueryVulkan();
    }
    std::fprintf(stderr, "usage: velt_sample_runtime_query <dxgi|vulkan>\n");
    return 2;
}
