// The Vulkan backend's swap chain: the VkSurfaceKHR of a surface's window
// (Win32, Xlib, XCB or Wayland), a VkSwapchainKHR chosen to fit the surface's
// capabilities, one acquired image per frame wrapped as a texture, and its
// presentation. A configuration the surface cannot serve (size or usage)
// renders into an ordinary texture that is blitted into the image at
// present time. Also the owned fence and semaphore holders it keeps per
// image.
#ifndef VELT_NATIVE_VULKAN_SWAPCHAINVK_H_
#define VELT_NATIVE_VULKAN_SWAPCHAINVK_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/SwapChain.h"
#include "velt/native/vulkan/VulkanHeaders.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
class InstanceBase;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;
class PhysicalDevice;
class Texture;
struct VulkanSurfaceSupport;

// A move-only holder of a fence or semaphore of `device`: releasing a
// non-null handle hands it to the device's deferred deleter (under the
// deleter's mutex); the device reference goes either way.
template <typename Handle>
class OwnedHandle {
  public:
    OwnedHandle() = default;
    OwnedHandle(Device* device, Handle handle);
    ~OwnedHandle();
    OwnedHandle(OwnedHandle&& other) noexcept;
    OwnedHandle& operator=(OwnedHandle&& other) noexcept;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    Handle Get() const { return mHandle; }
    // Hands the handle out; the holder is empty and drops its device.
    Handle Take();

  private:
    void Release();

    Ref<Device> mDevice;
    Handle mHandle = VK_NULL_HANDLE;
};

using OwnedFence = OwnedHandle<VkFence>;
using OwnedSemaphore = OwnedHandle<VkSemaphore>;

// What the swap chain was configured with, as ChooseSwapChainConfig reads
// it.
struct SwapChainRequest {
    wgpu::PresentMode presentMode = wgpu::PresentMode::Fifo;
    uint32_t width = 0;
    uint32_t height = 0;
    wgpu::TextureUsage usage = wgpu::TextureUsage::RenderAttachment;
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
};

struct SwapChainConfig {
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkExtent2D extent = {0, 0};
    VkImageUsageFlags usage = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    uint32_t targetImageCount = 0;
    VkSurfaceTransformFlagBitsKHR transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    VkCompositeAlphaFlagBitsKHR alphaMode = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    wgpu::TextureUsage wgpuUsage = wgpu::TextureUsage::None;
    wgpu::TextureFormat wgpuFormat = wgpu::TextureFormat::Undefined;
    bool needsBlit = false;
};

// The swap-chain configuration for `request` on a surface with `support`:
// the first present mode of the request's preference list the surface
// offers (FIFO ends every list), the configured extent and usage when the
// surface serves them, else a blit from a texture of the configured size
// into an image of the surface's extent; 3 images for MAILBOX, else 2,
// within the surface's image counts. Fails with a validation error when the
// surface lacks the identity transform or opaque alpha, and with an
// Internal error when it lacks the format in sRGB colour space or, for a
// blit, the transfer-destination usage.
ResultOrError<SwapChainConfig> ChooseSwapChainConfig(const Device* device,
                                                     const SwapChainRequest& request,
                                                     const VulkanSurfaceSupport& support);

// A new VkSurfaceKHR for the window of `surface` into `*vkSurface`; the
// validation error "Unsupported surface type (%s) for Vulkan." for a window
// source the instance enabled no extension for. (An out-parameter: a
// Result would tag the handle's low bits, which a non-dispatchable handle,
// as the validation layers hand them out, need not leave free.)
MaybeError CreateVulkanSurface(InstanceBase* instance,
                               const PhysicalDevice& physicalDevice,
                               const Surface* surface,
                               VkSurfaceKHR* vkSurface);

class SwapChain final : public SwapChainBase {
  public:
    static ResultOrError<Ref<SwapChain>> Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration);

    const SwapChainConfig& GetConfigForTesting() const { return mConfig; }
    VkSwapchainKHR GetHandleForTesting() const { return mSwapChain; }

  private:
    using SwapChainBase::SwapChainBase;
    // Touches neither the VkSwapchainKHR nor the VkSurfaceKHR: they were
    // handed on by DetachFromSurfaceImpl or to the next swap chain.
    ~SwapChain() override;

    // Builds the VkSwapchainKHR; with `previous` (another swap chain of the
    // same device, or this one when Vulkan reported it out of date) the
    // surface is taken over and the old VkSwapchainKHR serves as
    // oldSwapchain before it goes to the deleter.
    MaybeError Initialize(SwapChainBase* previous);
    // Acquires the next image; an out-of-date swap chain is rebuilt once,
    // and out of date again (or a lost surface) gives Lost and no texture.
    ResultOrError<native::SwapChainTexture> AcquireCurrentTexture(bool isReentrant);

    ResultOrError<native::SwapChainTexture> GetCurrentTextureImpl() override;
    MaybeError PresentImpl() override;
    void DetachFromSurfaceImpl() override;

    Device* ToBackend() const;
    // Hands every image's semaphore and fence to the deleter.
    void ReleaseImages();

    struct PerImage {
        VkImage image = VK_NULL_HANDLE;
        OwnedSemaphore presentSemaphore;
        // Empty until the image is first acquired.
        OwnedFence acquireFence;
    };

    SwapChainConfig mConfig;
    VkSurfaceKHR mVkSurface = VK_NULL_HANDLE;
    VkSwapchainKHR mSwapChain = VK_NULL_HANDLE;
    std::vector<PerImage> mImages;
    uint32_t mImageIndex = 0;
    Ref<Texture> mBlitTexture;
    Ref<Texture> mTexture;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_SWAPCHAINVK_H_
