// Pipeline layouts: the object, its cache identity, the descriptor rules and
// the device's creation of layouts through its pipeline-layout cache.
#include "velt/native/PipelineLayout.h"

#include <algorithm>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/HashUtils.h"
#include "velt/native/ProcTableNativeApi.h"

namespace velt::native {

namespace {

// The bytes of one pixel-local-storage slot.
constexpr uint64_t kLayoutPLSSlotByteSize = 4;

// One attachment whose format has already been checked by ValidatePipelineLayoutDescriptor; its
// offset is still unchecked when it reaches ValidatePLSInfo.
struct StorageAttachmentInfo {
    uint64_t offset;
    wgpu::TextureFormat format;
};

// The pixel-local-storage rules: the feature, 4-byte alignment of the total
// and of each offset, each attachment inside the total, one attachment per
// slot.
MaybeError ValidatePLSInfo(const DeviceBase* device,
                           uint64_t totalPixelLocalStorageSize,
                           const absl::InlinedVector<StorageAttachmentInfo, 4>& attachments) {
    // Either feature is enough; the request fails only when both are off.
    VELT_INVALID_IF(!device->HasFeature(Feature::PixelLocalStorageCoherent) &&
                        !device->HasFeature(Feature::PixelLocalStorageNonCoherent),
                    "Pixel Local Storage feature used without either of the "
                    "pixel-local-storage-coherent or pixel-local-storage-non-coherent features "
                    "enabled.");
    VELT_INVALID_IF(totalPixelLocalStorageSize % kLayoutPLSSlotByteSize != 0,
                    "totalPixelLocalStorageSize (%u) is not a multiple of %u.",
                    totalPixelLocalStorageSize, kLayoutPLSSlotByteSize);
    // Holds the index of the attachment that claimed each slot, with -1 for a free one. The
    // division is exact because of the check above: a total of 12 gives three slots.
    std::vector<int64_t> slotOwner(totalPixelLocalStorageSize / kLayoutPLSSlotByteSize, -1);
    for (size_t i = 0; i < attachments.size(); ++i) {
        const uint64_t offset = attachments[i].offset;
        VELT_INVALID_IF(offset % kLayoutPLSSlotByteSize != 0,
                        "storageAttachments[%i]'s offset (%u) is not a multiple of %u.", i, offset,
                        kLayoutPLSSlotByteSize);
        // The order matters: the first test keeps the unsigned subtraction from wrapping, and
        // subtracting avoids the overflow that offset + 4 could have. With a total of 8, offset 4
        // leaves 4 bytes and passes, while offset 8 leaves 0 and fails.
        VELT_INVALID_IF(offset > totalPixelLocalStorageSize ||
                            totalPixelLocalStorageSize - offset < kLayoutPLSSlotByteSize,
                        "storageAttachments[%i]'s footprint [%u, %u) does not fit in the total "
                        "pixel local storage size (%u).",
                        i, offset, offset + kLayoutPLSSlotByteSize, totalPixelLocalStorageSize);
        // The fit check above guarantees that this index lies inside slotOwner.
        const uint64_t slot = offset / kLayoutPLSSlotByteSize;
        VELT_INVALID_IF(slotOwner[slot] != -1,
                        "storageAttachments[%i] and storageAttachment[%i] conflict.",
                        slotOwner[slot], i);
        slotOwner[slot] = static_cast<int64_t>(i);
    }
    return {};
}

}  // namespace

// Checks the extension chain first, then pixel local storage, the groups and their summed
// bindings, and last the immediate data size, returning the first error met. Each non-null group
// must carry the given compatibility token, so a call with token 0 refuses layouts that were made
// for a pipeline's default layout.
ResultOrError<Unpacked<PipelineLayoutDescriptor>> ValidatePipelineLayoutDescriptor(
    DeviceBase* device,
    const PipelineLayoutDescriptor* descriptor,
    uint64_t pipelineCompatibilityToken) {
    ResultOrError<Unpacked<PipelineLayoutDescriptor>> unpackResult = ValidateAndUnpack(descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<PipelineLayoutDescriptor> unpacked = unpackResult.AcquireSuccess();

    if (const auto* pls = unpacked.Get<PipelineLayoutPixelLocalStorage>()) {
        absl::InlinedVector<StorageAttachmentInfo, 4> attachments;
        for (size_t i = 0; i < pls->storageAttachmentCount; ++i) {
            const PipelineLayoutStorageAttachment& attachment = pls->storageAttachments[i];
            const auto format = static_cast<wgpu::TextureFormat>(attachment.format);
            const Format* info = nullptr;
            // Fails for a format the device does not accept, so `info` can be dereferenced below;
            // the context names the offending attachment.
            VELT_TRY_ASSIGN_CONTEXT(info, device->GetInternalFormat(format),
                                    "validating storageAttachments[%i]", i);
            VELT_INVALID_IF(!info->supportsStorageAttachment,
                            "storageAttachments[%i]'s format (%s) cannot be used with %s.", i,
                            format, wgpu::TextureUsage::StorageAttachment);
            attachments.push_back({attachment.offset, format});
        }
        VELT_TRY(ValidatePLSInfo(device, pls->totalPixelLocalStorageSize, attachments));
    }

    // Has to come before the loop below, which reads as many array entries as the count says.
    VELT_INVALID_IF(descriptor->bindGroupLayoutCount > kMaxBindGroups,
                    "bindGroupLayoutCount (%i) is larger than the maximum allowed (%i).",
                    descriptor->bindGroupLayoutCount, kMaxBindGroups);

    // Counts are summed over the groups and checked once after the loop, because the limits apply
    // to the layout as a whole. A layout named by two groups is added twice, and null groups add
    // nothing.
    BindingCounts bindingCounts;
    for (uint32_t i = 0; i < descriptor->bindGroupLayoutCount; ++i) {
        if (descriptor->bindGroupLayouts[i] == nullptr) {
            continue;
        }
        const BindGroupLayoutBase* layout = FromAPI(descriptor->bindGroupLayouts[i]);
        VELT_TRY(device->ValidateObject(layout));
        VELT_INVALID_IF(layout->GetPipelineCompatibilityToken() != pipelineCompatibilityToken,
                        "bindGroupLayouts[%i] (%s) is used to create a pipeline layout but it was "
                        "created as part of a pipeline's default layout.",
                        i, layout);
        AddBindingCounts(&bindingCounts, layout->GetInternalBindGroupLayout()->GetBindingCounts());
    }
    VELT_TRY(ValidateBindingCounts(device->GetLimits(), bindingCounts, device->GetAdapter()));

    // A size of zero means the layout uses no immediate data, so it needs no feature.
    if (descriptor->immediateDataRangeByteSize != 0) {
        VELT_INVALID_IF(!device->HasFeature(Feature::QuorvexExperimentalImmediateData),
                        "Set non-zero immediateDatRangeByteSize without %s feature is not allowed.",
                        ToAPIFeature(Feature::QuorvexExperimentalImmediateData));
        const uint32_t limit =
            device->GetLimits().experimentalImmediateDataLimits.maxImmediateDataRangeByteSize;
        VELT_INVALID_IF(descriptor->immediateDataRangeByteSize > limit,
                        "immediateDataRangeByteSize (%i) is larger than the maximum allowed (%i).",
                        descriptor->immediateDataRangeByteSize, limit);
    }
    return unpacked;
}

// Compares the same state that ComputeContentHash mixes in, which the cache lookup relies on:
// equal layouts must hash alike, so a field added to one belongs in the other. Comparing masks
// first means the loop visits only groups that both sides have. A null group and an application's
// empty layout both leave the mask bit clear, so {A, empty} equals {A}.
bool PipelineLayoutBase::EqualityFunc::operator()(const PipelineLayoutBase* a,
                                                  const PipelineLayoutBase* b) const {
    if (a->mMask != b->mMask) {
        return false;
    }
    // Internal layouts are deduplicated by the device: equal content is the
    // same object.
    for (uint32_t group : IterateBitSet(a->mMask)) {
        if (a->GetBindGroupLayout(group) != b->GetBindGroupLayout(group)) {
            return false;
        }
    }
    return a->mHasPixelLocalStorage == b->mHasPixelLocalStorage &&
           a->mStorageAttachmentSlots == b->mStorageAttachmentSlots &&
           a->mImmediateDataRangeByteSize == b->mImmediateDataRangeByteSize;
}

// Delegating first means the object is complete, content hash included, before the device starts
// tracking it.
PipelineLayoutBase::PipelineLayoutBase(DeviceBase* device,
                                       const Unpacked<PipelineLayoutDescriptor>& descriptor)
    : PipelineLayoutBase(device, descriptor, kUntracked) {
    TrackInDevice();
}

// Builds the whole layout without registering it with the device, which lets CreatePipelineLayout
// use one as a mere lookup key.
PipelineLayoutBase::PipelineLayoutBase(DeviceBase* device,
                                       const Unpacked<PipelineLayoutDescriptor>& descriptor,
                                       UntrackedTag)
    : ApiObjectBase(device, descriptor->label) {
    // Each group starts with the device's empty layout, so groups that are null or past the
    // descriptor's count still hold an object, while their mask bits stay clear.
    for (Ref<BindGroupLayoutBase>& layout : mBindGroupLayouts) {
        layout = device->GetEmptyBindGroupLayout();
    }
    // Validation caps the count; without it extra groups are ignored.
    const size_t groupCount = std::min<size_t>(descriptor->bindGroupLayoutCount, kMaxBindGroups);
    for (uint32_t group = 0; group < groupCount; ++group) {
        if (descriptor->bindGroupLayouts[group] == nullptr) {
            continue;
        }
        mBindGroupLayouts[group] = FromAPI(descriptor->bindGroupLayouts[group]);
        // An application's empty layout stands in the group all the same,
        // but binds nothing.
        mMask.set(group, !mBindGroupLayouts[group]->IsEmpty());
    }
    if (const auto* pls = descriptor.Get<PipelineLayoutPixelLocalStorage>()) {
        mHasPixelLocalStorage = true;
        // One entry per 4-byte slot, Undefined where no attachment sits. A total of 12 gives three
        // slots, and an attachment at offset 8 fills slot 2.
        mStorageAttachmentSlots.assign(pls->totalPixelLocalStorageSize / kLayoutPLSSlotByteSize,
                                       wgpu::TextureFormat::Undefined);
        for (size_t i = 0; i < pls->storageAttachmentCount; ++i) {
            const PipelineLayoutStorageAttachment& attachment = pls->storageAttachments[i];
            const uint64_t slot = attachment.offset / kLayoutPLSSlotByteSize;
            // Validation keeps every slot in range; the check guards layouts
            // made with validation switched off.
            if (slot < mStorageAttachmentSlots.size()) {
                mStorageAttachmentSlots[slot] = static_cast<wgpu::TextureFormat>(attachment.format);
            }
        }
    }
    mImmediateDataRangeByteSize = descriptor->immediateDataRangeByteSize;
    // Must stay last: the hash reads the mask, the groups, the storage slots and the immediate
    // data size set above.
    SetContentHash(ComputeContentHash());
}

// Error layouts are tracked like real ones, but this constructor fills no group and computes no
// content hash.
PipelineLayoutBase::PipelineLayoutBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label) {
    TrackInDevice();
}

PipelineLayoutBase::~PipelineLayoutBase() = default;

Ref<PipelineLayoutBase> PipelineLayoutBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new PipelineLayoutBase(device, kError, label));
}

