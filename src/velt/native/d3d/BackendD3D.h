// DXGI discovery shared by both Direct3D backends: the backend connection
// that keeps one physical device per adapter, the factory, adapter
// enumeration in power-preference order, adapters by LUID, the key of the
// physical-device map, and the adapter description a Direct3D physical device
// reports.
#ifndef VELT_NATIVE_D3D_BACKENDD3D_H_
#define VELT_NATIVE_D3D_BACKENDD3D_H_

#include <windows.h>

#include <dxgi1_6.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/GpuInfo.h"
#include "velt/foundation/Ref.h"
#include "velt/native/BackendConnection.h"
#include "velt/native/ErrorData.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
class PhysicalDeviceBase;
}  // namespace velt::native

namespace velt::native::d3d {

template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

// The DXGI factory, a debug factory when backend validation is wanted.
// Failure is the Internal error "Failed to create a DXGI factory".
ResultOrError<ComPtr<IDXGIFactory4>> CreateFactory(const PlatformFunctions& functions,
                                                   bool enableBackendValidation);

// The physical-device map's key: both halves of the LUID. The hash starts from
// 0 and mixes in the low part, then the high part.
struct LUIDHash {
    size_t operator()(const LUID& luid) const;
};
struct LUIDEqual {
    bool operator()(const LUID& a, const LUID& b) const {
        return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
    }
};

// Undefined, LowPower and HighPerformance as DXGI GPU preferences.
DXGI_GPU_PREFERENCE ToDXGIGpuPreference(wgpu::PowerPreference preference);

// The factory's adapters in the order of `preference` (IDXGIFactory6), or in
// EnumAdapters1's order when the factory has no IDXGIFactory6. Enumeration
// ends at DXGI_ERROR_NOT_FOUND, and at any other failure, which yields no
// adapter to go on with.
std::vector<ComPtr<IDXGIAdapter1>> EnumerateAdapters(IDXGIFactory4* factory,
                                                     DXGI_GPU_PREFERENCE preference);

// The adapter of `luid`; a failure is checked with the context
// "EnumAdapterByLuid".
ResultOrError<ComPtr<IDXGIAdapter1>> AdapterForLUID(IDXGIFactory4* factory, const LUID& luid);

// The adapter's LUID from IDXGIAdapter::GetDesc (context
// "IDXGIAdapter::GetDesc").
ResultOrError<LUID> GetAdapterLUID(IDXGIAdapter* adapter);

// What a Direct3D physical device reports about its adapter.
struct DXGIAdapterDescription {
    uint32_t vendorId = 0xFFFFFFFF;
    uint32_t deviceId = 0xFFFFFFFF;
    std::string name;
    wgpu::AdapterType adapterType = wgpu::AdapterType::Unknown;
    GpuDriverVersion driverVersion;
    // "D3D11 driver version " or "D3D12 driver version " and the version.
    std::string driverDescription;
};

// Fills the description from IDXGIAdapter1::GetDesc1 (identifiers, name,
// CPU for a software adapter, else DiscreteGPU) and the UMD version of
// CheckInterfaceSupport(IDXGIDevice). Never fails: a failing GetDesc1 leaves
// the identifiers, name and type unset; a failing version query leaves the
// driver version and description empty.
DXGIAdapterDescription DescribeAdapter(IDXGIAdapter1* adapter, wgpu::BackendType backendType);

// The connection base of both Direct3D backends. It owns the platform
// functions and the DXGI factory, and keeps one physical device per adapter
// LUID for its whole life: a later discovery returns the same objects, so
// adapters keep their identity across adapter requests. Discovery runs under
// the instance's connection lock; the backend takes no lock of its own.
class Backend : public BackendConnection {
  public:
    Backend(InstanceBase* instance, wgpu::BackendType type);
    // Releases the physical devices first, then the factory, then the
    // functions.
    ~Backend() override;

    // Takes `functions` (deleting any held before) and creates the factory,
    // a debug factory when the instance has backend validation. On failure
    // the backend holds no factory.
    MaybeError Initialize(std::unique_ptr<PlatformFunctions> functions);

    PlatformFunctions* GetPlatformFunctions() const { return mFunctions.get(); }
    // A new reference to the factory; null before Initialize succeeded.
    ComPtr<IDXGIFactory4> GetFactory() const { return mFactory; }

    // Nothing for a forced fallback adapter; only the chained LUID's adapter
    // when a RequestAdapterOptionsLUID is given; otherwise every adapter in
    // the order of the power preference. Never fails: an adapter that cannot
    // become a physical device is left out with one warning per distinct
    // error, and one that does not support the feature level is left out.
    std::vector<Ref<PhysicalDeviceBase>> DiscoverPhysicalDevices(
        const WGPURequestAdapterOptions& options) override;

    // The physical device of `adapter`'s LUID, made on first use.
    ResultOrError<Ref<PhysicalDeviceBase>> PhysicalDeviceForAdapter(ComPtr<IDXGIAdapter1> adapter);
    // The physical device of `luid`, made on first use from the factory's
    // adapter of that LUID ("EnumAdapterByLuid").
    ResultOrError<Ref<PhysicalDeviceBase>> PhysicalDeviceForLUID(const LUID& luid);

    size_t GetPhysicalDeviceCountForTesting() const { return mPhysicalDevices.size(); }

  protected:
    // The backend's physical device of `adapter`: it queries IDXGIAdapter3
    // (context "DXGIAdapter retrieval"), constructs its physical device and
    // runs PhysicalDeviceBase::Initialize.
    virtual ResultOrError<Ref<PhysicalDeviceBase>> CreatePhysicalDeviceForAdapter(
        ComPtr<IDXGIAdapter> adapter) = 0;

  private:
    // Inserts what CreatePhysicalDeviceForAdapter made under `luid`.
    ResultOrError<Ref<PhysicalDeviceBase>> CreateAndKeep(const LUID& luid,
                                                         ComPtr<IDXGIAdapter> adapter);

    std::unique_ptr<PlatformFunctions> mFunctions;
    ComPtr<IDXGIFactory4> mFactory;
    absl::flat_hash_map<LUID, Ref<PhysicalDeviceBase>, LUIDHash, LUIDEqual> mPhysicalDevices;
};

// The LUID a RequestAdapterOptionsLUID carries: the low 32 bits, then the
// high 32 bits.
LUID ToLUID(uint64_t value);

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_BACKENDD3D_H_
