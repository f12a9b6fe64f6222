// The Direct3D device base.
#include "velt/native/d3d/DeviceD3D.h"

#include "velt/native/ComputePipelineAsyncTraits.h"
#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/RenderPipelineAsyncTraits.h"
#include "velt/native/d3d/PhysicalDeviceD3D.h"

namespace velt::native::d3d {

// Gives the Direct3D devices their route to what the backend owns: the device asks its physical
// device for the backend, then the backend for the factory or platform functions, and caches
// nothing on the way. Pipeline creation events of both kinds are started through InitializeAsync,
// and the shared teardown is empty.
Backend* Device::GetBackend() const {
    return static_cast<PhysicalDevice*>(GetPhysicalDevice())->GetBackend();
}

ComPtr<IDXGIFactory4> Device::GetFactory() const {
    return GetBackend()->GetFactory();
}

PlatformFunctions* Device::GetPlatformFunctions() const {
    return GetBackend()->GetPlatformFunctions();
}

void Device::DestroyImpl() {}

void Device::InitializeComputePipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) {
    event->InitializeAsync();
}

void Device::InitializeRenderPipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) {
    event->InitializeAsync();
}

}  // namespace velt::native::d3d