ObjectType PipelineLayoutBase::GetType() const {
    return ObjectType::PipelineLayout;
}

// The cast holds because each constructor passes a DeviceBase as the owner.
DeviceBase* PipelineLayoutBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

// Returns the deduplicated internal layout, the one to compare by pointer for equal content. The
// result is null when the group holds no layout, as this can be asked of an error layout too.
const BindGroupLayoutInternalBase* PipelineLayoutBase::GetBindGroupLayout(uint32_t group) const {
    const BindGroupLayoutBase* layout = mBindGroupLayouts[group].Get();
    return layout != nullptr ? layout->GetInternalBindGroupLayout() : nullptr;
}

BindGroupLayoutBase* PipelineLayoutBase::GetFrontendBindGroupLayout(uint32_t group) const {
    return mBindGroupLayouts[group].Get();
}

// Differs from having pixel local storage at all: a total of 8 with no attachments makes two
// Undefined slots, and the answer is false.
bool PipelineLayoutBase::HasAnyStorageAttachments() const {
    for (wgpu::TextureFormat format : mStorageAttachmentSlots) {
        if (format != wgpu::TextureFormat::Undefined) {
            return true;
        }
    }
    return false;
}

// Counts leading groups that bind something here and hold the same frontend object in `other`,
// then turns the count into low bits. With groups 0, 1 and 3 set and identical in both, the walk
// stops at 2 and gives (1 << 2) - 1 = 3. The other mask needs no test, since sharing a non-empty
// layout object means its bit is set too.
BindGroupMask PipelineLayoutBase::CompatibleGroupsPrefixMask(
    const PipelineLayoutBase* other) const {
    uint32_t group = 0;
    while (group < kMaxBindGroups && mMask[group] &&
           mBindGroupLayouts[group].Get() == other->mBindGroupLayouts[group].Get()) {
        ++group;
    }
    return BindGroupMask((1u << group) - 1);
}

