/*
 * Builds a Vulkan swap chain for a window surface and runs its frames: acquire an image, hand out
 * a texture, submit, present. Initialize creates the surface if needed, lets ChooseSwapChainConfig
 * settle on what the surface supports, and makes one record per image, holding a present semaphore
 * and later an acquire fence. AcquireCurrentTexture fills mImageIndex, mTexture and sometimes
 * mBlitTexture, and PresentImpl consumes them, so a present must follow a successful acquire. An
 * out-of-date result in either sends the object back through Initialize with itself as the
 * previous chain. Handles that the GPU may still use go to the device's deferred deleter.
 */
#include "velt/native/vulkan/SwapChainVk.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/Surface.h"
#include "velt/native/vulkan/BackendVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native::vulkan {

// Owned fences and semaphores.

template <typename Handle>
OwnedHandle<Handle>::OwnedHandle(Device* device, Handle handle)
    : mDevice(device), mHandle(handle) {}

// Destruction only hands the handle to the deferred deleter, so an owner may go out of scope while
// submitted work still refers to its fence or semaphore.
template <typename Handle>
OwnedHandle<Handle>::~OwnedHandle() {
    Release();
}

template <typename Handle>
OwnedHandle<Handle>::OwnedHandle(OwnedHandle&& other) noexcept
    : mDevice(std::move(other.mDevice)), mHandle(other.mHandle) {
    // The source must lose its handle, or both owners would defer the same one for destruction. An
    // owner with a null handle skips the deleter altogether.
    other.mHandle = VK_NULL_HANDLE;
}

template <typename Handle>
OwnedHandle<Handle>& OwnedHandle<Handle>::operator=(OwnedHandle&& other) noexcept {
    // Without this test a self-assignment would release the handle it is meant to keep and end up
    // empty.
    if (this != &other) {
        Release();
        mDevice = std::move(other.mDevice);
        mHandle = other.mHandle;
        other.mHandle = VK_NULL_HANDLE;
    }
    return *this;
}

// Gives up ownership without destroying anything: the caller must now see to the handle. The
// emptied owner's destructor then has nothing to defer.
template <typename Handle>
Handle OwnedHandle<Handle>::Take() {
    Handle handle = mHandle;
    mHandle = VK_NULL_HANDLE;
    mDevice = nullptr;
    return handle;
}

template <typename Handle>
void OwnedHandle<Handle>::Release() {
    // An empty owner, whether moved from, taken from or already released, never touches mDevice,
    // which may be null by then.
    if (mHandle != VK_NULL_HANDLE) {
        // The deleter is shared by the whole device, so each hand-over happens under its mutex.
        // The caller must not already hold that mutex, as std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(mDevice->GetDeferredDeleterMutex());
        mDevice->GetDeferredDeleter()->DeferDestruction(mHandle);
        mHandle = VK_NULL_HANDLE;
    }
    mDevice = nullptr;
}

// The member templates are defined in this source file, so other translation units can link only
// against the instantiations made here. Another handle type would need its own line.
template class OwnedHandle<VkFence>;
template class OwnedHandle<VkSemaphore>;

namespace {

// The swap chain's present-mode preferences: each configured mode takes the
// part of this list that starts at its own Vulkan mode.
constexpr std::array<VkPresentModeKHR, 4> kPresentModePreferences = {
    VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR,
    VK_PRESENT_MODE_FIFO_KHR};

// The returned numbers are positions in kPresentModePreferences and must change with its order. An
// undefined mode, or a value outside the enumeration, starts at the mailbox entry.
size_t FirstPreferenceIndex(wgpu::PresentMode mode) {
    switch (mode) {
        case wgpu::PresentMode::Immediate:
            return 0;
        case wgpu::PresentMode::FifoRelaxed:
            return 2;
        case wgpu::PresentMode::Fifo:
            return 3;
        case wgpu::PresentMode::Undefined:
        case wgpu::PresentMode::Mailbox:
            return 1;
    }
    return 1;
}

// Serves both the swap chain and the surface handles, which are kept as raw members rather than in
// an OwnedHandle. Callers test for null first and clear their member afterwards.
template <typename T>
void DeferSwapChainHandle(Device* device, T handle) {
    std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
    device->GetDeferredDeleter()->DeferDestruction(handle);
}

ResultOrError<OwnedSemaphore> CreateOwnedSemaphore(Device* device) {
    VkSemaphoreCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VELT_TRY(CheckVkSuccessImpl(
        device->GetFunctions().CreateSemaphore(device->GetVkDevice(), &info, nullptr, &semaphore),
        "CreateSemaphore"));
    // Ownership starts only after creation succeeded, so the error path above has no handle to
    // give back.
    return OwnedSemaphore(device, semaphore);
}

}  // namespace

