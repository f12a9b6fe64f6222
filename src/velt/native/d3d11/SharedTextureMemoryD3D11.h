// Direct3D 11 shared texture memory: a 2D texture that lives outside the
// device, either an ID3D11Texture2D of the device's own ID3D11Device or a
// resource opened from a DXGI shared handle, with the keyed mutex the
// resource answers for when it has one.
#ifndef VELT_NATIVE_D3D11_SHAREDTEXTUREMEMORYD3D11_H_
#define VELT_NATIVE_D3D11_SHAREDTEXTUREMEMORYD3D11_H_

#include <windows.h>

#include <d3d11_4.h>

#include "velt/foundation/Ref.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d/KeyedMutex.h"
#include "velt/native/d3d/SharedTextureMemoryD3D.h"

namespace velt::native::d3d11 {

class Device;

// The WebGPU properties of `texture`: usage CopySrc | CopyDst, with
// TextureBinding, RenderAttachment and StorageBinding for the shader-resource,
// render-target and unordered-access bind flags; size {Width, Height,
// ArraySize}; the format of its DXGI format. Checked in this order, each a
// validation error: (handles only) one array layer; one mip level; one
// sample; width, then height, within maxTextureDimension2D; an uncompressed
// colour DXGI format; (handles only) a format the device supports, a
// multi-planar one only with D3D11_SHARED_RESOURCE_TIER_2, and a keyed mutex
// on the texture while d3d11_disable_fence is on.
ResultOrError<SharedTextureMemoryProperties> PropertiesFromD3D11Texture(Device* device,
                                                                        ID3D11Texture2D* texture,
                                                                        bool isSharedWithHandle);

class SharedTextureMemory final : public d3d::SharedTextureMemory {
  public:
    // A null texture is "D3D11 texture is missing."; a texture of another
    // ID3D11Device is "The D3D11 device of the texture and the D3D11 device
    // of <device> must be same.".
    static ResultOrError<Ref<SharedTextureMemory>> Create(
        Device* device,
        StringView label,
        const SharedTextureMemoryD3D11Texture2DDescriptor* descriptor);
    // A null handle is "shared HANDLE is missing."; the handle is opened with
    // ID3D11Device1::OpenSharedResource1 and must name a 2D texture. Ending
    // an access of such memory always needs the queue's fence.
    static ResultOrError<Ref<SharedTextureMemory>> Create(
        Device* device,
        StringView label,
        const SharedTextureMemoryDXGISharedHandleDescriptor* descriptor);

    // Each with a new reference; null once the memory is destroyed.
    Microsoft::WRL::ComPtr<IUnknown> GetD3DResource() const { return mResource; }
    Ref<d3d::KeyedMutex> GetKeyedMutex() const { return mKeyedMutex; }
    bool EndAccessNeedsFence() const { return mEndAccessNeedsFence; }

  private:
    // Wraps the resource's IDXGIKeyedMutex when it answers for one.
    SharedTextureMemory(Device* device,
                        StringView label,
                        const SharedTextureMemoryProperties& properties,
                        Microsoft::WRL::ComPtr<IUnknown> resource,
                        bool endAccessNeedsFence);
    ~SharedTextureMemory() override;

    void DestroyImpl() override;
    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override;

    Microsoft::WRL::ComPtr<IUnknown> mResource;
    Ref<d3d::KeyedMutex> mKeyedMutex;
    bool mEndAccessNeedsFence;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_SHAREDTEXTUREMEMORYD3D11_H_