// Unlike CompatibleGroupsPrefixMask, a group that is absent from both layouts does not end the
// run. For {A, none, B} against {A, none, C} the walk passes groups 0 and 1 and stops at 2, giving
// 3, where the other method gives 1.
BindGroupMask PipelineLayoutBase::InheritedGroupsMask(const PipelineLayoutBase* other) const {
    uint32_t group = 0;
    while (group < kMaxBindGroups) {
        const bool present = mMask[group];
        if (present != other->mMask[group] ||
            (present && mBindGroupLayouts[group].Get() != other->mBindGroupLayouts[group].Get())) {
            break;
        }
        ++group;
    }
    return BindGroupMask((1u << group) - 1);
}

// Only groups in the mask take part, through their internal layouts' content hashes, so different
// frontend objects over one internal layout hash alike, matching EqualityFunc. The mask itself is
// mixed in so that the same layouts placed in other groups give a different input.
uint64_t PipelineLayoutBase::ComputeContentHash() const {
    uint64_t hash = 0;
    HashCombine(&hash, static_cast<uint32_t>(mMask.to_ulong()));
    for (uint32_t group : IterateBitSet(mMask)) {
        HashCombine(&hash, GetBindGroupLayout(group)->GetContentHash());
    }
    HashCombine(&hash, mHasPixelLocalStorage);
    for (wgpu::TextureFormat format : mStorageAttachmentSlots) {
        HashCombine(&hash, format);
    }
    HashCombine(&hash, mImmediateDataRangeByteSize);
    return hash;
}

