// The draw and dispatch state of one pass or bundle while it is encoded: the
// pipeline and its layout, bound groups with their dynamic offsets, vertex
// buffers and the index buffer. Checks are lazy: an aspect once valid is not
// checked again until a state change can break it, and the detailed message
// is built only when a check fails.
#ifndef VELT_NATIVE_COMMANDBUFFERSTATETRACKER_H_
#define VELT_NATIVE_COMMANDBUFFERSTATETRACKER_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velt/native/ErrorData.h"
#include "velt/native/PipelineLayout.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class ApiObjectBase;
class BindGroupBase;
class BufferBase;
class PipelineBase;
class RenderPipelineBase;

inline constexpr uint32_t kMaxVertexBuffers = 8;
using VertexBufferMask = std::bitset<kMaxVertexBuffers>;

// For each group index, the minimum sizes the pipeline's shaders need of the
// group layout's unchecked buffer bindings, in binding order.
using PipelineRequiredBufferSizes = std::array<std::vector<uint64_t>, kMaxBindGroups>;

// What draws need of a render pipeline's vertex input and primitive state.
struct RenderPipelineVertexState {
    struct Buffer {
        uint64_t arrayStride = 0;
        // The bytes all attributes need when arrayStride is 0.
        uint64_t usedBytesInStride = 0;
        // The bytes the attributes need within the last element.
        uint64_t lastStride = 0;
    };
    VertexBufferMask vertexBuffersUsed;
    VertexBufferMask vertexBuffersUsedAsVertexBuffer;
    VertexBufferMask vertexBuffersUsedAsInstanceBuffer;
    std::array<Buffer, kMaxVertexBuffers> buffers{};
    wgpu::PrimitiveTopology topology = wgpu::PrimitiveTopology::TriangleList;
    wgpu::IndexFormat stripIndexFormat = wgpu::IndexFormat::Undefined;
};

class CommandBufferStateTracker {
  public:
    CommandBufferStateTracker();
    CommandBufferStateTracker(const CommandBufferStateTracker&);
    CommandBufferStateTracker& operator=(const CommandBufferStateTracker&);
    CommandBufferStateTracker(CommandBufferStateTracker&&);
    CommandBufferStateTracker& operator=(CommandBufferStateTracker&&);
    ~CommandBufferStateTracker();

    // A new pipeline: `pipeline` is printed in messages; `layout` and
    // `requiredSizes` (both kept by the pipeline) say what its groups need;
    // `vertexState` (copied) is null for a compute pipeline. Only the
    // pipeline aspect stays valid.
    void SetPipeline(const ApiObjectBase* pipeline,
                     const PipelineLayoutBase* layout,
                     const PipelineRequiredBufferSizes* requiredSizes,
                     const RenderPipelineVertexState* vertexState);
    // The same for a pipeline object: its layout and the minimum sizes its
    // stages need.
    void SetPipeline(const PipelineBase* pipeline, const RenderPipelineVertexState* vertexState);
    // A render pipeline with the vertex and primitive state it declares.
    void SetRenderPipeline(const RenderPipelineBase* pipeline);
    // Indices of kMaxBindGroups and slots of kMaxVertexBuffers or more (they
    // reach here only with validation skipped) are ignored.
    void SetBindGroup(uint32_t index,
                      BindGroupBase* group,
                      uint32_t dynamicOffsetCount,
                      const uint32_t* dynamicOffsets);
    void UnsetBindGroup(uint32_t index);
    void SetVertexBuffer(uint32_t slot, uint64_t size);
    void UnsetVertexBuffer(uint32_t slot);
    void SetIndexBuffer(BufferBase* buffer,
                        wgpu::IndexFormat format,
                        uint64_t offset,
                        uint64_t size);
    // Forgets the pipeline, its layout and the groups.
    void End();

