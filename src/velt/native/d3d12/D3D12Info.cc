// Gathering a Direct3D 12 device's capabilities.
#include "velt/native/d3d12/D3D12Info.h"

#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"

namespace velt::native::d3d12 {

namespace {

// Fills one D3D12DeviceInfo from a device and its adapter, one capability query after another. The
// architecture, basic options, shader model and adapter description must succeed, and the first of
// them to fail ends the gathering with its error. The remaining queries are optional: a runtime
// too old to know a structure fails the call, and the fields keep the zeros they started with.
// Order matters in one place, since the shader model decides whether the wave query is made at
// all. The shader model search takes its query as a function, so it can run without a device.
template <typename T>
HRESULT CheckFeature(ID3D12Device* device, D3D12_FEATURE feature, T* data) {
    // The runtime checks the size against the feature, so T has to be exactly the structure that
    // belongs to `feature`; a mismatch fails at run time, not at compile time.
    return device->CheckFeatureSupport(feature, data, sizeof(T));
}

}  // namespace

ResultOrError<uint32_t> FindHighestShaderModel(const ShaderModelQuery& query) {
    // Newest first: a runtime answers E_INVALIDARG to a preset it does not
    // know, whatever it supports.
    constexpr D3D_SHADER_MODEL kPresets[] = {D3D_SHADER_MODEL(0x66), D3D_SHADER_MODEL(0x65),
                                             D3D_SHADER_MODEL(0x64), D3D_SHADER_MODEL(0x63),
                                             D3D_SHADER_MODEL(0x62), D3D_SHADER_MODEL(0x61),
                                             D3D_SHADER_MODEL(0x60), D3D_SHADER_MODEL(0x51)};
    for (D3D_SHADER_MODEL preset : kPresets) {
        // Rebuilt for each preset because the query writes its answer into the same field that
        // carries the question.
        D3D12_FEATURE_DATA_SHADER_MODEL data = {};
        data.HighestShaderModel = preset;
        // Any failure moves on to the next older preset, not just E_INVALIDARG, so a query that
        // fails every time ends in the error below.
        if (FAILED(query(&data))) {
            continue;
        }
        // The answer can be lower than the preset: a runtime that knows 6.6 on a driver limited to
        // 6.0 accepts 0x66 and writes back 0x60, which gives 60.
        const uint32_t model = static_cast<uint32_t>(data.HighestShaderModel);
        // The query was accepted here, so the answer is the driver's real limit and asking with an
        // older preset could not raise it.
        if (model < 0x51) {
            break;
        }
        // The high nibble is the major version and the low one the minor: 0x65 gives 10 * 6 + 5 =
        // 65, and 0x51 gives 51.
        return 10 * ((model >> 4) & 0xF) + (model & 0xF);
    }
    return VELT_INTERNAL_ERROR("Driver doesn't support Shader Model 5.1 or higher");
}

ResultOrError<D3D12DeviceInfo> GatherDeviceInfo(ID3D12Device* device, IDXGIAdapter3* adapter) {
    D3D12DeviceInfo info;

    D3D12_FEATURE_DATA_ARCHITECTURE architecture = {};
    architecture.NodeIndex = 0;
    VELT_TRY(d3d::CheckHRESULTImpl(CheckFeature(device, D3D12_FEATURE_ARCHITECTURE, &architecture),
                                   "ID3D12Device::CheckFeatureSupport"));
    info.isUMA = architecture.UMA != 0;
    info.isCacheCoherentUMA = architecture.CacheCoherentUMA != 0;

    D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
    VELT_TRY(d3d::CheckHRESULTImpl(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS, &options),
                                   "ID3D12Device::CheckFeatureSupport"));
    info.resourceHeapTier = static_cast<uint32_t>(options.ResourceHeapTier);

