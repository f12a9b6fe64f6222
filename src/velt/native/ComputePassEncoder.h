// The encoder of a compute pass: pipelines, bind groups, direct and indirect
// dispatches (each its own synchronization scope), timestamps, and the end of
// the pass, which hands its usage to the encoding context. An indirect
// dispatch with validation on is preceded by a 1x1x1 dispatch of the device's
// own that copies the workgroup counts into a scratch buffer, zeroing counts
// above the device limit; the application's dispatch then reads the copy.
#ifndef VELT_NATIVE_COMPUTEPASSENCODER_H_
#define VELT_NATIVE_COMPUTEPASSENCODER_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CommandBufferStateTracker.h"
#include "velt/native/PassResourceUsageTracker.h"
#include "velt/native/ProgrammableEncoder.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BindGroupBase;
class BufferBase;
class CommandEncoder;
class ComputePipelineBase;
class QuerySetBase;

// The bytes an indirect dispatch reads: three u32 workgroup counts.
inline constexpr uint64_t kDispatchIndirectSize = 12;

// The WGSL of the indirect-dispatch check: group 0 binds the parameters
// (uniform, binding 0), the application's indirect buffer (binding 1) and
// the validated counts (binding 2).
const char* GetIndirectDispatchCheckShaderSource();

// The device's indirect-dispatch check pipeline, made and cached in its
// internal pipeline store on first use. A failing step returns its error and
// caches nothing. The caller holds the device lock.
ResultOrError<Ref<ComputePipelineBase>> GetIndirectDispatchCheckPipeline(DeviceBase* device);

class ComputePassEncoder final : public ProgrammableEncoder {
  public:
    // `descriptor` is not null; the pass joins the device's live objects.
    static Ref<ComputePassEncoder> Create(DeviceBase* device,
                                          const ComputePassDescriptor* descriptor,
                                          CommandEncoder* commandEncoder,
                                          EncodingContext* encodingContext);
    // An encoder whose every call fails; its failure is already held by the
    // encoding context.
    static Ref<ComputePassEncoder> MakeError(DeviceBase* device,
                                             CommandEncoder* commandEncoder,
                                             EncodingContext* encodingContext,
                                             StringView label);

    ObjectType GetType() const override;

    void APIDispatchWorkgroups(uint32_t workgroupCountX,
                               uint32_t workgroupCountY,
                               uint32_t workgroupCountZ);
    void APIDispatchWorkgroupsIndirect(BufferBase* indirectBuffer, uint64_t indirectOffset);
    void APISetPipeline(ComputePipelineBase* pipeline);
    void APISetBindGroup(uint32_t groupIndex,
                         BindGroupBase* group,
                         size_t dynamicOffsetCount,
                         const uint32_t* dynamicOffsets);
    void APIWriteTimestamp(QuerySetBase* querySet, uint32_t queryIndex);
    // A second End with validation on reports "%s was already ended." to the
    // device and leaves the parent valid.
    void APIEnd();

    const CommandBufferStateTracker& GetCommandBufferStateForTesting() const {
        return mCommandBufferState;
    }

  private:
    ComputePassEncoder(DeviceBase* device,
                       const ComputePassDescriptor* descriptor,
                       CommandEncoder* commandEncoder,
                       EncodingContext* encodingContext);
    ComputePassEncoder(DeviceBase* device,
                       CommandEncoder* commandEncoder,
                       EncodingContext* encodingContext,
                       ErrorTag tag,
                       StringView label);
    ~ComputePassEncoder() override;

    void DestroyImpl() override;

    MaybeError RecordDispatch(CommandAllocator* allocator, uint32_t x, uint32_t y, uint32_t z);
    MaybeError RecordDispatchIndirect(CommandAllocator* allocator,
                                      BufferBase* indirectBuffer,
                                      uint64_t indirectOffset);
    // The checks every dispatch shares after the workgroup counts.
    MaybeError ValidateTextureViews();
    // With validation skipped the application vouches for the state; a
    // dispatch without a pipeline or a group its layout needs is dropped
    // rather than recorded with nothing to run.
    bool HasCompleteDispatchState() const;
    // The groups of the current layout form the dispatch's scope.
    void TrackDispatchUsage(SyncScopeUsageTracker scope);
    // Records the check of the counts at `offset` of `indirectBuffer` when
    // validation is on (or the backend needs the counts twice), and returns
    // where the dispatch reads them; otherwise returns them unchanged.
    ResultOrError<std::pair<Ref<BufferBase>, uint64_t>> PrepareIndirectDispatchBuffer(
        BufferBase* indirectBuffer,
        uint64_t indirectOffset);

    CommandBufferStateTracker mCommandBufferState;
    ComputePassResourceUsageTracker mUsageTracker;
    Ref<CommandEncoder> mCommandEncoder;
};

inline WGPUComputePassEncoder ToAPI(ComputePassEncoder* encoder) {
    return reinterpret_cast<WGPUComputePassEncoder>(encoder);
}
inline ComputePassEncoder* FromAPI(WGPUComputePassEncoder encoder) {
    return reinterpret_cast<ComputePassEncoder*>(encoder);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_COMPUTEPASSENCODER_H_
