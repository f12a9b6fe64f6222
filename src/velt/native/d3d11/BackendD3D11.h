// The entry of the Direct3D 11 backend: the connection an instance makes,
// which loads d3d11.dll beside the shared Direct3D libraries and discovers
// physical devices from DXGI adapters or from a Direct3D 11 device the
// application hands in with its adapter request.
#ifndef VELT_NATIVE_D3D11_BACKENDD3D11_H_
#define VELT_NATIVE_D3D11_BACKENDD3D11_H_

#include <windows.h>

#include <d3d11_4.h>

#include <memory>
#include <vector>

#include "velt/native/ChainUtils.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d11/D3D11Connect.h"

namespace velt::native::d3d11 {

class PlatformFunctions;

class Backend final : public d3d::Backend {
  public:
    explicit Backend(InstanceBase* instance);
    ~Backend() override;

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Loads the platform functions and creates the DXGI factory.
    MaybeError Initialize();
    // Creates the DXGI factory with `functions`, loaded.
    MaybeError Initialize(std::unique_ptr<PlatformFunctions> functions);

    const PlatformFunctions* GetFunctions() const;

    // Nothing for a forced fallback adapter. With a chained
    // RequestAdapterOptionsD3D11Device, a new physical device on that device
    // (after ValidateRequestOptions; never kept in the LUID map), when it
    // supports the feature level; otherwise the shared DXGI discovery. Errors
    // reach the instance (bad options as errors, a failed physical device as
    // a warning given once) and give no physical device.
    std::vector<Ref<PhysicalDeviceBase>> DiscoverPhysicalDevices(
        const WGPURequestAdapterOptions& options) override;

  protected:
    ResultOrError<Ref<PhysicalDeviceBase>> CreatePhysicalDeviceForAdapter(
        d3d::ComPtr<IDXGIAdapter> adapter) override;

  private:
    ResultOrError<Ref<PhysicalDeviceBase>> CreatePhysicalDevice(
        d3d::ComPtr<IDXGIAdapter> adapter,
        d3d::ComPtr<ID3D11Device> applicationDevice);
};

// Checks a chained RequestAdapterOptionsD3D11Device: the device is not null,
// has multithread protection on, and sits on the adapter of a chained
// RequestAdapterOptionsLUID. On success `adapter` and `device` hold the
// device's adapter and a new reference to the device; without the chained
// structure they stay untouched.
MaybeError ValidateRequestOptions(const Unpacked<RequestAdapterOptions>& options,
                                  d3d::ComPtr<IDXGIAdapter>* adapter,
                                  d3d::ComPtr<ID3D11Device>* device);

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_BACKENDD3D11_H_
