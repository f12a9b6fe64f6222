// What a Direct3D 11 adapter and its device offer, gathered once per physical
// device from the feature queries and the adapter descriptions.
#ifndef VELT_NATIVE_D3D11_DEVICEINFOD3D11_H_
#define VELT_NATIVE_D3D11_DEVICEINFOD3D11_H_

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_6.h>

#include <cstdint>

#include "velt/native/ErrorData.h"

namespace velt::native::d3d11 {

struct DeviceInfo {
    bool isUMA = false;
    // Shader model 5.0: FXC's vs_5_0, ps_5_0 and cs_5_0.
    uint32_t shaderModel = 0;
    const wchar_t* shaderProfiles[3] = {nullptr, nullptr, nullptr};
    bool supportsSharedResourceCapabilityTier2 = false;
    bool supportsROV = false;
    uint64_t dedicatedVideoMemory = 0;
    uint64_t sharedSystemMemory = 0;
    bool supportsMonitoredFence = false;
    bool supportsNonMonitoredFence = false;
    bool supportsMapNoOverwriteDynamicBuffers = false;
    bool supportsPartialConstantBufferUpdate = false;
};

// The fences the adapter reports: GetDesc3's monitored and non-monitored
// fence flags, none without IDXGIAdapter4. A failing GetDesc3 is returned.
struct AdapterFenceSupport {
    bool monitored = false;
    bool nonMonitored = false;
};
ResultOrError<AdapterFenceSupport> QueryAdapterFenceSupport(IDXGIAdapter3* adapter);

// Reads D3D11_OPTIONS (whose ConstantBufferOffsetting is required: without it
// the Validation error "ConstantBufferOffsetting is not supported"),
// D3D11_OPTIONS2, D3D11_OPTIONS5 (a failing query only leaves the tier-2 flag
// false), IDXGIAdapter2::GetDesc2 and, when the adapter has IDXGIAdapter4,
// GetDesc3's fence flags. A failing required call is returned, its context
// naming the query.
ResultOrError<DeviceInfo> GatherDeviceInfo(IDXGIAdapter3* adapter, ID3D11Device* device);

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_DEVICEINFOD3D11_H_