// Takes the layout out of its cache so that later lookups cannot find a destroyed object. The null
// check covers layouts without a cache, since blueprints and default layouts are never passed to
// Insert.
void PipelineLayoutBase::DestroyImpl() {
    if (ContentLessObjectCache<PipelineLayoutBase>* cache = GetCache()) {
        cache->Erase(this);
    }
}

// Validates when enabled, then either creates a private layout for a non-zero token or goes
// through the cache: look up by a blueprint, create on a miss, insert the result.
ResultOrError<Ref<PipelineLayoutBase>> DeviceBase::CreatePipelineLayout(
    const PipelineLayoutDescriptor* descriptor,
    uint64_t pipelineCompatibilityToken) {
    VELT_TRY(ValidateIsAlive());
    Unpacked<PipelineLayoutDescriptor> unpacked = Unpack(descriptor);
    if (IsValidationEnabled()) {
        ResultOrError<Unpacked<PipelineLayoutDescriptor>> validated =
            ValidatePipelineLayoutDescriptor(this, descriptor, pipelineCompatibilityToken);
        if (validated.IsError()) {
            return validated.AcquireError();
        }
    }
    // Default layouts belong to their pipeline: they are never shared.
    if (pipelineCompatibilityToken != 0) {
        return CreatePipelineLayoutImpl(unpacked);
    }
    // The blueprint exists to supply the hash and the content for the lookup. It stays untracked,
    // and on a hit it is simply dropped without CreatePipelineLayoutImpl having run.
    Ref<PipelineLayoutBase> blueprint =
        AcquireRef(new PipelineLayoutBase(this, unpacked, PipelineLayoutBase::kUntracked));
    ContentLessObjectCache<PipelineLayoutBase>* cache = GetPipelineLayoutCache();
    if (Ref<PipelineLayoutBase> cached = cache->Find(blueprint.Get())) {
        return cached;
    }
    Ref<PipelineLayoutBase> created;
    VELT_TRY_ASSIGN(created, CreatePipelineLayoutImpl(unpacked));
    // Returns the layout that Insert hands back rather than `created`, so callers share the
    // cache's entry.
    return cache->Insert(created.Get()).first;
}

// Makes the tracked object, unlike the blueprint; caching is left to the caller.
ResultOrError<Ref<PipelineLayoutBase>> DeviceBase::CreatePipelineLayoutImpl(
    const Unpacked<PipelineLayoutDescriptor>& descriptor) {
    return AcquireRef(new PipelineLayoutBase(this, descriptor));
}

// Token 0 marks an application's own layout, which takes the cached path. The second callback
// supplies an error layout with the same label for when creation fails.
PipelineLayoutBase* DeviceBase::APICreatePipelineLayout(
    const PipelineLayoutDescriptor* descriptor) {
    return CreateForApi<PipelineLayoutBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::None,
        "calling %s.CreatePipelineLayout(%s).", descriptor,
        [&] { return CreatePipelineLayout(descriptor, /*pipelineCompatibilityToken=*/0); },
        [&] { return PipelineLayoutBase::MakeError(this, descriptor->label); });
}

// A null handle has no device to lock, so it yields a default guard instead of being dereferenced.
DeviceLockGuard LockPipelineLayoutDeviceForEntry(WGPUPipelineLayout pipelineLayout) {
    return pipelineLayout != nullptr ? FromAPI(pipelineLayout)->GetDevice()->GetScopedLock()
                                     : DeviceLockGuard();
}

}  // namespace velt::native
