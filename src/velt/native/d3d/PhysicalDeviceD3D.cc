// The Direct3D physical-device base.
#include "velt/native/d3d/PhysicalDeviceD3D.h"

#include <utility>

namespace velt::native::d3d {

// Keeps one DXGI adapter and turns its description into the identity that the physical-device base
// reports. Construction only stores the adapter reference and an uncounted backend pointer;
// InitializeImpl must run before the name, IDs and driver data describe the adapter. The surface
// capabilities are fixed and need neither step.
PhysicalDevice::PhysicalDevice(Backend* backend,
                               ComPtr<IDXGIAdapter3> adapter,
                               wgpu::BackendType backendType)
    : PhysicalDeviceBase(backendType), mAdapter(std::move(adapter)), mBackend(backend) {}

PhysicalDevice::~PhysicalDevice() {
    mAdapter.Reset();
}

void PhysicalDevice::PopulateFormatModifierInfo(wgpu::TextureFormat format,
                                                WGPUVeltDrmFormatCapabilities* capabilities) const {
}

// Reads neither argument, so a null surface gets the same answer.
ResultOrError<PhysicalDeviceSurfaceCapabilities> PhysicalDevice::GetSurfaceCapabilities(
    InstanceBase* instance,
    const Surface* surface) const {
    PhysicalDeviceSurfaceCapabilities capabilities;
    // The bits combine to 0x17: 0x01, 0x02, 0x04 and 0x10. StorageBinding (0x08) is left out.
    capabilities.usages = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                          WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
    capabilities.formats = {WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8Unorm,
                            WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGB10A2Unorm};
    capabilities.presentModes = {WGPUPresentMode_Fifo, WGPUPresentMode_Immediate,
                                 WGPUPresentMode_Mailbox};
    capabilities.alphaModes = {WGPUCompositeAlphaMode_Opaque, WGPUCompositeAlphaMode_Premultiplied};
    return capabilities;
}

MaybeError PhysicalDevice::InitializeImpl() {
    // The backend type shapes the driver description, which begins "D3D12 driver version" or
    // "D3D11 driver version".
    DXGIAdapterDescription description = DescribeAdapter(mAdapter.Get(), GetBackendType());
    mDeviceId = description.deviceId;
    mVendorId = description.vendorId;
    mName = std::move(description.name);
    mAdapterType = description.adapterType;
    mDriverVersion = description.driverVersion;
    mDriverDescription = std::move(description.driverDescription);
    return {};
}

}  // namespace velt::native::d3d
