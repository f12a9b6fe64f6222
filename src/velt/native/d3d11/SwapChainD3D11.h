// The Direct3D 11 swap chain: a DXGI flip-model swap chain on the device's
// ID3D11Device. Buffer 0 is fetched once per creation or resize and wrapped
// in a new texture for each frame.
#ifndef VELT_NATIVE_D3D11_SWAPCHAIND3D11_H_
#define VELT_NATIVE_D3D11_SWAPCHAIND3D11_H_

#include <windows.h>

#include <d3d11.h>

#include "velt/native/d3d/SwapChainD3D.h"

namespace velt::native::d3d11 {

class Device;
class Texture;

class SwapChain final : public d3d::SwapChain {
  public:
    // Creates the swap chain of `surface`'s new configuration, taking over
    // what it can of `previous` (the surface's swap chain before, or null).
    static ResultOrError<Ref<SwapChain>> Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration);

    // Buffer 0 of the DXGI swap chain; null after detachment or a
    // successor's takeover.
    ID3D11Texture2D* GetBufferForTesting() const { return mBuffer.Get(); }
    // The texture of the acquired frame; null between present and the next
    // acquisition.
    Texture* GetCurrentTextureForTesting() const;

  protected:
    ~SwapChain() override;

  private:
    using d3d::SwapChain::SwapChain;

    // A new texture on the same buffer each time.
    ResultOrError<SwapChainTexture> GetCurrentTextureImpl() override;
    // A failed present keeps the frame's texture alive and undestroyed.
    MaybeError PresentImpl() override;
    void DetachFromSurfaceImpl() override;

    IUnknown* GetDXGICreationDevice() override;
    void TakeNativeSwapChainFrom(d3d::SwapChain* previous) override;
    MaybeError CollectSwapChainBuffers() override;
    // Direct3D 11 tracks the buffer's use itself: detaching is enough.
    MaybeError ReleaseSwapChainBuffers() override;

    Device* GetD3D11Device() const;

    d3d::ComPtr<ID3D11Texture2D> mBuffer;
    Ref<Texture> mCurrentTexture;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_SWAPCHAIND3D11_H_