// Configuration.

ResultOrError<SwapChainConfig> ChooseSwapChainConfig(const Device* device,
                                                     const SwapChainRequest& request,
                                                     const VulkanSurfaceSupport& support) {
    // Settles each property in turn and collects in needsBlit whether the swap chain's images can
    // be used directly. A size or usage the surface cannot offer leads to the blit fallback, while
    // a missing format, transform or alpha mode is an error.
    const VkSurfaceCapabilitiesKHR& caps = support.capabilities;
    SwapChainConfig config;

    // FIFO ends every candidate list and every conforming surface offers
    // it; a surface that does not gets FIFO anyway rather than a search
    // past the list's end.
    config.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    // The first supported mode from the starting index on wins. With FIFO and mailbox on offer, a
    // request for immediate fails at index 0 and takes mailbox at index 1. A request for relaxed
    // FIFO starts at index 2 and ends at FIFO, never looking back at mailbox.
    for (size_t i = FirstPreferenceIndex(request.presentMode); i < kPresentModePreferences.size();
         ++i) {
        if (std::find(support.presentModes.begin(), support.presentModes.end(),
                      kPresentModePreferences[i]) != support.presentModes.end()) {
            config.presentMode = kPresentModePreferences[i];
            break;
        }
    }

    // The limits are inclusive, and one dimension out of range is enough for a blit. With a
    // maximum of 800x600, a request for 1000x600 leaves the extent unset here, and the needsBlit
    // block below fills it in.
    if (request.width >= caps.minImageExtent.width && request.width <= caps.maxImageExtent.width &&
        request.height >= caps.minImageExtent.height &&
        request.height <= caps.maxImageExtent.height) {
        config.extent = {request.width, request.height};
    } else {
        config.needsBlit = true;
    }

    const Format* format = nullptr;
    VELT_TRY_ASSIGN(format, device->GetInternalFormat(request.format));
    const VkImageUsageFlags usage = ToVkImageUsage(device, request.usage, *format);
    // Leaves just the requested bits that the surface lacks. For example, 0x14 requested with 0x10
    // supported gives 0x04, which is not zero, so the images cannot be used directly.
    if ((usage & ~caps.supportedUsageFlags) == 0) {
        config.usage = usage;
        config.wgpuUsage = request.usage;
    } else {
        config.needsBlit = true;
    }

    config.wgpuFormat = request.format;
    config.format = ToVkFormat(device, request.format);
    config.colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    // The format and the color space must match in the same entry of the list. The blit fallback
    // does not relax this, because it changes the size and usage of the images but keeps their
    // format.
    const bool hasSrgbFormat =
        std::any_of(support.formats.begin(), support.formats.end(), [&](const auto& offered) {
            return offered.format == config.format &&
                   offered.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        });
    if (!hasSrgbFormat) {
        return VELT_INTERNAL_ERROR("Vulkan SwapChain must support %s with sRGB colorspace.",
                                   request.format);
    }

    // Frames are presented as they were drawn, with no rotation or mirroring, so a surface that
    // insists on another transform is refused.
    VELT_INVALID_IF((caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) == 0,
                    "Vulkan SwapChain must support the identity transform.");
    config.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;

    VELT_INVALID_IF((caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) == 0,
                    "Vulkan SwapChain must support opaque alpha.");
    config.alphaMode = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;

    // Starts from 3 images for mailbox or 2 otherwise, then applies the surface's limits, the
    // maximum last. A maximum of 0 means no limit in Vulkan, and clamping to it would ask for no
    // images. Mailbox with limits 2 and 0 gives 3, FIFO with a minimum of 3 gives 3, and mailbox
    // with a maximum of 2 gives 2.
    config.targetImageCount = config.presentMode == VK_PRESENT_MODE_MAILBOX_KHR ? 3 : 2;
    config.targetImageCount = std::max(config.targetImageCount, caps.minImageCount);
    if (caps.maxImageCount != 0) {
        config.targetImageCount = std::min(config.targetImageCount, caps.maxImageCount);
    }

    // This must come after both checks that can set needsBlit. It also replaces an extent accepted
    // above when only the usage failed, so the images follow the surface's size and not the
    // request.
    if (config.needsBlit) {
        // In Vulkan this special value means that the surface takes its size from the swap chain,
        // so there is no current size to copy. The request is clamped instead: a width of 1000
        // with limits 1 and 800 becomes 800.
        if (caps.currentExtent.width == 0xFFFFFFFF && caps.currentExtent.height == 0xFFFFFFFF) {
            config.extent.width = std::max(std::min(request.width, caps.maxImageExtent.width),
                                           caps.minImageExtent.width);
            config.extent.height = std::max(std::min(request.height, caps.maxImageExtent.height),
                                            caps.minImageExtent.height);
        } else {
            config.extent = caps.currentExtent;
        }
        if ((caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0) {
            return VELT_INTERNAL_ERROR(
                "SwapChain cannot fallback to a blit because of a missing "
                "VK_IMAGE_USAGE_TRANSFER_DST_BIT");
        }
        // The images are only ever written by the blit in this mode, so the transfer usage
        // replaces the requested one even if that was supported. The Vulkan and WebGPU usages must
        // stay in step, since the first creates the images and the second describes the texture
        // around them.
        config.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        config.wgpuUsage = wgpu::TextureUsage::CopyDst;
    }
    return config;
}

// Surfaces.

MaybeError CreateVulkanSurface(InstanceBase*,
                               const PhysicalDevice& physicalDevice,
                               const Surface* surface,
                               VkSurfaceKHR* vkSurface) {
    // Each window system needs both its instance extension and a loaded entry point. If either is
    // absent, the case breaks out to the same validation error as a type Vulkan has no branch for
    // here.
    const VulkanInstance* vulkanInstance = physicalDevice.GetVulkanInstance();
    const VulkanFunctions& fn = vulkanInstance->GetFunctions();
    const VulkanInstanceInfo& info = vulkanInstance->GetGlobalInfo();
    VkInstance instance = vulkanInstance->GetVkInstance();
    switch (surface->GetType()) {
        case Surface::Type::XlibWindow:
            if (info.HasExtension(InstanceExtension::XlibSurface) &&
                fn.CreateXlibSurfaceKHR != nullptr) {
                VkXlibSurfaceCreateInfoKHR createInfo = {};
                createInfo.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
                createInfo.dpy = surface->GetXDisplay();
                createInfo.window = static_cast<unsigned long>(  // NOLINT(runtime/int)
                    surface->GetXWindow());
                VELT_TRY(CheckVkSuccessImpl(
                    fn.CreateXlibSurfaceKHR(instance, &createInfo, nullptr, vkSurface),
                    "CreateXlibSurface"));
                return {};
            }
            break;
        case Surface::Type::XCBWindow:
            if (info.HasExtension(InstanceExtension::XcbSurface) &&
                fn.CreateXcbSurfaceKHR != nullptr) {
                VkXcbSurfaceCreateInfoKHR createInfo = {};
                createInfo.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
                createInfo.connection = surface->GetXCBConnection();
                createInfo.window = surface->GetXCBWindow();
                VELT_TRY(CheckVkSuccessImpl(
                    fn.CreateXcbSurfaceKHR(instance, &createInfo, nullptr, vkSurface),
                    "CreateXcbSurface"));
                return {};
            }
            break;
        case Surface::Type::WaylandSurface:
            if (info.HasExtension(InstanceExtension::WaylandSurface) &&
                fn.CreateWaylandSurfaceKHR != nullptr) {
                VkWaylandSurfaceCreateInfoKHR createInfo = {};
                createInfo.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
                createInfo.display = static_cast<wl_display*>(surface->GetWaylandDisplay());
                createInfo.surface = static_cast<wl_surface*>(surface->GetWaylandSurface());
                VELT_TRY(CheckVkSuccessImpl(
                    fn.CreateWaylandSurfaceKHR(instance, &createInfo, nullptr, vkSurface),
                    "CreateWaylandSurface"));
                return {};
            }
            break;
        case Surface::Type::WindowsHWND:
            if (info.HasExtension(InstanceExtension::Win32Surface) &&
                fn.CreateWin32SurfaceKHR != nullptr) {
                VkWin32SurfaceCreateInfoKHR createInfo = {};
                createInfo.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
                createInfo.flags = 0;
                createInfo.hinstance = surface->GetHInstance();
                createInfo.hwnd = surface->GetHWND();
                VELT_TRY(CheckVkSuccessImpl(
                    fn.CreateWin32SurfaceKHR(instance, &createInfo, nullptr, vkSurface),
                    "CreateWin32Surface"));
                return {};
            }
            break;
        case Surface::Type::TarnelWindow:
        case Surface::Type::MetalLayer:
        case Surface::Type::WindowsCoreWindow:
        case Surface::Type::WindowsUWPSwapChainPanel:
        case Surface::Type::WindowsWinUISwapChainPanel:
            break;
    }
    return VELT_VALIDATION_ERROR("Unsupported surface type (%s) for Vulkan.",
                                 FormatSurfaceType(surface->GetType()));
}

// The swap chain.

// static
ResultOrError<Ref<SwapChain>> SwapChain::Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration) {
    // The reference is held before Initialize runs, so a failure there drops the half-built object
    // on return.
    Ref<SwapChain> swapChain = AcquireRef(new SwapChain(device, surface, configuration));
    VELT_TRY(swapChain->Initialize(previous));
    return swapChain;
}

