// The null backend's swap chain: every acquire makes a new storage-less
// texture, and presenting destroys it.
#ifndef VELT_NATIVE_NULL_SWAPCHAINNULL_H_
#define VELT_NATIVE_NULL_SWAPCHAINNULL_H_

#include "velt/foundation/Ref.h"
#include "velt/native/SwapChain.h"

namespace velt::native {
class Surface;
}  // namespace velt::native

namespace velt::native::null {

class Device;
class Texture;

class SwapChain final : public SwapChainBase {
  public:
    // Fails with "null::SwapChain cannot switch between APIs" when
    // `previous` belongs to another backend.
    static ResultOrError<Ref<SwapChain>> Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration);

  private:
    using SwapChainBase::SwapChainBase;
    ~SwapChain() override;

    MaybeError Initialize(SwapChainBase* previous);

    // A new texture each call; the previous one is only released.
    ResultOrError<SwapChainTexture> GetCurrentTextureImpl() override;
    // Destroys the current texture.
    MaybeError PresentImpl() override;
    void DetachFromSurfaceImpl() override;

    Ref<Texture> mTexture;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_SWAPCHAINNULL_H_
