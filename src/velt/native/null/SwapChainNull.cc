// The null swap chain and the null device's swap-chain and presentation hooks.
#include "velt/native/null/SwapChainNull.h"

#include <utility>

#include "velt/native/Error.h"
#include "velt/native/Surface.h"
#include "velt/native/null/DeviceNull.h"
#include "velt/native/null/TextureNull.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::null {

ResultOrError<Ref<SwapChain>> SwapChain::Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration) {
    Ref<SwapChain> swapChain = AcquireRef(new SwapChain(device, surface, configuration));
    // A constructor cannot return an error, so the check that may fail is a separate step. On
    // failure the local Ref drops the new swap chain.
    VELT_TRY(swapChain->Initialize(previous));
    return swapChain;
}

SwapChain::~SwapChain() = default;

// A null `previous` is fine. One from another backend is an error, and nothing is taken over from
// a null one.
MaybeError SwapChain::Initialize(SwapChainBase* previous) {
    VELT_INVALID_IF(previous != nullptr && previous->GetBackendType() != wgpu::BackendType::Null,
                    "null::SwapChain cannot switch between APIs");
    return {};
}

ResultOrError<SwapChainTexture> SwapChain::GetCurrentTextureImpl() {
    const TextureDescriptor descriptor = GetSwapChainBaseTextureDescriptor();
    // Each call allocates a fresh texture, charged to the device's memory budget, so this can fail
    // with out of memory. The member keeps a reference for the later present or detach.
    VELT_TRY_ASSIGN(mTexture, Texture::Create(GetDevice(), Unpack(&descriptor)));
    SwapChainTexture result;
    result.texture = mTexture;
    result.status = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
    return result;
}

MaybeError SwapChain::PresentImpl() {
    // Needs a current texture, so it must follow a successful GetCurrentTextureImpl. Destroying it
    // explicitly matters because the caller may still hold references.
    mTexture->Destroy();
    mTexture = nullptr;
    return {};
}

void SwapChain::DetachFromSurfaceImpl() {
    // Null when no texture was acquired or the last one was already presented.
    if (mTexture != nullptr) {
        mTexture->Destroy();
        mTexture = nullptr;
    }
}

// The device's hooks.

ResultOrError<Ref<SwapChainBase>> Device::CreateSwapChainImpl(
    Surface* surface,
    SwapChainBase* previous,
    const SurfaceConfiguration& configuration) {
    Ref<SwapChain> swapChain;
    VELT_TRY_ASSIGN(swapChain, SwapChain::Create(this, surface, previous, configuration));
    return Ref<SwapChainBase>(std::move(swapChain));
}

ResultOrError<PhysicalDeviceSurfaceCapabilities> PhysicalDevice::GetSurfaceCapabilities(
    InstanceBase*,
    const Surface*) const {
    PhysicalDeviceSurfaceCapabilities capabilities;
    capabilities.usages = WGPUTextureUsage_RenderAttachment;
    capabilities.formats = {WGPUTextureFormat_BGRA8Unorm};
    capabilities.presentModes = {WGPUPresentMode_Fifo};
    capabilities.alphaModes = {WGPUCompositeAlphaMode_Opaque};
    return capabilities;
}

}  // namespace velt::native::null
