/*
 * Caches one acquired texture per frame between the frontend calls and the backend's Impl hooks.
 * GetCurrentTexture fills mCurrentTexture when it is empty, and Present requires it, forwards to
 * PresentImpl and empties it, so that the next GetCurrentTexture acquires again. Detaching is
 * separate from this cycle and depends on mAttached. The DeviceBase functions at the end forward
 * creation to CreateSwapChainImpl, whose version here only returns an error.
 */
#include "velt/native/SwapChain.h"

#include <utility>

#include "velt/native/Device.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/Surface.h"
#include "velt/native/Texture.h"

namespace velt::native {

SwapChainBase::SwapChainBase(DeviceBase* device,
                             Surface* surface,
                             const SurfaceConfiguration& configuration)
    : mDevice(device),
      mWidth(configuration.width),
      mHeight(configuration.height),
      mFormat(static_cast<wgpu::TextureFormat>(configuration.format)),
      mUsage(static_cast<wgpu::TextureUsage>(configuration.usage)),
      mPresentMode(static_cast<wgpu::PresentMode>(configuration.presentMode)),
      mAlphaMode(static_cast<wgpu::CompositeAlphaMode>(configuration.alphaMode)),
      mSurface(surface) {
    for (size_t i = 0; i < configuration.viewFormatCount; ++i) {
        const auto viewFormat = static_cast<wgpu::TextureFormat>(configuration.viewFormats[i]);
        // With a format of BGRA8Unorm and view formats {BGRA8Unorm, BGRA8UnormSrgb}, only
        // BGRA8UnormSrgb is kept. Duplicates of other formats stay in the list.
        if (viewFormat != mFormat) {
            mViewFormats.push_back(viewFormat);
        }
    }
}

SwapChainBase::~SwapChainBase() = default;

TextureDescriptor SwapChainBase::GetSwapChainBaseTextureDescriptor() const {
    TextureDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.usage = static_cast<WGPUTextureUsage>(mUsage);
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {mWidth, mHeight, 1};
    descriptor.format = static_cast<WGPUTextureFormat>(mFormat);
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    descriptor.viewFormatCount = mViewFormats.size();
    descriptor.viewFormats = reinterpret_cast<const WGPUTextureFormat*>(mViewFormats.data());
    return descriptor;
}

wgpu::BackendType SwapChainBase::GetBackendType() const {
    return mDevice->GetPhysicalDevice()->GetBackendType();
}

ResultOrError<SwapChainTexture> SwapChainBase::GetCurrentTexture() {
    if (mCurrentTexture == nullptr) {
        SwapChainTexture acquired;
        // An error returns here before either member is written, so the next call tries the
        // backend again. The same happens after a success that carries a null texture, because the
        // cache is keyed on the texture and not on the status.
        VELT_TRY_ASSIGN(acquired, GetCurrentTextureImpl());
        mCurrentTexture = std::move(acquired.texture);
        mCurrentStatus = acquired.status;
    }
    if (mCurrentTexture != nullptr) {
        mCurrentTexture->SetLabel(absl::StrFormat("of %s", mSurface));
    }
    SwapChainTexture result;
    result.texture = mCurrentTexture;
    result.status = mCurrentStatus;
    return result;
}

MaybeError SwapChainBase::ValidatePresent() const {
    // The device check comes first, so a lost device is reported even when no texture was acquired
    // either.
    VELT_TRY(mDevice->ValidateIsAlive());
    VELT_INVALID_IF(mCurrentTexture == nullptr,
                    "GetCurrentTexture was not called on %s this frame prior to calling Present.",
                    mSurface);
    return {};
}

MaybeError SwapChainBase::Present() {
    VELT_TRY(ValidatePresent());
    VELT_TRY(PresentImpl());
    // Reached only when PresentImpl succeeded. Dropping this reference ends the frame: a second
    // Present without a new GetCurrentTexture fails validation.
    mCurrentTexture = nullptr;
    return {};
}

void SwapChainBase::DetachFromSurface() {
    if (!mAttached) {
        return;
    }
    // Runs while mSurface is still set, so the backend can still reach the surface through
    // GetSurface().
    DetachFromSurfaceImpl();
    mSurface = nullptr;
    mAttached = false;
}

// The device's part of swap-chain creation.

ResultOrError<Ref<SwapChainBase>> DeviceBase::CreateSwapChain(
    Surface* surface,
    SwapChainBase* previous,
    const SurfaceConfiguration& configuration) {
    return CreateSwapChainImpl(surface, previous, configuration);
}

ResultOrError<Ref<SwapChainBase>> DeviceBase::CreateSwapChainImpl(Surface* surface,
                                                                  SwapChainBase*,
                                                                  const SurfaceConfiguration&) {
    // Fails for every surface and configuration; the previous swap chain is left untouched.
    return VELT_VALIDATION_ERROR("%s cannot be presented to with %s's backend.", surface, this);
}

}  // namespace velt::native
