// Pieces of Direct3D 12 pass recording that stand alone: vertex buffers
// bound in one call over the slots that changed, and the root constants
// that give shaders first vertex, first instance and workgroup counts.
#ifndef VELT_NATIVE_D3D12_PASSRECORDINGD3D12_H_
#define VELT_NATIVE_D3D12_PASSRECORDINGD3D12_H_

#include <windows.h>

#include <array>
#include <cstdint>

#include "velt/native/CommandBufferStateTracker.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native {
class RenderPipelineBase;
}  // namespace velt::native

namespace velt::native::d3d12 {

class Buffer;

// The vertex buffers of one render pass. Views are recorded at draws only,
// with one IASetVertexBuffers over the slots changed since the last one;
// their strides come from the pipeline of the draw.
class VertexBufferBinder {
  public:
    VertexBufferBinder();

    // A slot of kMaxVertexBuffers or above is ignored (validation refuses
    // it before replay).
    void SetVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset, uint64_t size);
    // `pipeline` (may be null) gives the strides of the slots it uses when
    // it is not the one of the last flush.
    void FlushVertexBuffers(ID3D12GraphicsCommandList* commandList,
                            const RenderPipelineBase* pipeline);

  private:
    void MarkDirty(uint32_t slot);

    const RenderPipelineBase* mLastAppliedPipeline = nullptr;
    uint32_t mDirtyStart = kMaxVertexBuffers;
    uint32_t mDirtyEnd = 0;
    std::array<D3D12_VERTEX_BUFFER_VIEW, kMaxVertexBuffers> mViews = {};
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_PASSRECORDINGD3D12_H_
