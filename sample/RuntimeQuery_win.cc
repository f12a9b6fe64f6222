// Asks the system's graphics runtimes what the sample must print under them, for the sample's
// checks under Wine (sample/check_command_line.py):
//  - "d3d12" and "d3d11" print the adapter DXGI enumerates first that is not a software one
//    ("adapter <description>", asked of DXGI without Velt) and what a Win32 window's surface offers
//    first on an adapter of that backend ("surface <format> <present mode> <alpha mode>", in the
//    sample's names: wgpuSurfaceGetCapabilities of webgpu_velt.dll, the call the sample configures
//    its window from); the runtime of that backend, with DXGI, must make a flip-model swap chain
//    of the window in that format (and Direct3D 11 must report it displayable), or the query
//    fails. (Wine 10's d3d12 reports no
//    D3D12_FORMAT_SUPPORT1_DISPLAY even for B8G8R8A8_UNORM, which its swap chains present, so the
//    swap chain is the runtime's answer.)
//  - "vulkan" prints the first physical device Vulkan enumerates ("adapter <device name>") and
//    what its surface of a Win32 window offers first, in WebGPU's names: the first format in the
//    sRGB non-linear colour space that WebGPU has, the first present mode WebGPU has, and the
//    first composite alpha mode in WebGPU's order (opaque, premultiplied, unpremultiplied,
//    inherit), asked of Vulkan without Velt.
// Exits 1 with a message on standard error when a call fails.
#define VK_NO_PROTOTYPES
#define VK_USE_PLATFORM_WIN32_KHR
#include <windows.h>

#include <d3d11.h>
#include <d3d12.h>
#include <dxgi1_6.h>
#include <vulkan/vulkan.h>
#include <webgpu/webgpu.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "EnumText.h"

namespace {

// Converts a zero-terminated wide string in two calls: the first, without a buffer, returns the
// size in bytes, the second fills a string of that size. The length -1 makes the call count the
// terminator too, so "ab" gives 3 and the result is cut to 2.
std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 means that the conversion failed and 1 that there was only the terminator; both give an
    // empty string, and size - 1 below stays positive.
    if (size <= 1) {
        return "";
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// Returns the exit status 1, so that a caller can print and leave in one statement. Takes HRESULT,
// VkResult and GetLastError codes alike; a negative one is shown as its 32-bit pattern, so
// VK_ERROR_INITIALIZATION_FAILED (-3) prints as 0xfffffffd.
int Fail(const char* what, long code) {
    std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(code));
    return 1;
}

// Walks the adapters in DXGI's order and stops at the first without the software flag. `status`
// starts at 1 and becomes 0 just when an adapter line was printed, so a list that is empty or
// holds only software adapters ends as a failure.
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
        // The description is a copy in `desc`, so the adapter can go before it is read, and none
        // of the exits below has to release it.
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

// Spells the format as EnumValueName spells the WebGPU one, so the Vulkan query's line has the
// same form as the Direct3D one. Null means that the table has no counterpart, and QuerySurface
// then tries the next format.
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

// `supported` is a mask of bits, so it has no order of its own; the order of kModes decides. With
// opaque and inherit set (0x1 | 0x8 = 0x9) the first row matches and the answer is "Opaque". A
// mask with none of the four bits gives null.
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
    // VK_NO_PROTOTYPES leaves the headers without function declarations, so calls go through these
    // pointers. QueryVulkan fills them for one instance and stops if one is null, which is why
    // QuerySurface calls them without a check.
    PFN_vkDestroyInstance destroyInstance;
    PFN_vkEnumeratePhysicalDevices enumeratePhysicalDevices;
    PFN_vkGetPhysicalDeviceProperties getProperties;
    PFN_vkCreateWin32SurfaceKHR createWin32Surface;
    PFN_vkDestroySurfaceKHR destroySurface;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR getFormats;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR getPresentModes;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR getCapabilities;
};

// A 400x400 window, as the sample's, or null with a message.
HWND MakeWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"velt_sample_runtime_query";
    RegisterClassW(&windowClass);
    // The style has no WS_VISIBLE and ShowWindow is not called, so the window stays hidden. The
    // caller owns the handle and must destroy it.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                  400, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        Fail("CreateWindowExW", static_cast<long>(GetLastError()));
    }
    return window;
}

