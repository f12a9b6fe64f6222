// The frontend part of the swap chain that a device's backend makes for one
// configuration of a surface: it keeps the configuration, hands out the
// texture of the current frame, checks and forwards presentation, and is
// detached from its surface when the surface is reconfigured, unconfigured
// or destroyed. Not an API object: the application never sees it.
#ifndef VELT_NATIVE_SWAPCHAIN_H_
#define VELT_NATIVE_SWAPCHAIN_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class Surface;
class TextureBase;

// A texture of the swap chain with the status the backend gave with it.
struct SwapChainTexture {
    Ref<TextureBase> texture;
    WGPUSurfaceGetCurrentTextureStatus status = WGPUSurfaceGetCurrentTextureStatus_Error;
};

class SwapChainBase : public RefCounted {
  public:
    // `configuration` has its alpha mode resolved (never Auto). The swap
    // chain starts detached, without a current texture.
    SwapChainBase(DeviceBase* device, Surface* surface, const SurfaceConfiguration& configuration);

    // The current frame's texture with a new reference, acquiring one from
    // the backend when there is none; every call relabels it "of <surface>".
    ResultOrError<SwapChainTexture> GetCurrentTexture();
    // "%s is lost." for a lost device, then the validation error naming the
    // surface when no texture was acquired this frame; a failed present keeps
    // the texture.
    MaybeError Present();
    // Calls the backend's detach once, when attached; safe to repeat.
    void DetachFromSurface();
    void SetIsAttached() { mAttached = true; }
    bool IsAttached() const { return mAttached; }

    // The descriptor of the swap chain's textures; its view-format pointer
    // points into this swap chain, so it is valid only while it lives.
    TextureDescriptor GetSwapChainBaseTextureDescriptor() const;
    wgpu::BackendType GetBackendType() const;

    DeviceBase* GetDevice() const { return mDevice.Get(); }
    Surface* GetSurface() const { return mSurface; }
    uint32_t GetWidth() const { return mWidth; }
    uint32_t GetHeight() const { return mHeight; }
    wgpu::TextureFormat GetFormat() const { return mFormat; }
    wgpu::TextureUsage GetUsage() const { return mUsage; }
    wgpu::PresentMode GetPresentMode() const { return mPresentMode; }
    wgpu::CompositeAlphaMode GetAlphaMode() const { return mAlphaMode; }
    const std::vector<wgpu::TextureFormat>& GetViewFormats() const { return mViewFormats; }

  protected:
    ~SwapChainBase() override;

    // Acquires the next native image.
    virtual ResultOrError<SwapChainTexture> GetCurrentTextureImpl() = 0;
    // Presents the current texture.
    virtual MaybeError PresentImpl() = 0;
    // Releases what the backend bound to the surface.
    virtual void DetachFromSurfaceImpl() = 0;

  private:
    MaybeError ValidatePresent() const;

    Ref<DeviceBase> mDevice;
    bool mAttached = false;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    wgpu::TextureFormat mFormat = wgpu::TextureFormat::Undefined;
    wgpu::TextureUsage mUsage = wgpu::TextureUsage::None;
    wgpu::PresentMode mPresentMode = wgpu::PresentMode::Undefined;
    // Without the entries equal to the configured format.
    std::vector<wgpu::TextureFormat> mViewFormats;
    wgpu::CompositeAlphaMode mAlphaMode = wgpu::CompositeAlphaMode::Opaque;
    Surface* mSurface = nullptr;
    Ref<TextureBase> mCurrentTexture;
    WGPUSurfaceGetCurrentTextureStatus mCurrentStatus = WGPUSurfaceGetCurrentTextureStatus_Error;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_SWAPCHAIN_H_