SwapChain::~SwapChain() {
    mTexture = nullptr;
    mBlitTexture = nullptr;
    ReleaseImages();
}

void SwapChain::ReleaseImages() {
    // An acquire fence is in use until it signalled (VUID-vkDestroyFence-
    // fence-01120), and the presentation engine signals it, not a
    // submission the deleter's serial would cover: wait for it first. The
    // image of each was acquired, so the wait ends.
    Device* device = ToBackend();
    for (PerImage& record : mImages) {
        VkFence fence = record.acquireFence.Get();
        if (fence != VK_NULL_HANDLE) {
            [[maybe_unused]] VkResult waited = device->GetFunctions().WaitForFences(
                device->GetVkDevice(), 1, &fence, VK_TRUE, UINT64_MAX);
        }
    }
    // Clearing the records runs their owners' destructors, which defer the fences and present
    // semaphores. A second call finds no records and does nothing.
    mImages.clear();
}

Device* SwapChain::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

// Builds the swap chain from scratch or from a previous one, which may be this same object when
// the chain went out of date. In that case the swap below leaves the surface in place, and only
// the swap chain handle is replaced.
MaybeError SwapChain::Initialize(SwapChainBase* previous) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    const auto* physicalDevice = static_cast<const PhysicalDevice*>(device->GetPhysicalDevice());

    VkSwapchainKHR oldSwapChain = VK_NULL_HANDLE;
    if (previous != nullptr) {
        VELT_INVALID_IF(previous->GetBackendType() != wgpu::BackendType::Vulkan,
                        "Vulkan SwapChain cannot switch backend types from %s to %s.",
                        previous->GetBackendType(), wgpu::BackendType::Vulkan);
        VELT_INVALID_IF(previous->GetDevice() != GetDevice(),
                        "Vulkan SwapChain cannot switch between devices.");
        auto* previousVk = static_cast<SwapChain*>(previous);
        std::swap(mVkSurface, previousVk->mVkSurface);
        // Destroyed once the work submitted so far completes, after serving
        // as oldSwapchain below.
        oldSwapChain = previousVk->mSwapChain;
        // Clearing the member leaves this function as the sole one to defer the old handle;
        // otherwise a later detach of the previous object would defer it again.
        previousVk->mSwapChain = VK_NULL_HANDLE;
        if (oldSwapChain != VK_NULL_HANDLE) {
            DeferSwapChainHandle(device, oldSwapChain);
        }
    }

    // A surface taken over from the previous chain is reused, so a new one is made only when there
    // is none.
    if (mVkSurface == VK_NULL_HANDLE) {
        VELT_TRY(
            CreateVulkanSurface(device->GetInstance(), *physicalDevice, GetSurface(), &mVkSurface));
    }

    // The surface is queried anew on every call, so a rebuild picks up its present size and limits
    // instead of those that went out of date.
    VulkanSurfaceSupport support;
    VELT_TRY_ASSIGN(support, GatherSurfaceInfo(physicalDevice->GetVkPhysicalDevice(),
                                               physicalDevice->GetVulkanInstance()->GetFunctions(),
                                               physicalDevice->GetDeviceInfo().queueFamilies.size(),
                                               mVkSurface));
    SwapChainRequest request;
    request.presentMode = GetPresentMode();
    request.width = GetWidth();
    request.height = GetHeight();
    request.usage = GetUsage();
    request.format = GetFormat();
    VELT_TRY_ASSIGN(mConfig, ChooseSwapChainConfig(device, request, support));

    VkSwapchainCreateInfoKHR createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    createInfo.surface = mVkSurface;
    // This is only a lower bound. The driver may create more images, which is why their number is
    // read back below and not taken from the configuration.
    createInfo.minImageCount = mConfig.targetImageCount;
    createInfo.imageFormat = mConfig.format;
    createInfo.imageColorSpace = mConfig.colorSpace;
    createInfo.imageExtent = mConfig.extent;
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = mConfig.usage;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = mConfig.transform;
    createInfo.compositeAlpha = mConfig.alphaMode;
    createInfo.presentMode = mConfig.presentMode;
    // Without clipping, pixels covered by other windows keep defined contents.
    createInfo.clipped = VK_FALSE;
    createInfo.oldSwapchain = oldSwapChain;
    VkDevice vkDevice = device->GetVkDevice();
    VELT_TRY(CheckVkSuccessImpl(fn.CreateSwapchainKHR(vkDevice, &createInfo, nullptr, &mSwapChain),
                                "CreateSwapChain"));

    uint32_t count = 0;
    // The usual Vulkan pair of calls: the null array asks for the count, and the second call fills
    // the array. The count is an output both times, so the vector is then cut to what was written.
    VELT_TRY(CheckVkSuccessImpl(fn.GetSwapchainImagesKHR(vkDevice, mSwapChain, &count, nullptr),
                                "GetSwapChainImages1"));
    std::vector<VkImage> images(count);
    VELT_TRY(
        CheckVkSuccessImpl(fn.GetSwapchainImagesKHR(vkDevice, mSwapChain, &count, images.data()),
                           "GetSwapChainImages2"));
    images.resize(count);

    mImages.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        mImages[i].image = images[i];
        // The present semaphore belongs to an image and not to a frame. Presentation gives no
        // signal of its own when it has finished waiting on a semaphore, but getting the same
        // image back from an acquire shows that its earlier present is over.
        VELT_TRY_ASSIGN(mImages[i].presentSemaphore, CreateOwnedSemaphore(device));
    }
    return {};
}