// Prints the surface line for one physical device. It makes a window and a surface on it, copies
// the three answers into local variables, tears both down, and only then chooses among the
// answers. Every failure returns 1 after a message.
int QuerySurface(const VulkanCalls& vk, VkInstance instance, VkPhysicalDevice physicalDevice) {
    HWND window = MakeWindow();
    if (window == nullptr) {
        return 1;
    }
    VkWin32SurfaceCreateInfoKHR surfaceInfo = {};
    surfaceInfo.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
    surfaceInfo.hinstance = GetModuleHandleW(nullptr);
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
    // Each list takes two calls, one for the length and one for the elements; the comma operator
    // makes the resize happen between them, before data() is read. Anything but VK_SUCCESS counts
    // as failure, including VK_INCOMPLETE, which Vulkan returns when the array is too short for
    // the list.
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
    // Reached after success and failure alike. The surface goes first because it refers to the
    // window.
    vk.destroySurface(instance, surface, nullptr);
    DestroyWindow(window);
    if (status != 0) {
        return status;
    }
    // The surface's own order decides. FormatName gives null for an unknown format, so `format` is
    // non-null after the loop just when it stopped at a match. For example, an offer in another
    // colour space is passed over even if WebGPU has its format.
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

// Loads the Vulkan loader at run time and climbs from vkGetInstanceProcAddr to vkCreateInstance,
// to the instance, and to the calls in VulkanCalls. It prints the first device's name itself and
// leaves the surface line to QuerySurface, so the adapter line can already be out when the query
// then fails.
int QueryVulkan() {
    HMODULE loader = LoadLibraryW(L"vulkan-1.dll");
    if (loader == nullptr) {
        return Fail("LoadLibrary of vulkan-1.dll", static_cast<long>(GetLastError()));
    }
    auto getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(loader, "vkGetInstanceProcAddr")));
    // vkCreateInstance is looked up with a null instance, since none exists yet. A missing
    // vkGetInstanceProcAddr also ends as null here, so one check covers both.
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
    // The Win32 surface extension builds on the general surface one, and the surface calls fetched
    // below belong to these two; enabledExtensionCount must match this array.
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
    // The values go to the fields by position, so this list must keep the order of the
    // declarations in VulkanCalls.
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
    // QuerySurface has destroyed its surface by now, as Vulkan requires of an instance's children
    // before the instance itself goes.
    vk.destroyInstance(instance, nullptr);
    return status;
}

// The DXGI format a surface format of the Direct3D backends presents with, or
// DXGI_FORMAT_UNKNOWN.
DXGI_FORMAT DxgiFormatOf(WGPUTextureFormat format) {
    // The sRGB formats have no case: a flip-model swap chain takes no _SRGB buffer format. They
    // give DXGI_FORMAT_UNKNOWN, which QueryD3DSurface reports as a failure.
    switch (format) {
        case WGPUTextureFormat_BGRA8Unorm:
            return DXGI_FORMAT_B8G8R8A8_UNORM;
        case WGPUTextureFormat_RGBA8Unorm:
            return DXGI_FORMAT_R8G8B8A8_UNORM;
        case WGPUTextureFormat_RGBA16Float:
            return DXGI_FORMAT_R16G16B16A16_FLOAT;
        case WGPUTextureFormat_RGB10A2Unorm:
            return DXGI_FORMAT_R10G10B10A2_UNORM;
        default:
            return DXGI_FORMAT_UNKNOWN;
    }
}

