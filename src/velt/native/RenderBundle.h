// Render bundles: what a finished render bundle encoder becomes. A bundle
// keeps its command stream, which render passes replay every time they
// execute it, and what a pass needs to take it in without looking into the
// stream: the attachment state, the read-only flags, the resources it uses,
// its indirect-draw bookkeeping and its draw count.
#ifndef VELT_NATIVE_RENDERBUNDLE_H_
#define VELT_NATIVE_RENDERBUNDLE_H_

#include <cstdint>
#include <string>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CommandAllocator.h"
#include "velt/native/Commands.h"
#include "velt/native/IndirectDrawMetadata.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/PassResourceUsage.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class DeviceBase;
class RenderBundleEncoder;

class RenderBundleBase final : public ApiObjectBase {
  public:
    // Takes the encoder's stream; the descriptor's label is not applied (a
    // bundle prints with its encoder's label). Links the bundle into the
    // device's list.
    RenderBundleBase(RenderBundleEncoder* encoder,
                     const RenderBundleDescriptor* descriptor,
                     AttachmentStateRef attachmentState,
                     bool depthReadOnly,
                     bool stencilReadOnly,
                     RenderPassResourceUsage resourceUsage,
                     IndirectDrawMetadata indirectDrawMetadata);

    // An error bundle with `label`: no stream, no attachment state, no
    // usage; not in the live-object list.
    static Ref<RenderBundleBase> MakeError(DeviceBase* device, StringView label);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;
    // "RenderBundle", then " \"label\"" when it has one, then
    // " from RenderBundleEncoder \"encoder label\"" when that is not empty.
    void FormatLabel(std::string* sink) const override;
    void SetEncoderLabel(std::string label) { mEncoderLabel = std::move(label); }

    // The stream the backends replay inside the executing pass; they leave
    // it reset, since every execution walks it from the start.
    CommandIterator* GetCommands() { return &mCommands; }
    // Null for an error or destroyed bundle.
    const AttachmentState* GetAttachmentState() const { return mAttachmentState.Get(); }
    bool IsDepthReadOnly() const { return mDepthReadOnly; }
    bool IsStencilReadOnly() const { return mStencilReadOnly; }
    uint64_t GetDrawCount() const { return mDrawCount; }
    const RenderPassResourceUsage& GetResourceUsage() const { return mResourceUsage; }
    const IndirectDrawMetadata& GetIndirectDrawMetadata() const { return mIndirectDrawMetadata; }

  private:
    RenderBundleBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~RenderBundleBase() override;

    // Frees the stream and drops the attachment state, the usage and the
    // bookkeeping: executing the bundle afterwards is refused.
    void DestroyImpl() override;

    CommandIterator mCommands;
    IndirectDrawMetadata mIndirectDrawMetadata;
    AttachmentStateRef mAttachmentState;
    bool mDepthReadOnly = false;
    bool mStencilReadOnly = false;
    uint64_t mDrawCount = 0;
    RenderPassResourceUsage mResourceUsage;
    std::string mEncoderLabel;
};

inline WGPURenderBundle ToAPI(RenderBundleBase* bundle) {
    return reinterpret_cast<WGPURenderBundle>(bundle);
}
inline RenderBundleBase* FromAPI(WGPURenderBundle bundle) {
    return reinterpret_cast<RenderBundleBase*>(bundle);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERBUNDLE_H_
