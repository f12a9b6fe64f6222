/*
 * Hands out the frames of a DXGI swap chain by wrapping one cached back buffer in a texture per
 * acquisition. The buffer comes from CollectSwapChainBuffers or from a predecessor, and must be
 * there before a frame is acquired. Presenting or detaching destroys the frame's texture;
 * detaching also drops the buffer.
 */
#include "velt/native/d3d11/SwapChainD3D11.h"

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {

// static
ResultOrError<Ref<SwapChain>> SwapChain::Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration) {
    Ref<SwapChain> swapChain = AcquireRef(new SwapChain(device, surface, configuration));
    // On failure this returns early, and the local reference releases the half-built swap chain.
    VELT_TRY(swapChain->Initialize(previous));
    return swapChain;
}

SwapChain::~SwapChain() {
    mCurrentTexture = nullptr;
    mBuffer.Reset();
}

Texture* SwapChain::GetCurrentTextureForTesting() const {
    return mCurrentTexture.Get();
}

Device* SwapChain::GetD3D11Device() const {
    return static_cast<Device*>(GetDevice());
}

IUnknown* SwapChain::GetDXGICreationDevice() {
    return GetD3D11Device()->GetD3D11Device();
}

ResultOrError<SwapChainTexture> SwapChain::GetCurrentTextureImpl() {
    if (mBuffer == nullptr) {
        return VELT_INTERNAL_ERROR("The swap chain holds no buffer to hand out.");
    }
    const TextureDescriptor descriptor = GetSwapChainBaseTextureDescriptor();
    Ref<Texture> texture =
        Texture::CreateOnSwapChainBuffer(GetD3D11Device(), Unpack(&descriptor), mBuffer);
    // Keeps a second reference, so that present and detach can destroy the texture while the
    // caller still holds its own.
    mCurrentTexture = texture;
    SwapChainTexture result;
    result.texture = std::move(texture);
    result.status = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
    return result;
}

MaybeError SwapChain::PresentImpl() {
    VELT_TRY(PresentNativeSwapChain());
    if (mCurrentTexture != nullptr) {
        // Dropping the reference alone would not end the frame, as the application may hold
        // another.
        mCurrentTexture->APIDestroy();
        mCurrentTexture = nullptr;
    }
    return {};
}

void SwapChain::DetachFromSurfaceImpl() {
    // The frame's texture goes first, then the buffer it wraps, then the DXGI swap chain that owns
    // the buffer.
    if (mCurrentTexture != nullptr) {
        mCurrentTexture->APIDestroy();
        mCurrentTexture = nullptr;
    }
    mBuffer.Reset();
    ReleaseNativeSwapChain();
}

void SwapChain::TakeNativeSwapChainFrom(d3d::SwapChain* previousBase) {
    // The cast requires a Direct3D 11 predecessor.
    SwapChain* previous = static_cast<SwapChain*>(previousBase);
    mBuffer = std::move(previous->mBuffer);
    previous->mBuffer.Reset();
}

MaybeError SwapChain::CollectSwapChainBuffers() {
    // DXGI refuses to resize while back buffer references remain, so none is carried over from an
    // earlier fetch.
    mBuffer.Reset();
    return d3d::CheckHRESULTImpl(
        NativeSwapChain()->GetBuffer(0, __uuidof(ID3D11Texture2D), &mBuffer),
        "Getting IDXGISwapChain buffer");
}

MaybeError SwapChain::ReleaseSwapChainBuffers() {
    DetachFromSurface();
    return {};
}

// The device's hook.

ResultOrError<Ref<SwapChainBase>> Device::CreateSwapChainImpl(
    Surface* surface,
    SwapChainBase* previous,
    const SurfaceConfiguration& configuration) {
    Ref<SwapChain> swapChain;
    VELT_TRY_ASSIGN(swapChain, SwapChain::Create(this, surface, previous, configuration));
    return Ref<SwapChainBase>(std::move(swapChain));
}

}  // namespace velt::native::d3d11