// 0 when the runtime of `backend` (d3d12.dll or d3d11.dll on the default
// adapter, with DXGI) makes a flip-model swap chain of `window` in `format`
// and, on Direct3D 11, reports it as a format it can display; else 1 with a
// message.
int CheckPresentable(WGPUBackendType backend, DXGI_FORMAT format, HWND window) {
    // What DXGI takes as the swap chain's device: a command queue for Direct3D 12, the device
    // itself for Direct3D 11. Once set, it holds one reference that every later exit has to
    // release.
    IUnknown* presenter = nullptr;
    HRESULT hr = S_OK;
    if (backend == WGPUBackendType_D3D12) {
        HMODULE library = LoadLibraryW(L"d3d12.dll");
        auto createDevice = library == nullptr
                                ? nullptr
                                : reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(reinterpret_cast<void*>(
                                      GetProcAddress(library, "D3D12CreateDevice")));
        if (createDevice == nullptr) {
            std::fprintf(stderr, "d3d12.dll offers no D3D12CreateDevice\n");
            return 1;
        }
        ID3D12Device* device = nullptr;
        if (FAILED(hr = createDevice(nullptr, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                                     reinterpret_cast<void**>(&device)))) {
            return Fail("D3D12CreateDevice", hr);
        }
        // DXGI presents Direct3D 12 through a direct queue.
        D3D12_COMMAND_QUEUE_DESC queueDesc = {};
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        hr = device->CreateCommandQueue(&queueDesc, __uuidof(ID3D12CommandQueue),
                                        reinterpret_cast<void**>(&presenter));
        // The queue keeps its own reference to the device, so this one can go before the result is
        // tested, on both outcomes.
        device->Release();
        if (FAILED(hr)) {
            return Fail("CreateCommandQueue", hr);
        }
    } else {
        HMODULE library = LoadLibraryW(L"d3d11.dll");
        auto createDevice = library == nullptr
                                ? nullptr
                                : reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(reinterpret_cast<void*>(
                                      GetProcAddress(library, "D3D11CreateDevice")));
        if (createDevice == nullptr) {
            std::fprintf(stderr, "d3d11.dll offers no D3D11CreateDevice\n");
            return 1;
        }
        ID3D11Device* device = nullptr;
        if (FAILED(hr = createDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                     D3D11_SDK_VERSION, &device, nullptr, nullptr))) {
            return Fail("D3D11CreateDevice", hr);
        }
        // Direct3D 11's own answer too: DXVK's DXGI makes swap chains of formats it cannot
        // display.
        UINT support = 0;
        if (FAILED(hr = device->CheckFormatSupport(format, &support))) {
            device->Release();
            return Fail("CheckFormatSupport", hr);
        }
        // `support` is a mask; CheckFormatSupport can succeed without this bit, so success alone
        // does not say that the format can be displayed.
        if ((support & D3D11_FORMAT_SUPPORT_DISPLAY) == 0) {
            device->Release();
            std::fprintf(stderr, "d3d11.dll cannot display the surface's first format\n");
            return 1;
        }
        // Hands over the device's one reference without adding another, so from here it is
        // released through `presenter`.
        presenter = device;
    }
    IDXGIFactory2* factory = nullptr;
    if (FAILED(
            hr = CreateDXGIFactory1(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory)))) {
        presenter->Release();
        return Fail("CreateDXGIFactory1", hr);
    }
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = 400;
    desc.Height = 400;
    desc.Format = format;
    // The flip model accepts neither multisampled buffers nor fewer than two of them, so these
    // counts and the swap effect have to fit each other.
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    IDXGISwapChain1* swapChain = nullptr;
    hr = factory->CreateSwapChainForHwnd(presenter, window, &desc, nullptr, nullptr, &swapChain);
    if (swapChain != nullptr) {
        swapChain->Release();
    }
    factory->Release();
    presenter->Release();
    if (FAILED(hr)) {
        return Fail("CreateSwapChainForHwnd in the surface's first format", hr);
    }
    return 0;
}

