// What a render pass, a render pipeline and a render bundle must agree on to
// be used together: the color slots and their formats, the depth-stencil
// format, the sample count, the expand-resolve slots and the
// pixel-local-storage layout. The device shares equal states through its
// attachment-state cache, so compatibility is a pointer comparison.
#ifndef VELT_NATIVE_ATTACHMENTSTATE_H_
#define VELT_NATIVE_ATTACHMENTSTATE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CachedObject.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/ObjectCache.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class PipelineLayoutBase;

// The internal cap on color attachment slots.
inline constexpr uint32_t kColorAttachmentSlotCount = 8;
using ColorAttachmentMask = std::bitset<kColorAttachmentSlotCount>;

struct ExpandResolveInfo {
    // Slots whose resolve texture is expanded into the attachment when the
    // pass loads.
    ColorAttachmentMask attachmentsToExpandResolve;
    // Slots with a resolve target; kept only while some slot expands.
    ColorAttachmentMask resolveTargetsMask;
};

// Immutable once built. The constructors read descriptors that were
// validated before (or whose validation is switched off) and never fail.
class AttachmentState final : public ObjectBase,
                              public CachedObject,
                              public ContentLessObjectCacheable<AttachmentState> {
  public:
    // The cache's equality: the same color slots with the same formats, and
    // the same depth-stencil format, sample count, expand-resolve sets and
    // pixel-local-storage slots. Formats of unused slots take no part.
    struct EqualityFunc {
        bool operator()(const AttachmentState* a, const AttachmentState* b) const;
    };

    // From the color attachments that have a view (the sample count is the
    // first attachment's, a render-to-single-sampled count above 1 winning
    // over its texture's), the depth-stencil attachment and the chained
    // pixel local storage.
    AttachmentState(DeviceBase* device, const Unpacked<RenderPassDescriptor>& descriptor);
    // From the targets whose format is not Undefined, the depth-stencil
    // format, the multisample count and `layout`'s pixel-local-storage slots.
    AttachmentState(DeviceBase* device,
                    const Unpacked<RenderPipelineDescriptor>& descriptor,
                    const PipelineLayoutBase* layout);
    // From the color formats that are not Undefined, the depth-stencil format
    // and the sample count.
    AttachmentState(DeviceBase* device, const RenderBundleEncoderDescriptor* descriptor);
    // The heap copy of a blueprint that the device caches; it takes the
    // blueprint's content hash.
    explicit AttachmentState(const AttachmentState& blueprint);

    DeviceBase* GetDevice() const;

    const ColorAttachmentMask& GetColorAttachmentsMask() const { return mColorAttachmentsSet; }
    // Undefined for a slot that is not in the mask; `slot` below 8.
    wgpu::TextureFormat GetColorAttachmentFormat(uint32_t slot) const {
        return mColorFormats[slot];
    }
    wgpu::TextureFormat GetDepthStencilFormat() const { return mDepthStencilFormat; }
    bool HasDepthStencilAttachment() const {
        return mDepthStencilFormat != wgpu::TextureFormat::Undefined;
    }
    uint32_t GetSampleCount() const { return mSampleCount; }
    const ExpandResolveInfo* GetExpandResolveInfo() const { return &mExpandResolveInfo; }
    bool HasPixelLocalStorage() const { return mHasPLS; }
    // One format per 4-byte slot; Undefined for an implicit slot.
    const std::vector<wgpu::TextureFormat>& GetStorageAttachmentSlots() const {
        return mStorageAttachmentSlots;
    }

    uint64_t ComputeContentHash() const;

  protected:
    ~AttachmentState() override;

    // Leaves the device's cache before the memory goes.
    void DestroySelf() override;

  private:
    ColorAttachmentMask mColorAttachmentsSet;
    std::array<wgpu::TextureFormat, kColorAttachmentSlotCount> mColorFormats = {};
    wgpu::TextureFormat mDepthStencilFormat = wgpu::TextureFormat::Undefined;
    uint32_t mSampleCount = 0;
    ExpandResolveInfo mExpandResolveInfo;
    bool mHasPLS = false;
    std::vector<wgpu::TextureFormat> mStorageAttachmentSlots;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_ATTACHMENTSTATE_H_
