// Compile flags of pipeline stages and pipeline-state creation through the
// blob cache.
#include "velt/native/d3d12/PipelineStateCacheD3D12.h"

#include <d3dcompiler.h>

#include <optional>
#include <string>

#include "velt/native/CacheKey.h"
#include "velt/native/CachedBlob.h"
#include "velt/native/Device.h"
#include "velt/native/Instance.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/ShaderUtils.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/platform/Tracing.h"

namespace velt::native::d3d12 {

uint32_t ComputeBaseCompileFlags(const DeviceBase* device) {
    const bool useDxc = device->IsToggleEnabled(Toggle::UseDxc);
    uint32_t flags = 0;
    if (!useDxc && !device->IsToggleEnabled(Toggle::FxcOptimizations)) {
        flags |= D3DCOMPILE_OPTIMIZATION_LEVEL0;
    }
    if (device->IsToggleEnabled(Toggle::EmitHlslDebugSymbols)) {
        flags |= D3DCOMPILE_DEBUG | D3DCOMPILE_SKIP_OPTIMIZATION;
    }
    // LEVEL3 is both optimization bits: either one set means a level was
    // chosen (LEVEL0 or LEVEL2) and is kept.
    constexpr uint32_t kOptimizationLevelBits = D3DCOMPILE_OPTIMIZATION_LEVEL3;
    if (useDxc && (flags & kOptimizationLevelBits) == 0) {
        flags |= D3DCOMPILE_OPTIMIZATION_LEVEL3;
    }
    return flags;
}

uint32_t AddStageCompileFlags(uint32_t baseFlags,
                              const DeviceBase* device,
                              const ShaderModuleBase* module) {
    // WGSL matrices are column-major: a row-major packing keeps each WGSL
    // column in one register as the generated HLSL expects.
    uint32_t flags = baseFlags | D3DCOMPILE_PACK_MATRIX_ROW_MAJOR;
    const std::optional<bool> strictMath = module->GetCompilationOptionsFlag();
    if (strictMath.has_value() ? *strictMath
                               : !device->IsToggleEnabled(Toggle::D3dDisableIeeeStrictness)) {
        flags |= D3DCOMPILE_IEEE_STRICTNESS;
    }
    return flags;
}

MaybeError CreatePipelineStateThroughCache(Device* device,
                                           const CacheKey& key,
                                           const PipelineStateNames& names,
                                           const CreatePipelineStateFunction& create,
                                           ComPtr<ID3D12PipelineState>* pipelineState) {
    // Kept alive until the driver has read it.
    Blob cachedBlob = device->LoadCachedBlob(key);
    D3D12_CACHED_PIPELINE_STATE cachedPSO = {};
    if (!cachedBlob.Empty()) {
        cachedPSO.pCachedBlob = cachedBlob.Data();
        cachedPSO.CachedBlobSizeInBytes = cachedBlob.Size();
    }
    bool cacheHit = !cachedBlob.Empty();

    platform::ScopedTimer timer(device->GetPlatform());
    HRESULT result = create(cachedPSO, pipelineState->ReleaseAndGetAddressOf());
    // A blob from another driver or driver version is refused, never
    // repaired: the state is made again from the description alone.
    if (cacheHit && result == D3D12_ERROR_DRIVER_VERSION_MISMATCH) {
        cacheHit = false;
        cachedPSO = {};
        *pipelineState = nullptr;
        timer.Restart();
        result = create(cachedPSO, pipelineState->ReleaseAndGetAddressOf());
    }
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(result, names.createContext));
    if (*pipelineState == nullptr) {
        return VELT_INTERNAL_ERROR("%s succeeded without a pipeline state.", names.createContext);
    }

    if (cacheHit) {
        timer.Record((std::string(names.histogramPrefix) + ".CacheHit").c_str());
        return {};
    }
    timer.Record((std::string(names.histogramPrefix) + ".CacheMiss").c_str());

    // Losing the driver's blob only loses the next creation's head start:
    // the pipeline itself is made. A runtime that cannot serialise pipeline
    // states (E_NOTIMPL, as vkd3d answers) simply has no blob to store.
    ComPtr<ID3DBlob> driverBlob;
    const HRESULT blobResult = (*pipelineState)->GetCachedBlob(&driverBlob);
    if (blobResult == E_NOTIMPL) {
        return {};
    }
    MaybeError stored = d3d::CheckHRESULTImpl(blobResult, names.cachedBlobContext);
    if (stored.IsError()) {
        device->GetInstance()->ConsumeError(stored.AcquireError(), InternalErrorType::Internal);
        return {};
    }
    if (driverBlob != nullptr && driverBlob->GetBufferSize() > 0) {
        device->StoreCachedBlob(key, d3d::CreateBlob(std::move(driverBlob)));
    }
    return {};
}

}  // namespace velt::native::d3d12
