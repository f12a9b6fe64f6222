// What compute and render pipelines share on Direct3D 12: the D3DCOMPILE
// flags of their stages, and the creation of an ID3D12PipelineState through
// the device's blob cache (the driver's cached blob offered on creation,
// stored back after a miss).
#ifndef VELT_NATIVE_D3D12_PIPELINESTATECACHED3D12_H_
#define VELT_NATIVE_D3D12_PIPELINESTATECACHED3D12_H_

#include <cstdint>
#include <functional>

#include "velt/native/Error.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native {
class CacheKey;
class DeviceBase;
class ShaderModuleBase;
}  // namespace velt::native

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

// The flags every stage of a pipeline starts from: OPTIMIZATION_LEVEL0
// unless use_dxc or fxc_optimizations; DEBUG | SKIP_OPTIMIZATION under
// emit_hlsl_debug_symbols; with use_dxc, OPTIMIZATION_LEVEL3 when no
// optimization level was chosen.
uint32_t ComputeBaseCompileFlags(const DeviceBase* device);

// `baseFlags` for a stage of `module`: always PACK_MATRIX_ROW_MAJOR, and
// IEEE_STRICTNESS by the module's strict-math option or, without one, unless
// d3d_disable_ieee_strictness.
uint32_t AddStageCompileFlags(uint32_t baseFlags,
                              const DeviceBase* device,
                              const ShaderModuleBase* module);

// The names one pipeline kind records and reports under.
struct PipelineStateNames {
    // ".CacheHit" or ".CacheMiss" is appended.
    const char* histogramPrefix;
    // The context of a failed creation.
    const char* createContext;
    // The context of a failed ID3D12PipelineState::GetCachedBlob.
    const char* cachedBlobContext;
};

// Calls the driver's creation with the given cached blob (empty for none)
// and returns its result; `*pipelineState` receives the object.
using CreatePipelineStateFunction =
    std::function<HRESULT(const D3D12_CACHED_PIPELINE_STATE& cachedBlob,
                          ID3D12PipelineState** pipelineState)>;

// Creates the pipeline state whose full cache key (the frontend's, extended
// with the description) is `key`. A blob the device's cache holds for the
// key is offered to the driver; when the driver refuses it as made by
// another driver (D3D12_ERROR_DRIVER_VERSION_MISMATCH) the creation is
// retried once without it and counts as a miss. The creation is timed under
// "<prefix>.CacheHit" or "<prefix>.CacheMiss". After a miss the driver's
// blob is stored under the key; a failure to get it goes to the instance as
// an error and stores nothing. A failed creation is returned (out of memory
// aware) with `names.createContext`.
MaybeError CreatePipelineStateThroughCache(Device* device,
                                           const CacheKey& key,
                                           const PipelineStateNames& names,
                                           const CreatePipelineStateFunction& create,
                                           ComPtr<ID3D12PipelineState>* pipelineState);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_PIPELINESTATECACHED3D12_H_