    D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
    if (SUCCEEDED(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS2, &options2))) {
        info.programmableSamplePositionsTier =
            static_cast<uint32_t>(options2.ProgrammableSamplePositionsTier);
    }
    D3D12_FEATURE_DATA_D3D12_OPTIONS3 options3 = {};
    if (SUCCEEDED(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS3, &options3))) {
        info.supportsCastingFullyTypedFormat = options3.CastingFullyTypedFormatSupported != 0;
    }
    D3D12_FEATURE_DATA_D3D12_OPTIONS4 options4 = {};
    if (SUCCEEDED(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS4, &options4))) {
        // Tiers are ordered, so a driver that reports a higher tier also counts as having tier 1.
        info.supportsSharedResourceCapabilityTier1 =
            options4.SharedResourceCompatibilityTier >= D3D12_SHARED_RESOURCE_COMPATIBILITY_TIER_1;
        info.supportsMSAA64KBAlignedTexture = options4.MSAA64KBAlignedTextureSupported != 0;
        info.supportsNative16BitShaderOps = options4.Native16BitShaderOpsSupported != 0;
    }
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
    if (SUCCEEDED(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS5, &options5))) {
        info.renderPassesTier = static_cast<uint32_t>(options5.RenderPassesTier);
    }
    // Only whether the runtime knows OPTIONS7 matters: the flag
    // D3D12_HEAP_FLAG_CREATE_NOT_ZEROED came with it.
    D3D12_FEATURE_DATA_D3D12_OPTIONS7 options7 = {};
    info.supportsHeapFlagCreateNotZeroed =
        SUCCEEDED(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS7, &options7));
    D3D12_FEATURE_DATA_D3D12_OPTIONS13 options13 = {};
    if (SUCCEEDED(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS13, &options13))) {
        info.supportsTextureCopyBetweenDimensions =
            options13.TextureCopyBetweenDimensionsSupported != 0;
        info.supportsUnrestrictedBufferTextureCopyPitch =
            options13.UnrestrictedBufferTextureCopyPitchSupported != 0;
    }
    D3D12_FEATURE_DATA_ROOT_SIGNATURE rootSignature = {};
    // This field is both question and answer: it names the newest version the caller understands,
    // and the runtime lowers it to what it supports. A runtime that does not know 1.1 fails the
    // call, which leaves the flag false.
    rootSignature.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_1;
    if (SUCCEEDED(CheckFeature(device, D3D12_FEATURE_ROOT_SIGNATURE, &rootSignature))) {
        info.supportsRootSignatureVersion1_1 =
            rootSignature.HighestVersion >= D3D_ROOT_SIGNATURE_VERSION_1_1;
    }

    VELT_TRY_ASSIGN(info.shaderModel,
                    FindHighestShaderModel([device](D3D12_FEATURE_DATA_SHADER_MODEL* data) {
                        return CheckFeature(device, D3D12_FEATURE_SHADER_MODEL, data);
                    }));
    // Wave operations arrived with shader model 6.0, so at 51 the wave fields stay zero and
    // OPTIONS1 is not asked.
    if (info.shaderModel >= 60) {
        D3D12_FEATURE_DATA_D3D12_OPTIONS1 options1 = {};
        if (SUCCEEDED(CheckFeature(device, D3D12_FEATURE_D3D12_OPTIONS1, &options1))) {
            info.supportsWaveOps = options1.WaveOps != 0;
            info.waveLaneCountMin = options1.WaveLaneCountMin;
            info.waveLaneCountMax = options1.WaveLaneCountMax;
        }
    }

    DXGI_ADAPTER_DESC adapterDesc = {};
    VELT_TRY(d3d::CheckHRESULTImpl(adapter->GetDesc(&adapterDesc), "IDXGIAdapter3::GetDesc"));
    info.dedicatedVideoMemory = adapterDesc.DedicatedVideoMemory;
    info.sharedSystemMemory = adapterDesc.SharedSystemMemory;
    return info;
}

}  // namespace velt::native::d3d12