ResultOrError<native::SwapChainTexture> SwapChain::GetCurrentTextureImpl() {
    return AcquireCurrentTexture(/*isReentrant=*/false);
}

// isReentrant limits the rebuild to one attempt. If the chain is out of date again right after
// being rebuilt, the caller gets a lost status instead of endless recursion.
ResultOrError<native::SwapChainTexture> SwapChain::AcquireCurrentTexture(bool isReentrant) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    VkDevice vkDevice = device->GetVkDevice();

    // The semaphore and fence are new for each acquire because the image index is known only
    // afterwards, so they cannot be picked from that image's record. The semaphore holds back the
    // GPU, and the fence lets the CPU see the same event.
    OwnedSemaphore semaphore;
    VELT_TRY_ASSIGN(semaphore, CreateOwnedSemaphore(device));
    VkFenceCreateInfo fenceInfo = {};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence vkFence = VK_NULL_HANDLE;
    VELT_TRY(
        CheckVkSuccessImpl(fn.CreateFence(vkDevice, &fenceInfo, nullptr, &vkFence), "CreateFence"));
    OwnedFence fence(device, vkFence);

    native::SwapChainTexture result;
    const VkResult acquired = fn.AcquireNextImageKHR(vkDevice, mSwapChain, UINT64_MAX,
                                                     semaphore.Get(), fence.Get(), &mImageIndex);
    switch (acquired) {
        case VK_SUCCESS:
            result.status = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
            break;
        // A suboptimal image has still been acquired, so it goes through the same steps as an
        // optimal one and only the status differs.
        case VK_SUBOPTIMAL_KHR:
            result.status = WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal;
            break;
        case VK_ERROR_OUT_OF_DATE_KHR:
            if (isReentrant) {
                result.status = WGPUSurfaceGetCurrentTextureStatus_Lost;
                return result;
            }
            // An out-of-date result acquired no image, so the semaphore and fence above are simply
            // released on return. The second attempt makes its own.
            VELT_TRY(Initialize(this));
            return AcquireCurrentTexture(/*isReentrant=*/true);
        case VK_ERROR_SURFACE_LOST_KHR:
            result.status = WGPUSurfaceGetCurrentTextureStatus_Lost;
            return result;
        default:
            VELT_TRY(CheckVkSuccessImpl(acquired, "AcquireNextImage"));
            // A result that CheckVkSuccessImpl lets through is not one
            // vkAcquireNextImageKHR returns.
            return VELT_INTERNAL_ERROR("AcquireNextImage returned %s.", VkResultToString(acquired));
    }
    // Checked before the index is used, as PresentImpl later reads the same record through
    // mImageIndex.
    if (mImageIndex >= mImages.size()) {
        return VELT_INTERNAL_ERROR("AcquireNextImage returned image %u of %u.", mImageIndex,
                                   mImages.size());
    }
    PerImage& record = mImages[mImageIndex];

    // The next submission waits on the acquire, then disposes of the
    // semaphore.
    CommandRecordingContext* context =
        static_cast<Queue*>(device->GetQueue())->GetRecordingContext(PendingSubmitMode::Normal);
    // Take leaves the local owner empty, so the semaphore is not also deferred when this function
    // returns.
    context->semaphoresToWait.push_back(semaphore.Take());

    // The image's previous acquire fence: once it signalled, the previous
    // presentation of this image let go of it.
    if (record.acquireFence.Get() != VK_NULL_HANDLE) {
        VkFence previousFence = record.acquireFence.Get();
        VELT_TRY(
            CheckVkSuccessImpl(fn.WaitForFences(vkDevice, 1, &previousFence, VK_TRUE, UINT64_MAX),
                               "SwapChain WaitForFences"));
    }
    // The assignment releases the old fence, so it has to come after the wait above.
    record.acquireFence = std::move(fence);

    // Describes the image as it really is, from mConfig and not from the request. After a fallback
    // from 1000x600 to 800x600, this texture is 800x600 and can only be copied to.
    TextureDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.usage = static_cast<WGPUTextureUsage>(mConfig.wgpuUsage);
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {mConfig.extent.width, mConfig.extent.height, 1};
    descriptor.format = static_cast<WGPUTextureFormat>(mConfig.wgpuFormat);
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    mTexture = SwapChainTexture::Create(device, Unpack(&descriptor), record.image);

    // The caller draws into a separate texture that stands in for the swap chain's image, and
    // PresentImpl copies it across. The extra transfer usage is what allows the blit to read from
    // it.
    if (mConfig.needsBlit) {
        const TextureDescriptor blitDescriptor = GetSwapChainBaseTextureDescriptor();
        Ref<InternalTexture> blitTexture;
        VELT_TRY_ASSIGN(blitTexture, InternalTexture::Create(device, Unpack(&blitDescriptor),
                                                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
        mBlitTexture = blitTexture;
        result.texture = mBlitTexture;
    } else {
        result.texture = mTexture;
    }
    return result;
}

// Everything is recorded into the queue's pending commands, after the work that drew the frame:
// the optional blit, then the transition for presenting. Only then is the work submitted and the
// image presented.
MaybeError SwapChain::PresentImpl() {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    auto* queue = static_cast<Queue*>(device->GetQueue());
    CommandRecordingContext* context = queue->GetRecordingContext(PendingSubmitMode::Normal);

    if (mConfig.needsBlit) {
        mBlitTexture->RecordUsageTransition(
            context, wgpu::TextureUsage::CopySrc, wgpu::ShaderStage::None,
            SubresourceRange::MakeFull(Aspect::Color, /*arrayLayerCount=*/1, /*mipLevelCount=*/1));
        mTexture->RecordUsageTransition(
            context, wgpu::TextureUsage::CopyDst, wgpu::ShaderStage::None,
            SubresourceRange::MakeFull(Aspect::Color, /*arrayLayerCount=*/1, /*mipLevelCount=*/1));
        VkImageBlit region = {};
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // The first corner of both boxes stays at zero from the initializer, so these are the far
        // corners and the blit covers both textures entirely. Where the sizes differ, as with
        // 1000x600 onto 800x600, the image is stretched with linear filtering and its aspect ratio
        // is not kept.
        region.srcOffsets[1] = {static_cast<int32_t>(mBlitTexture->GetWidth(Aspect::Color)),
                                static_cast<int32_t>(mBlitTexture->GetHeight(Aspect::Color)), 1};
        region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.dstOffsets[1] = {static_cast<int32_t>(mTexture->GetWidth(Aspect::Color)),
                                static_cast<int32_t>(mTexture->GetHeight(Aspect::Color)), 1};
        // The layouts are read here, after the two transitions, because the blit must name the
        // layouts the images are in when it runs.
        fn.CmdBlitImage(context->currentCommandBuffer, mBlitTexture->GetHandle(),
                        mBlitTexture->GetCurrentLayout(Aspect::Color, 0, 0), mTexture->GetHandle(),
                        mTexture->GetCurrentLayout(Aspect::Color, 0, 0), 1, &region,
                        VK_FILTER_LINEAR);
        mBlitTexture->Destroy();
        mBlitTexture = nullptr;
    }

    // This has to be the last use recorded for the image, as Vulkan requires it to be in a
    // presentable layout when it is queued for presentation.
    mTexture->RecordUsageTransition(
        context, static_cast<wgpu::TextureUsage>(texture_usage::kSwapChainPresent),
        wgpu::ShaderStage::None,
        SubresourceRange::MakeFull(Aspect::Color, /*arrayLayerCount=*/1, /*mipLevelCount=*/1));

    // Get and not Take: the image's record keeps the semaphore for its next frame, while the
    // submission signals it and the present below waits on it.
    VkSemaphore presentSemaphore = mImages[mImageIndex].presentSemaphore.Get();
    context->semaphoresToSignal.push_back(presentSemaphore);
    // The submission must come before the present, since Vulkan wants the signal of a semaphore to
    // be submitted before a present waits on it.
    VELT_TRY(queue->SubmitPendingCommands());

    mTexture->Destroy();
    mTexture = nullptr;

    VkPresentInfoKHR presentInfo = {};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.waitSemaphoreCount = 1;
    presentInfo.pWaitSemaphores = &presentSemaphore;
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &mSwapChain;
    presentInfo.pImageIndices = &mImageIndex;
    const VkResult presented = fn.QueuePresentKHR(queue->GetHandle(), &presentInfo);
    switch (presented) {
        case VK_SUCCESS:
        case VK_SUBOPTIMAL_KHR:
            return {};
        // The chain is rebuilt at once so that the next acquire starts with a usable one. The
        // present counts as successful if the rebuild is.
        case VK_ERROR_OUT_OF_DATE_KHR:
            return Initialize(this);
        default:
            VELT_TRY(CheckVkSuccessImpl(presented, "QueuePresent"));
            return VELT_INTERNAL_ERROR("QueuePresent returned %s.", VkResultToString(presented));
    }
}

// Lets go of everything from the inside out: textures, image records, swap chain, surface. The
// swap chain is handed over before its surface because Vulkan does not allow a surface to be
// destroyed while a swap chain made for it exists. Each member is tested and then cleared, so a
// repeated call has nothing left to release, and a swap chain already passed to a successor is
// left alone.
void SwapChain::DetachFromSurfaceImpl() {
    if (mTexture != nullptr) {
        mTexture->Destroy();
        mTexture = nullptr;
    }
    if (mBlitTexture != nullptr) {
        mBlitTexture->Destroy();
        mBlitTexture = nullptr;
    }
    ReleaseImages();
    Device* device = ToBackend();
    if (mSwapChain != VK_NULL_HANDLE) {
        DeferSwapChainHandle(device, mSwapChain);
        mSwapChain = VK_NULL_HANDLE;
    }
    if (mVkSurface != VK_NULL_HANDLE) {
        DeferSwapChainHandle(device, mVkSurface);
        mVkSurface = VK_NULL_HANDLE;
    }
}

// The device's swap-chain hook.

ResultOrError<Ref<SwapChainBase>> Device::CreateSwapChainImpl(
    Surface* surface,
    SwapChainBase* previous,
    const SurfaceConfiguration& configuration) {
    Ref<SwapChain> swapChain;
    VELT_TRY_ASSIGN(swapChain, SwapChain::Create(this, surface, previous, configuration));
    return Ref<SwapChainBase>(std::move(swapChain));
}

}  // namespace velt::native::vulkan
