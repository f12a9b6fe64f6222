// The checks of a render pass descriptor before the pass is recorded: its
// colour attachments with their resolve targets and depth slices, the
// depth-stencil attachment, pixel local storage, queries and the implicit
// sample count. While checking, a RenderPassValidationState measures what
// the pass needs: its render area and its sample count.
#ifndef VELT_NATIVE_RENDERPASSVALIDATION_H_
#define VELT_NATIVE_RENDERPASSVALIDATION_H_

#include <cstdint>

#include "absl/container/inlined_vector.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"

namespace velt::native {

class DeviceBase;
struct Format;
class TextureBase;
class TextureViewBase;
enum class UsageValidationMode : uint8_t;

// The depth slice and query index that are not given.
inline constexpr uint32_t kDepthSliceUndefined = 0xFFFFFFFF;

enum class AttachmentType : uint8_t {
    ColorAttachment = 0,
    ResolveTarget = 1,
    DepthStencilAttachment = 2,
    StorageAttachment = 3,
};

// "color attachment", "resolve target", ...
const char* AttachmentTypeText(AttachmentType type);

class RenderPassValidationState {
  public:
    explicit RenderPassValidationState(bool unsafeApi);

    // Agreement of `view` (null is accepted) with the attachments added
    // before it: the same size, the same sample count, and no two
    // attachments on one subresource.
    MaybeError AddAttachment(const TextureViewBase* view,
                             AttachmentType type,
                             uint32_t depthSlice = kDepthSliceUndefined);

    bool HasAttachment() const { return !mRecordedAttachments.empty(); }
    uint32_t GetRenderWidth() const { return mRenderWidth; }
    uint32_t GetRenderHeight() const { return mRenderHeight; }
    uint32_t GetSampleCount() const { return mSampleCount; }
    uint32_t GetImplicitSampleCount() const { return mImplicitSampleCount; }
    void SetImplicitSampleCount(uint32_t count) { mImplicitSampleCount = count; }
    bool WillExpandResolveTexture() const { return mWillExpandResolveTexture; }
    void SetWillExpandResolveTexture() { mWillExpandResolveTexture = true; }

  private:
    struct RecordedAttachment {
        const TextureBase* texture;
        uint32_t mipLevel;
        // The depth slice of a 3D view, else the base array layer.
        uint32_t depthOrArrayLayer;

        bool operator==(const RecordedAttachment&) const = default;
    };

    bool mUnsafeApi;
    uint32_t mRenderWidth = 0;
    uint32_t mRenderHeight = 0;
    uint32_t mSampleCount = 0;
    uint32_t mImplicitSampleCount = 0;
    uint32_t mAttachmentValidationWidth = 0;
    uint32_t mAttachmentValidationHeight = 0;
    absl::InlinedVector<RecordedAttachment, 8> mRecordedAttachments;
    bool mWillExpandResolveTexture = false;
};

// The whole descriptor, in order; fills `state`. Runs also when validation
// is skipped: the pass needs the measured values.
ResultOrError<Unpacked<RenderPassDescriptor>> ValidateRenderPassDescriptor(
    const DeviceBase* device,
    const RenderPassDescriptor* descriptor,
    UsageValidationMode mode,
    RenderPassValidationState* state);

MaybeError ValidateRenderPassColorAttachment(const DeviceBase* device,
                                             const RenderPassColorAttachment& attachment,
                                             UsageValidationMode mode,
                                             RenderPassValidationState* state);
MaybeError ValidateRenderPassDepthStencilAttachment(
    const DeviceBase* device,
    const RenderPassDepthStencilAttachment* attachment,
    UsageValidationMode mode,
    RenderPassValidationState* state);
MaybeError ValidateRenderPassPLS(const DeviceBase* device,
                                 const RenderPassPixelLocalStorage* pls,
                                 UsageValidationMode mode,
                                 RenderPassValidationState* state);
// The clear value of a colour or storage attachment within what `format`'s
// integer components hold (their width is the block's bits over the
// component count); float formats and NaN components are left as they are.
Color ClampClearColorValueToLegalRange(const Color& color, const Format& format);

MaybeError ValidateColorAttachmentDepthSlice(const TextureViewBase* view, uint32_t depthSlice);
MaybeError ValidateAttachmentArrayLayersAndLevelCount(const TextureViewBase* view);

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPASSVALIDATION_H_
