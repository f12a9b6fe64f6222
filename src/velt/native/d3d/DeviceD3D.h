// The device base of both Direct3D backends: the way to the backend's DXGI
// factory and platform functions, and the disposal of keyed mutexes.
#ifndef VELT_NATIVE_D3D_DEVICED3D_H_
#define VELT_NATIVE_D3D_DEVICED3D_H_

#include <windows.h>

#include <dxgi1_6.h>

#include "velt/native/Device.h"
#include "velt/native/d3d/BackendD3D.h"

namespace velt::native::d3d {

class PlatformFunctions;

class Device : public DeviceBase {
  public:
    using DeviceBase::DeviceBase;

    // A new reference to the backend's factory, reached through the
    // physical device.
    ComPtr<IDXGIFactory4> GetFactory() const;
    // The backend's platform functions.
    PlatformFunctions* GetPlatformFunctions() const;

    // Disposes of the keyed mutex a KeyedMutex held: the Direct3D 11 device
    // releases it; the Direct3D 12 device first returns the wrapped
    // Direct3D 11 resource to its 11-on-12 device.
    virtual void RetireKeyedMutex(ComPtr<IDXGIKeyedMutex> keyedMutex) = 0;

  protected:
    // The backends' own teardown comes first; nothing is left for the base.
    void DestroyImpl() override;
    // Both backends initialise asynchronous pipelines on a worker.
    void InitializeComputePipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) override;
    void InitializeRenderPipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) override;

  private:
    Backend* GetBackend() const;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_DEVICED3D_H_
