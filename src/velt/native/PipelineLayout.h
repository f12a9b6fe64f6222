// The object behind WGPUPipelineLayout: the bind group layouts (at most four)
// a pipeline's shaders are bound against, the pixel-local-storage slot
// formats and the immediate-data bytes the layout reserves. Explicit layouts
// are shared through the device's pipeline-layout cache.
#ifndef VELT_NATIVE_PIPELINELAYOUT_H_
#define VELT_NATIVE_PIPELINELAYOUT_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/CachedObject.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/ObjectCache.h"
#include "velt/native/StringViewUtils.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BindGroupLayoutBase;
class BindGroupLayoutInternalBase;
class DeviceBase;
struct StageAndDescriptor;

// The internal cap on bind groups, and the size of every per-group array.
inline constexpr uint32_t kMaxBindGroups = 4;

using BindGroupMask = std::bitset<kMaxBindGroups>;

// The descriptor rules, the first failure returned; on success the unpacked
// descriptor. `pipelineCompatibilityToken` is 0 for explicit layouts; every
// bind group layout must carry the same token.
ResultOrError<Unpacked<PipelineLayoutDescriptor>> ValidatePipelineLayoutDescriptor(
    DeviceBase* device,
    const PipelineLayoutDescriptor* descriptor,
    uint64_t pipelineCompatibilityToken = 0);

class PipelineLayoutBase : public ApiObjectBase,
                           public CachedObject,
                           public ContentLessObjectCacheable<PipelineLayoutBase> {
  public:
    struct UntrackedTag {};
    static constexpr UntrackedTag kUntracked = {};

    // The cache's equality: the same masks, the same internal layout in each
    // group of the mask, the same slots and immediate-data size.
    struct EqualityFunc {
        bool operator()(const PipelineLayoutBase* a, const PipelineLayoutBase* b) const;
    };

    // Builds the layout from a descriptor that passed validation (or whose
    // validation is switched off) and links it into the device's list.
    // Groups the descriptor leaves out or gives as null hold the device's
    // empty bind group layout.
    PipelineLayoutBase(DeviceBase* device, const Unpacked<PipelineLayoutDescriptor>& descriptor);
    // The same without linking: the blueprint the device hashes to look up
    // its cache.
    PipelineLayoutBase(DeviceBase* device,
                       const Unpacked<PipelineLayoutDescriptor>& descriptor,
                       UntrackedTag tag);

    // The implicit layout of a pipeline without one, from its stages'
    // reflection (defined in DefaultLayout.cc): each stage's bindings become
    // entries visible to it, declarations of one binding in several stages
    // are merged, float textures are filterable only when some stage samples
    // them, and the immediate data is the largest of the stages'. Its bind
    // group layouts carry a fresh compatibility token, so the layout is
    // never shared. The stages' entry points exist (the pipeline descriptor
    // passed validation).
    static ResultOrError<Ref<PipelineLayoutBase>> CreateDefault(
        DeviceBase* device,
        std::vector<StageAndDescriptor> stages,
        bool allowInternalBinding);

    // An error layout: four null groups, nothing else.
    static Ref<PipelineLayoutBase> MakeError(DeviceBase* device,
                                             StringView label = kNullStringView);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // `group` must be below kMaxBindGroups; null only in an error layout.
    const BindGroupLayoutInternalBase* GetBindGroupLayout(uint32_t group) const;
    BindGroupLayoutBase* GetFrontendBindGroupLayout(uint32_t group) const;
    // Groups given a non-empty bind group layout.
    const BindGroupMask& GetBindGroupLayoutsMask() const { return mMask; }
    uint32_t GetImmediateDataRangeByteSize() const { return mImmediateDataRangeByteSize; }
    // One format per 4-byte slot: Undefined but for each storage attachment's.
    const std::vector<wgpu::TextureFormat>& GetStorageAttachmentSlots() const {
        return mStorageAttachmentSlots;
    }
    bool HasPixelLocalStorage() const { return mHasPixelLocalStorage; }
    bool HasAnyStorageAttachments() const;

    // The groups 0 .. k-1 before the first group k that is outside this
    // layout's mask or holds another bind group layout object than `other`.
    BindGroupMask CompatibleGroupsPrefixMask(const PipelineLayoutBase* other) const;
    // The groups 0 .. k-1 before the first group k that one layout has and
    // the other has not, or that both have with different bind group layout
    // objects; all four when no such group exists. A group neither layout
    // has binds nothing, so it does not end the run: bindings made under
    // `other` for the groups below k are still valid under this layout.
    BindGroupMask InheritedGroupsMask(const PipelineLayoutBase* other) const;

    uint64_t ComputeContentHash() const;

  protected:
    PipelineLayoutBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~PipelineLayoutBase() override;

    // Removes the layout from the device's cache when it is cached.
    void DestroyImpl() override;

  private:
    std::array<Ref<BindGroupLayoutBase>, kMaxBindGroups> mBindGroupLayouts;
    BindGroupMask mMask;
    bool mHasPixelLocalStorage = false;
    std::vector<wgpu::TextureFormat> mStorageAttachmentSlots;
    uint32_t mImmediateDataRangeByteSize = 0;
};

inline WGPUPipelineLayout ToAPI(PipelineLayoutBase* layout) {
    return reinterpret_cast<WGPUPipelineLayout>(layout);
}
inline PipelineLayoutBase* FromAPI(WGPUPipelineLayout layout) {
    return reinterpret_cast<PipelineLayoutBase*>(layout);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_PIPELINELAYOUT_H_