    MaybeError ValidateCanDispatch();
    MaybeError ValidateCanDraw();
    MaybeError ValidateCanDrawIndexed();
    // Inline: every draw runs both, and most pipelines step no buffer per
    // instance.
    MaybeError ValidateBufferInRangeForVertexBuffer(uint32_t vertexCount, uint32_t firstVertex) {
        if (!mHasVertexState || mVertexState.vertexBuffersUsedAsVertexBuffer.none()) {
            return {};
        }
        return ValidateBufferInRange(mVertexState.vertexBuffersUsedAsVertexBuffer, vertexCount,
                                     firstVertex, /*perInstance=*/false);
    }
    MaybeError ValidateBufferInRangeForInstanceBuffer(uint32_t instanceCount,
                                                      uint32_t firstInstance) {
        if (!mHasVertexState || mVertexState.vertexBuffersUsedAsInstanceBuffer.none()) {
            return {};
        }
        return ValidateBufferInRange(mVertexState.vertexBuffersUsedAsInstanceBuffer, instanceCount,
                                     firstInstance, /*perInstance=*/true);
    }
    MaybeError ValidateIndexBufferInRange(uint32_t indexCount, uint32_t firstIndex);
    // Compatibility mode: the views of one texture used by a command agree.
    MaybeError ValidateNoDifferentTextureViewsOnSameTexture();

    bool HasPipeline() const { return mPipeline != nullptr; }
    const ApiObjectBase* GetPipeline() const { return mPipeline; }
    const PipelineLayoutBase* GetPipelineLayout() const { return mLayout; }
    BindGroupBase* GetBindGroup(uint32_t index) const { return mBindGroups[index]; }
    const std::vector<uint32_t>& GetDynamicOffsets(uint32_t index) const {
        return mDynamicOffsets[index];
    }
    BufferBase* GetIndexBuffer() const { return mIndexBuffer; }
    wgpu::IndexFormat GetIndexFormat() const { return mIndexFormat; }
    uint64_t GetIndexBufferSize() const { return mIndexBufferSize; }
    uint64_t GetIndexBufferOffset() const { return mIndexBufferOffset; }
    wgpu::PrimitiveTopology GetTopology() const {
        return mHasVertexState ? mVertexState.topology : wgpu::PrimitiveTopology::Undefined;
    }

  private:
    enum Aspect : uint32_t {
        kPipeline = 1 << 0,
        kBindGroups = 1 << 1,
        kVertexBuffers = 1 << 2,
        kIndexBuffer = 1 << 3,
    };
    static constexpr uint32_t kDispatchAspects = kPipeline | kBindGroups;
    static constexpr uint32_t kDrawAspects = kPipeline | kBindGroups | kVertexBuffers;
    static constexpr uint32_t kDrawIndexedAspects = kDrawAspects | kIndexBuffer;

    MaybeError ValidateRequiredAspects(uint32_t required);
    void RefreshAspects(uint32_t aspects);
    MaybeError CheckMissingAspects(uint32_t missing);
    MaybeError CheckMissingBindGroups() const;
    MaybeError CheckAliasing() const;
    bool BindGroupsAreCompatible() const;
    MaybeError ValidateBufferInRange(const VertexBufferMask& slots,
                                     uint32_t count,
                                     uint32_t first,
                                     bool perInstance) const;

    uint32_t mValidAspects = 0;
    VertexBufferMask mVertexSlotsSet;
    std::array<uint64_t, kMaxVertexBuffers> mVertexBufferSizes{};
    wgpu::IndexFormat mIndexFormat = wgpu::IndexFormat::Undefined;
    uint64_t mIndexBufferSize = 0;
    uint64_t mIndexBufferOffset = 0;
    BufferBase* mIndexBuffer = nullptr;
    std::array<BindGroupBase*, kMaxBindGroups> mBindGroups{};
    std::array<std::vector<uint32_t>, kMaxBindGroups> mDynamicOffsets;
    const PipelineLayoutBase* mLayout = nullptr;
    const ApiObjectBase* mPipeline = nullptr;
    const PipelineRequiredBufferSizes* mRequiredBufferSizes = nullptr;
    bool mHasVertexState = false;
    RenderPipelineVertexState mVertexState;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_COMMANDBUFFERSTATETRACKER_H_