// What a Win32 window's surface offers first on an adapter of `backend`
// ("surface <format> <present mode> <alpha mode>"), asked as the sample asks:
// wgpuSurfaceGetCapabilities of webgpu_velt.dll; the backend's runtime must
// make a swap chain of the window in that format.
int QueryD3DSurface(WGPUBackendType backend) {
    // The window must outlive the surface and the trial swap chain, so it is made first and
    // destroyed last.
    HWND window = MakeWindow();
    if (window == nullptr) {
        return 1;
    }
    WGPUInstanceDescriptor instanceDescriptor = {};
    // Without this capability an instance refuses a wait with a timeout above zero, and the
    // adapter request below waits with one.
    instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
    WGPUInstance instance = wgpuCreateInstance(&instanceDescriptor);
    if (instance == nullptr) {
        DestroyWindow(window);
        std::fprintf(stderr, "wgpuCreateInstance gave no instance\n");
        return 1;
    }
    WGPUSurfaceSourceWindowsHWND source = {};
    source.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
    source.hinstance = GetModuleHandleW(nullptr);
    source.hwnd = window;
    WGPUSurfaceDescriptor surfaceDescriptor = {};
    surfaceDescriptor.nextInChain = &source.chain;
    surfaceDescriptor.label = {nullptr, WGPU_STRLEN};
    WGPUSurface surface = wgpuInstanceCreateSurface(instance, &surfaceDescriptor);

    WGPURequestAdapterOptions options = {};
    options.backendType = backend;
    // The sample's feature level: Direct3D 11 serves only the compatibility level.
    options.featureLevel =
        backend == WGPUBackendType_D3D11 ? WGPUFeatureLevel_Compatibility : WGPUFeatureLevel_Core;
    options.compatibleSurface = surface;
    WGPUAdapter adapter = nullptr;
    WGPURequestAdapterCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // A captureless lambda converts to the C function pointer, so the result travels through
    // userdata1. On failure `adapter` stays null, which is tested after the wait. On success the
    // reference passes to this function, which releases it at the end.
    callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter got, WGPUStringView,
                           void* userdata1, void*) {
        if (status == WGPURequestAdapterStatus_Success) {
            *static_cast<WGPUAdapter*>(userdata1) = got;
        }
    };
    callback.userdata1 = &adapter;
    WGPUFutureWaitInfo wait = {wgpuInstanceRequestAdapter(instance, &options, callback), 0};
    // In nanoseconds: 60 * 1000 * 1000 * 1000 = 60,000,000,000, more than 32 bits hold, so the
    // product starts from a uint64_t.
    constexpr uint64_t kMinute = uint64_t(60) * 1000 * 1000 * 1000;
    const bool waited = wgpuInstanceWaitAny(instance, 1, &wait, kMinute) == WGPUWaitStatus_Success;

    int status = 0;
    WGPUSurfaceCapabilities capabilities = {};
    std::string line;
    if (!waited || adapter == nullptr) {
        std::fprintf(stderr, "webgpu_velt.dll gives no adapter of the backend for the surface\n");
        status = 1;
    } else if (wgpuSurfaceGetCapabilities(surface, adapter, &capabilities) != WGPUStatus_Success) {
        std::fprintf(stderr, "wgpuSurfaceGetCapabilities failed\n");
        status = 1;
    } else if (capabilities.formatCount == 0 || capabilities.presentModeCount == 0 ||
               capabilities.alphaModeCount == 0) {
        std::fprintf(stderr, "the surface offers no format, present mode or alpha mode\n");
        status = 1;
    } else {
        const DXGI_FORMAT format = DxgiFormatOf(capabilities.formats[0]);
        if (format == DXGI_FORMAT_UNKNOWN) {
            std::fprintf(stderr, "the surface's first format %s has no DXGI format\n",
                         sample::EnumValueName(capabilities.formats[0]).c_str());
            status = 1;
        } else {
            status = CheckPresentable(backend, format, window);
        }
        // Built now because the arrays are freed below, but printed only if `status` is 0.
        // EnumValueName drops the enumeration's name, so the line reads like "surface BGRA8Unorm
        // Fifo Opaque".
        line = "surface " + sample::EnumValueName(capabilities.formats[0]) + " " +
               sample::EnumValueName(capabilities.presentModes[0]) + " " +
               sample::EnumValueName(capabilities.alphaModes[0]);
    }
    // The struct starts zeroed, so if the query was never reached these are null and there is
    // nothing to free.
    if (capabilities.formats != nullptr || capabilities.presentModes != nullptr ||
        capabilities.alphaModes != nullptr) {
        wgpuSurfaceCapabilitiesFreeMembers(capabilities);
    }
    if (adapter != nullptr) {
        wgpuAdapterRelease(adapter);
    }
    wgpuSurfaceRelease(surface);
    wgpuInstanceRelease(instance);
    DestroyWindow(window);
    if (status == 0) {
        std::printf("%s\n", line.c_str());
    }
    return status;
}

}  // namespace

// Runs one query by its name. The Direct3D road has two halves, the DXGI adapter and then the
// surface, and a failure of the first skips the second. Exit codes are 0 for success, 1 for a
// failed query and 2 for wrong arguments.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "d3d12") == 0 || std::strcmp(argv[1], "d3d11") == 0)) {
        const int status = QueryDxgi();
        if (status != 0) {
            return status;
        }
        // Pushes the adapter line out of the buffer before the surface query starts, so it is not
        // lost if the process ends abruptly there.
        std::fflush(stdout);
        return QueryD3DSurface(std::strcmp(argv[1], "d3d12") == 0 ? WGPUBackendType_D3D12
                                                                  : WGPUBackendType_D3D11);
    }
    if (argc == 2 && std::strcmp(argv[1], "vulkan") == 0) {
        return QueryVulkan();
    }
    std::fprintf(stderr, "usage: velt_sample_runtime_query <d3d12|d3d11|vulkan>\n");
    return 2;
}
