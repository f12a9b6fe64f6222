// The object behind WGPURenderPipeline: the defaulted, flat state that the
// backends, the render encoders and draw-time validation read (vertex buffer
// and attribute records, primitive, depth-stencil and multisample state, one
// color target per slot, the shared attachment state), with the content hash
// and equality of the device's render-pipeline cache.
#ifndef VELT_NATIVE_RENDERPIPELINE_H_
#define VELT_NATIVE_RENDERPIPELINE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/AttachmentState.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ObjectCache.h"
#include "velt/native/Pipeline.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;

// The internal caps that size the pipeline's records.
inline constexpr uint32_t kMaxVertexBufferSlots = 8;
inline constexpr uint32_t kMaxVertexAttributeLocations = 30;

using VertexBufferMask = std::bitset<kMaxVertexBufferSlots>;
using VertexAttributeLocationMask = std::bitset<kMaxVertexAttributeLocations>;

struct VertexAttributeInfo {
    wgpu::VertexFormat format{};
    uint64_t offset = 0;
    uint8_t shaderLocation = 0;
    uint8_t vertexBufferSlot = 0;
};

struct VertexBufferInfo {
    uint64_t arrayStride = 0;
    // Never Undefined for a used slot.
    wgpu::VertexStepMode stepMode = wgpu::VertexStepMode::Undefined;
    // The end of the furthest attribute, in 16 bits and in 64 bits.
    uint16_t usedBytesInStride = 0;
    uint64_t lastStride = 0;
};

// 2 for Uint16, 4 otherwise.
uint32_t IndexFormatSize(wgpu::IndexFormat format);

class RenderPipelineBase : public PipelineBase,
                           public ContentLessObjectCacheable<RenderPipelineBase> {
  public:
    // The cache's equality: equal stages and layout, the same attachment
    // state, and equal targets, depth-stencil, vertex, primitive and
    // multisample state (with Undefined members at their defaults).
    struct EqualityFunc {
        bool operator()(const RenderPipelineBase* a, const RenderPipelineBase* b) const;
    };

    // From a descriptor that passed validation (or whose validation is
    // switched off: slots, locations and targets beyond the internal caps are
    // then left out) and whose layout is set.
    RenderPipelineBase(DeviceBase* device, const Unpacked<RenderPipelineDescriptor>& descriptor);

    static Ref<RenderPipelineBase> MakeError(DeviceBase* device, StringView label);

    // The vertex stage, the fragment stage when there is one, else the
    // device's placeholder fragment stage when the toggle asks for it.
    static std::vector<StageAndDescriptor> GetRenderStagesAndSetPlaceholderShader(
        DeviceBase* device,
        const RenderPipelineDescriptor* descriptor);

    ObjectType GetType() const override;

    const AttachmentState* GetAttachmentState() const { return mAttachmentState.Get(); }
    ColorAttachmentMask GetColorAttachmentsMask() const;
    uint32_t GetSampleCount() const;
    bool HasDepthStencilAttachment() const;
    wgpu::TextureFormat GetColorAttachmentFormat(uint32_t slot) const;
    const ColorTargetState* GetColorTargetState(uint32_t slot) const;

    const VertexAttributeInfo& GetAttribute(uint32_t location) const;
    const VertexAttributeLocationMask& GetAttributeLocationsUsed() const;
    const VertexBufferInfo& GetVertexBuffer(uint32_t slot) const;
    const VertexBufferMask& GetVertexBuffersUsed() const { return mVertexBuffersUsed; }
    const VertexBufferMask& GetVertexBuffersUsedAsVertexBuffer() const;
    const VertexBufferMask& GetVertexBuffersUsedAsInstanceBuffer() const;
    uint32_t GetVertexBufferCount() const { return mVertexBufferCount; }

    wgpu::PrimitiveTopology GetPrimitiveTopology() const;
    wgpu::IndexFormat GetStripIndexFormat() const;
    wgpu::FrontFace GetFrontFace() const;
    wgpu::CullMode GetCullMode() const;
    bool HasUnclippedDepth() const { return mPrimitive.unclippedDepth != 0; }

    const DepthStencilState* GetDepthStencilState() const { return &mDepthStencil; }
    wgpu::TextureFormat GetDepthStencilFormat() const;
    int32_t GetDepthBias() const { return mDepthStencil.depthBias; }
    float GetDepthBiasSlopeScale() const { return mDepthStencil.depthBiasSlopeScale; }
    float GetDepthBiasClamp() const { return mDepthStencil.depthBiasClamp; }
    // The clamp is not consulted.
    bool IsDepthBiasEnabled() const;
    // False only when both faces are exactly {Always, Keep, Keep, Keep}.
    bool StencilTestEnabled() const;

    uint32_t GetSampleMask() const { return mMultisample.mask; }
    bool IsAlphaToCoverageEnabled() const { return mMultisample.alphaToCoverageEnabled != 0; }
    bool WritesDepth() const { return mWritesDepth; }
    bool WritesStencil() const { return mWritesStencil; }
    bool UsesFragDepth() const { return mUsesFragDepth; }

    uint64_t ComputeContentHash() const;

  protected:
    RenderPipelineBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~RenderPipelineBase() override;

    // Leaves the device's cache and drops the attachment state, so that a
    // destroyed pipeline keeps no state alive in the attachment-state cache.
    void DestroyImpl() override;

  private:
    uint32_t mVertexBufferCount = 0;
    VertexAttributeLocationMask mAttributeLocationsUsed;
    std::array<VertexAttributeInfo, kMaxVertexAttributeLocations> mAttributeInfos = {};
    VertexBufferMask mVertexBuffersUsed;
    VertexBufferMask mVertexBuffersUsedAsVertexBuffer;
    VertexBufferMask mVertexBuffersUsedAsInstanceBuffer;
    std::array<VertexBufferInfo, kMaxVertexBufferSlots> mVertexBufferInfos = {};
    Ref<AttachmentState> mAttachmentState;
    std::array<ColorTargetState, kColorAttachmentSlotCount> mTargets;
    std::array<BlendState, kColorAttachmentSlotCount> mTargetBlends;
    PrimitiveState mPrimitive;
    DepthStencilState mDepthStencil;
    MultisampleState mMultisample;
    bool mWritesDepth = false;
    bool mWritesStencil = false;
    bool mUsesFragDepth = false;
};

inline WGPURenderPipeline ToAPI(RenderPipelineBase* pipeline) {
    return reinterpret_cast<WGPURenderPipeline>(pipeline);
}
inline RenderPipelineBase* FromAPI(WGPURenderPipeline pipeline) {
    return reinterpret_cast<RenderPipelineBase*>(pipeline);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPIPELINE_H_
