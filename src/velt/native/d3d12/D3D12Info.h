// What a Direct3D 12 device offers, gathered once per physical device from
// CheckFeatureSupport and the adapter's description.
#ifndef VELT_NATIVE_D3D12_D3D12INFO_H_
#define VELT_NATIVE_D3D12_D3D12INFO_H_

#include <windows.h>

#include <dxgi1_6.h>

#include <cstdint>
#include <functional>

#include "velt/native/ErrorData.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

// Every field is zero when its query is skipped or fails.
struct D3D12DeviceInfo {
    bool isUMA = false;
    bool isCacheCoherentUMA = false;
    uint32_t resourceHeapTier = 0;
    bool supportsNative16BitShaderOps = false;
    // 10 × major + minor: 6.2 is 62.
    uint32_t shaderModel = 0;
    bool supportsSharedResourceCapabilityTier1 = false;
    bool supportsCastingFullyTypedFormat = false;
    uint32_t programmableSamplePositionsTier = 0;
    // D3D12_RENDER_PASS_TIER: at 0 the driver has no render passes of its
    // own (the API is only emulated, by the runtime where it does so).
    uint32_t renderPassesTier = 0;
    bool supportsRootSignatureVersion1_1 = false;
    bool supportsMSAA64KBAlignedTexture = false;
    bool supportsHeapFlagCreateNotZeroed = false;
    bool supportsTextureCopyBetweenDimensions = false;
    bool supportsUnrestrictedBufferTextureCopyPitch = false;
    bool supportsWaveOps = false;
    uint32_t waveLaneCountMin = 0;
    uint32_t waveLaneCountMax = 0;
    uint64_t dedicatedVideoMemory = 0;
    uint64_t sharedSystemMemory = 0;
};

// Asks for one shader model: the call presets `HighestShaderModel` and the
// answer overwrites it.
using ShaderModelQuery = std::function<HRESULT(D3D12_FEATURE_DATA_SHADER_MODEL*)>;

// The shader model of the first preset among 6.6 down to 6.0, then 5.1, that
// the query accepts, as the model it returns (0x65 is 65). None accepted, or
// an answer below 5.1, is the Internal error "Driver doesn't support Shader
// Model 5.1 or higher".
ResultOrError<uint32_t> FindHighestShaderModel(const ShaderModelQuery& query);

// The device's record. The architecture and OPTIONS queries and the
// adapter's GetDesc are required ("ID3D12Device::CheckFeatureSupport",
// "IDXGIAdapter3::GetDesc"); the others leave their fields zero on failure.
ResultOrError<D3D12DeviceInfo> GatherDeviceInfo(ID3D12Device* device, IDXGIAdapter3* adapter);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_D3D12INFO_H_
