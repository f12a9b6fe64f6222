// Adapting one render pass, while it is begun, to what the device cannot do
// inside a render pass (resolving into a subresource other than level 0 and
// layer 0, resolving several attachments at once, expanding resolve targets)
// and arranging the commands that must follow the pass.
#ifndef VELT_NATIVE_RENDERPASSWORKAROUNDS_H_
#define VELT_NATIVE_RENDERPASSWORKAROUNDS_H_

#include <array>

#include "velt/foundation/Ref.h"
#include "velt/native/AttachmentState.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Commands.h"
#include "velt/native/ErrorData.h"
#include "velt/native/RenderPassEncoder.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class CommandEncoder;
class RenderPassResourceUsageTracker;
class TextureBase;
class TextureViewBase;
struct BeginRenderPassCmd;

// Lives for one render-pass begin: Initialize before the pass's record is
// written, ApplyOnPostEncoding right after it, ApplyAtPassStart once the pass
// encoder is current (after the clear by drawing).
class RenderPassWorkaroundsHelper {
  public:
    RenderPassWorkaroundsHelper();
    ~RenderPassWorkaroundsHelper();
    RenderPassWorkaroundsHelper(const RenderPassWorkaroundsHelper&) = delete;
    RenderPassWorkaroundsHelper& operator=(const RenderPassWorkaroundsHelper&) = delete;

    // With always_resolve_into_zero_level_and_layer: a temporary
    // single-level, single-layer resolve target for each resolve target not
    // at level 0 and layer 0 (filled from the real one when the attachment
    // expands it). Creation errors are returned; the temporaries made so far
    // stay.
    MaybeError Initialize(CommandEncoder* encoder,
                          const Unpacked<RenderPassDescriptor>& descriptor);

    // Rewrites the recorded pass (temporary resolve targets; resolves moved
    // out of the pass) and sets `*passEndCallback` to the steps that record,
    // after the pass, what the rewrite took out of it: they run from the
    // last registered to the first and stop at the first error. Always sets
    // the callback.
    MaybeError ApplyOnPostEncoding(CommandEncoder* encoder,
                                   const Unpacked<RenderPassDescriptor>& descriptor,
                                   RenderPassResourceUsageTracker* usageTracker,
                                   BeginRenderPassCmd* record,
                                   RenderPassEncoder::EndCallback* passEndCallback);

    // Records the expand draw when ApplyOnPostEncoding asked for one.
    MaybeError ApplyAtPassStart(RenderPassEncoder* pass,
                                const Unpacked<RenderPassDescriptor>& descriptor);

  private:
    struct Temporary {
        Ref<TextureBase> texture;
        Ref<TextureViewBase> view;
    };
    std::array<Temporary, kMaxColorAttachments> mTemporaries;
    ColorAttachmentMask mTemporaryMask;
    bool mExpandAtPassStart = false;
};

// Records a copy from the subresource `source` starts at to the one
// `destination` starts at, of the source's size at its base level (one
// layer), inside the encoder's internal usage scope. Errors go to the
// encoder.
void EncodeTextureViewCopy(CommandEncoder* encoder,
                           TextureViewBase* source,
                           TextureViewBase* destination);

// Records a render pass over `view` with no draws: load op Load, the given
// store op and `resolveTarget` (may be null). Errors go to the encoder.
void EncodeLoadStoreRenderPass(CommandEncoder* encoder,
                               TextureViewBase* view,
                               TextureViewBase* resolveTarget,
                               wgpu::StoreOp storeOp);

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPASSWORKAROUNDS_H_
