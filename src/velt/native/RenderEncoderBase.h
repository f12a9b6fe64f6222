// The common base of render pass and render bundle encoders: draws, the
// pipeline, bind groups, vertex and index buffers, with the state tracker,
// the pass's resource usage and the bookkeeping of indirect draws.
#ifndef VELT_NATIVE_RENDERENCODERBASE_H_
#define VELT_NATIVE_RENDERENCODERBASE_H_

#include <cstddef>
#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/CommandBufferStateTracker.h"
#include "velt/native/Commands.h"
#include "velt/native/IndirectDrawMetadata.h"
#include "velt/native/PassResourceUsageTracker.h"
#include "velt/native/ProgrammableEncoder.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BindGroupBase;
class BufferBase;
class RenderPipelineBase;

class RenderEncoderBase : public ProgrammableEncoder {
  public:
    RenderEncoderBase(DeviceBase* device,
                      StringView label,
                      EncodingContext* encodingContext,
                      AttachmentStateRef attachmentState,
                      bool depthReadOnly,
                      bool stencilReadOnly);
    RenderEncoderBase(DeviceBase* device,
                      EncodingContext* encodingContext,
                      ErrorTag tag,
                      StringView label);

    void APIDraw(uint32_t vertexCount,
                 uint32_t instanceCount,
                 uint32_t firstVertex,
                 uint32_t firstInstance);
    // Forgets the pipeline and bindings that a helper's draws at the start
    // of the pass set, so that the application's commands are checked as in
    // a pass that has just begun (a draw without a pipeline stays an error).
    void ResetStateAfterHelperDraws() { mCommandBufferState = CommandBufferStateTracker(); }
    void APIDrawIndexed(uint32_t indexCount,
                        uint32_t instanceCount,
                        uint32_t firstIndex,
                        int32_t baseVertex,
                        uint32_t firstInstance);
    void APIDrawIndirect(BufferBase* indirectBuffer, uint64_t indirectOffset);
    void APIDrawIndexedIndirect(BufferBase* indirectBuffer, uint64_t indirectOffset);
    void APIMultiDrawIndirect(BufferBase* indirectBuffer,
                              uint64_t indirectOffset,
                              uint32_t maxDrawCount,
                              BufferBase* drawCountBuffer,
                              uint64_t drawCountBufferOffset);
    void APIMultiDrawIndexedIndirect(BufferBase* indirectBuffer,
                                     uint64_t indirectOffset,
                                     uint32_t maxDrawCount,
                                     BufferBase* drawCountBuffer,
                                     uint64_t drawCountBufferOffset);
    void APISetPipeline(RenderPipelineBase* pipeline);
    void APISetBindGroup(uint32_t groupIndex,
                         BindGroupBase* group,
                         size_t dynamicOffsetCount,
                         const uint32_t* dynamicOffsets);
    void APISetIndexBuffer(BufferBase* buffer,
                           wgpu::IndexFormat format,
                           uint64_t offset,
                           uint64_t size);
    void APISetVertexBuffer(uint32_t slot, BufferBase* buffer, uint64_t offset, uint64_t size);

    const AttachmentStateRef& GetAttachmentState() const { return mAttachmentState; }
    AttachmentStateRef AcquireAttachmentState();
    uint64_t GetDrawCount() const { return mDrawCount; }
    bool IsDepthReadOnly() const { return mDepthReadOnly; }
    bool IsStencilReadOnly() const { return mStencilReadOnly; }

  protected:
    ~RenderEncoderBase() override;

    void DestroyImpl() override;

    // The checks shared by every draw after the state tracker's.
    MaybeError ValidateTextureViews();
    MaybeError RecordIndirectDraw(CommandAllocator* allocator,
                                  BufferBase* indirectBuffer,
                                  uint64_t indirectOffset,
                                  bool indexed);
    MaybeError RecordMultiDrawIndirect(CommandAllocator* allocator,
                                       BufferBase* indirectBuffer,
                                       uint64_t indirectOffset,
                                       uint32_t maxDrawCount,
                                       BufferBase* drawCountBuffer,
                                       uint64_t drawCountBufferOffset,
                                       bool indexed);

    CommandBufferStateTracker mCommandBufferState;
    RenderPassResourceUsageTracker mUsageTracker;
    IndirectDrawMetadata mIndirectDrawMetadata;
    uint64_t mDrawCount = 0;

  private:
    AttachmentStateRef mAttachmentState;
    const bool mDisableBaseVertex;
    const bool mDisableBaseInstance;
    const bool mDepthReadOnly;
    const bool mStencilReadOnly;
    // The device's features are fixed at its creation: read once, not per
    // draw.
    const bool mAllowsFlexibleTextureViews;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERENCODERBASE_H_
