// The Direct3D 11 feature queries behind a physical device.
#include "velt/native/d3d11/DeviceInfoD3D11.h"

#include <wrl/client.h>

#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"

namespace velt::native::d3d11 {

// The required queries return at once on failure, so a caller gets either a complete DeviceInfo or
// an error, never a partly filled one.
ResultOrError<DeviceInfo> GatherDeviceInfo(IDXGIAdapter3* adapter, ID3D11Device* device) {
    DeviceInfo info = {};

    D3D11_FEATURE_DATA_D3D11_OPTIONS options = {};
    VELT_TRY(d3d::CheckHRESULTImpl(
        device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options, sizeof(options)),
        "D3D11_FEATURE_D3D11_OPTIONS"));
    // Needs both options: constant buffers and shader-resource buffers are reported separately,
    // and one alone leaves the flag false.
    info.supportsMapNoOverwriteDynamicBuffers =
        options.MapNoOverwriteOnDynamicConstantBuffer && options.MapNoOverwriteOnDynamicBufferSRV;
    info.supportsPartialConstantBufferUpdate = options.ConstantBufferPartialUpdate;
    // Dynamic uniform buffer offsets are bound with VSSetConstantBuffers1's
    // first-constant ranges.
    if (!options.ConstantBufferOffsetting) {
        return VELT_VALIDATION_ERROR("ConstantBufferOffsetting is not supported");
    }

    D3D11_FEATURE_DATA_D3D11_OPTIONS2 options2 = {};
    VELT_TRY(d3d::CheckHRESULTImpl(
        device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options2, sizeof(options2)),
        "D3D11_FEATURE_D3D11_OPTIONS2"));
    info.isUMA = options2.UnifiedMemoryArchitecture;
    info.supportsROV = options2.ROVsSupported;

    // Written as major times ten plus minor, so 50 is 5.0. It is fixed and not queried, and
    // PopulateBackendProperties reports it as it stands.
    info.shaderModel = 50;
    // The order is vertex, pixel, compute; code that indexes this array depends on it.
    info.shaderProfiles[0] = L"vs_5_0";
    info.shaderProfiles[1] = L"ps_5_0";
    info.shaderProfiles[2] = L"cs_5_0";

    D3D11_FEATURE_DATA_D3D11_OPTIONS5 options5 = {};
    // Not wrapped in VELT_TRY, because a runtime that does not know this query is still usable.
    if (SUCCEEDED(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS5, &options5,
                                              sizeof(options5)))) {
        info.supportsSharedResourceCapabilityTier2 =
            options5.SharedResourceTier >= D3D11_SHARED_RESOURCE_TIER_2;
    }

    DXGI_ADAPTER_DESC2 desc2 = {};
    VELT_TRY(d3d::CheckHRESULTImpl(adapter->GetDesc2(&desc2), "IDXGIAdapter2::GetDesc2()"));
    info.dedicatedVideoMemory = desc2.DedicatedVideoMemory;
    info.sharedSystemMemory = desc2.SharedSystemMemory;

    AdapterFenceSupport fences;
    VELT_TRY_ASSIGN(fences, QueryAdapterFenceSupport(adapter));
    info.supportsMonitoredFence = fences.monitored;
    info.supportsNonMonitoredFence = fences.nonMonitored;
    return info;
}

// Kept apart from GatherDeviceInfo because it needs only the adapter and no device.
ResultOrError<AdapterFenceSupport> QueryAdapterFenceSupport(IDXGIAdapter3* adapter) {
    AdapterFenceSupport fences;
    Microsoft::WRL::ComPtr<IDXGIAdapter4> adapter4;
    // A missing IDXGIAdapter4 is not an error: both flags stay false, and ApplyDeviceToggles then
    // forces D3d11DisableFence on.
    if (SUCCEEDED(adapter->QueryInterface(__uuidof(IDXGIAdapter4), &adapter4))) {
        DXGI_ADAPTER_DESC3 desc3 = {};
        VELT_TRY(d3d::CheckHRESULTImpl(adapter4->GetDesc3(&desc3), "IDXGIAdapter4::GetDesc3()"));
        fences.monitored = (desc3.Flags & DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES) != 0;
        fences.nonMonitored = (desc3.Flags & DXGI_ADAPTER_FLAG3_SUPPORT_NON_MONITORED_FENCES) != 0;
    }
    return fences;
}

}  // namespace velt::native::d3d11
