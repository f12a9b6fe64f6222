// The encoder of a render pass: the render target size for viewport and
// scissor, occlusion queries and timestamps inside the pass, the dynamic
// state commands, the maximum draw count, and the end of the pass, which
// hands its usage and indirect-draw bookkeeping to the encoding context.
#ifndef VELT_NATIVE_RENDERPASSENCODER_H_
#define VELT_NATIVE_RENDERPASSENCODER_H_

#include <cstdint>
#include <functional>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/RenderEncoderBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class CommandEncoder;
class QuerySetBase;
class RenderBundleBase;

// The draws a render pass allows unless its descriptor chains a
// RenderPassMaxDrawCount.
inline constexpr uint64_t kDefaultMaxDrawCount = 50000000;

class RenderPassEncoder final : public RenderEncoderBase {
  public:
    // Run after the pass was handed to the encoding context.
    using EndCallback = std::function<MaybeError()>;

    static Ref<RenderPassEncoder> Create(DeviceBase* device,
                                         const Unpacked<RenderPassDescriptor>& descriptor,
                                         CommandEncoder* commandEncoder,
                                         EncodingContext* encodingContext,
                                         RenderPassResourceUsageTracker usageTracker,
                                         AttachmentStateRef attachmentState,
                                         uint32_t renderTargetWidth,
                                         uint32_t renderTargetHeight,
                                         bool depthReadOnly,
                                         bool stencilReadOnly,
                                         EndCallback endCallback);
    static Ref<RenderPassEncoder> MakeError(DeviceBase* device,
                                            CommandEncoder* commandEncoder,
                                            EncodingContext* encodingContext,
                                            StringView label);

    ObjectType GetType() const override;

    void APISetViewport(float x,
                        float y,
                        float width,
                        float height,
                        float minDepth,
                        float maxDepth);
    void APISetScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void APISetBlendConstant(const Color* color);
    void APISetStencilReference(uint32_t reference);
    void APIBeginOcclusionQuery(uint32_t queryIndex);
    void APIEndOcclusionQuery();
    void APIWriteTimestamp(QuerySetBase* querySet, uint32_t queryIndex);
    // Replays the bundles' commands in this pass; afterwards no pipeline,
    // bind group, vertex or index buffer is bound.
    void APIExecuteBundles(size_t bundleCount, RenderBundleBase* const* bundles);
    void APIPixelLocalStorageBarrier();
    // Holds the device lock for the whole call.
    void APIEnd();
    // The end for the device's own helper passes, whose callers hold the
    // device lock.
    void End();

    uint64_t GetMaxDrawCount() const { return mMaxDrawCount; }

  private:
    RenderPassEncoder(DeviceBase* device,
                      const Unpacked<RenderPassDescriptor>& descriptor,
                      CommandEncoder* commandEncoder,
                      EncodingContext* encodingContext,
                      RenderPassResourceUsageTracker usageTracker,
                      AttachmentStateRef attachmentState,
                      uint32_t renderTargetWidth,
                      uint32_t renderTargetHeight,
                      bool depthReadOnly,
                      bool stencilReadOnly,
                      EndCallback endCallback);
    RenderPassEncoder(DeviceBase* device,
                      CommandEncoder* commandEncoder,
                      EncodingContext* encodingContext,
                      ErrorTag tag,
                      StringView label);
    ~RenderPassEncoder() override;

    void DestroyImpl() override;

    Ref<CommandEncoder> mCommandEncoder;
    uint32_t mRenderTargetWidth = 0;
    uint32_t mRenderTargetHeight = 0;
    Ref<QuerySetBase> mOcclusionQuerySet;
    uint32_t mCurrentOcclusionQueryIndex = 0;
    bool mOcclusionQueryActive = false;
    uint64_t mMaxDrawCount = kDefaultMaxDrawCount;
    EndCallback mEndCallback;
};

inline WGPURenderPassEncoder ToAPI(RenderPassEncoder* encoder) {
    return reinterpret_cast<WGPURenderPassEncoder>(encoder);
}
inline RenderPassEncoder* FromAPI(WGPURenderPassEncoder encoder) {
    return reinterpret_cast<RenderPassEncoder*>(encoder);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPASSENCODER_H_
