// Direct3D 12 compute pipelines: the compute stage compiled with the
// pipeline's layout into one ID3D12PipelineState, made through the device's
// blob cache.
#ifndef VELT_NATIVE_D3D12_COMPUTEPIPELINED3D12_H_
#define VELT_NATIVE_D3D12_COMPUTEPIPELINED3D12_H_

#include "velt/native/ComputePipeline.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native {
class CacheKey;
}  // namespace velt::native

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

// Appends what identifies `desc` to a compute pipeline's cache key: CS
// (u64 size, bytes), NodeMask, Flags, then 1 and the root signature blob
// (u64 size, bytes) when `rootSignatureBlob` is given, else 0. Integers are
// little-endian; no pointer is written.
void AppendComputePipelineStateKey(CacheKey* key,
                                   const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc,
                                   ID3DBlob* rootSignatureBlob);

class ComputePipeline final : public ComputePipelineBase {
  public:
    // No native work: the frontend initialises it next, on this thread or on
    // a worker.
    static Ref<ComputePipeline> CreateUninitialized(Device* device,
                                                    const ComputePipelineDescriptor* descriptor);

    // Null until InitializeImpl succeeds. No reference is added.
    ID3D12PipelineState* GetPipelineState() const { return mPipelineState.Get(); }
    // Whether the entry point reads the number of workgroups, which indirect
    // dispatches then pass as root constants.
    bool UsesNumWorkgroups() const;
    // The layout's signature with the workgroup-count constants when the
    // entry point reads them, else the device's plain dispatch signature.
    ResultOrError<ID3D12CommandSignature*> GetDispatchIndirectCommandSignature();

    void SetLabelImpl() override;

  private:
    using ComputePipelineBase::ComputePipelineBase;
    ~ComputePipeline() override;

    MaybeError InitializeImpl() override;
    void DestroyImpl() override;

    ComPtr<ID3D12PipelineState> mPipelineState;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_COMPUTEPIPELINED3D12_H_
