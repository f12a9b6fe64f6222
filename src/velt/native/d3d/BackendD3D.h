// DXGI discovery shared by both Direct3D backends: the factory, adapter
// enumeration in power-preference order, adapters by LUID, the key of the
// backend's one-physical-device-per-adapter map, and the adapter description
// a Direct3D physical device reports.
#ifndef VELT_NATIVE_D3D_BACKENDD3D_H_
#define VELT_NATIVE_D3D_BACKENDD3D_H_

#include <windows.h>

#include <dxgi1_6.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velt/foundation/GpuInfo.h"
#include "velt/native/ErrorData.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "webgpu/webgpu_enums.h"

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

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_BACKENDD3D_H_
