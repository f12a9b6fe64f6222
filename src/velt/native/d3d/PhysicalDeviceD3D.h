// The physical-device base of both Direct3D backends: the DXGI adapter, its
// description, and the surface capabilities both backends share.
#ifndef VELT_NATIVE_D3D_PHYSICALDEVICED3D_H_
#define VELT_NATIVE_D3D_PHYSICALDEVICED3D_H_

#include <windows.h>

#include <dxgi1_6.h>

#include "velt/native/PhysicalDevice.h"
#include "velt/native/d3d/BackendD3D.h"

namespace velt::native::d3d {

// The backends derive their physical devices from it and supply what stays
// pure here: feature levels, device creation, features, limits and toggles.
class PhysicalDevice : public PhysicalDeviceBase {
  public:
    PhysicalDevice(Backend* backend, ComPtr<IDXGIAdapter3> adapter, wgpu::BackendType backendType);

    IDXGIAdapter3* GetDXGIAdapter() const { return mAdapter.Get(); }
    Backend* GetBackend() const { return mBackend; }

    // Nothing to add to the chained format-modifier list.
    void PopulateFormatModifierInfo(wgpu::TextureFormat format,
                                    WGPUVeltDrmFormatCapabilities* capabilities) const override;
    // The same for every surface: CopySrc, CopyDst, TextureBinding and
    // RenderAttachment; BGRA8Unorm, RGBA8Unorm, RGBA16Float, RGB10A2Unorm;
    // Fifo, Immediate, Mailbox; Opaque, Premultiplied.
    ResultOrError<PhysicalDeviceSurfaceCapabilities> GetSurfaceCapabilities(
        InstanceBase* instance,
        const Surface* surface) const override;

  protected:
    ~PhysicalDevice() override;

    // Fills the identity from the adapter's description (DescribeAdapter);
    // never fails. The backends call it first from their own InitializeImpl.
    MaybeError InitializeImpl() override;

  private:
    ComPtr<IDXGIAdapter3> mAdapter;
    Backend* mBackend;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_PHYSICALDEVICED3D_H_
