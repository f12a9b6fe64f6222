// Attachment states built from render passes, render pipelines and render
// bundle encoders, their content hash and equality, and the device's
// attachment-state cache road.
#include "velt/native/AttachmentState.h"

#include "velt/native/Device.h"
#include "velt/native/HashUtils.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// Pixel local storage comes in 4-byte slots.
constexpr uint64_t kStorageSlotByteSize = 4;

}  // namespace

// Zero in mSampleCount means that no attachment has given a count yet. Color attachments are read
// first, then depth-stencil, then storage attachments, and each only fills a count that is still
// zero, so reordering these blocks would change which attachment decides it. A pass with none of
// them keeps 0.
AttachmentState::AttachmentState(DeviceBase* device,
                                 const Unpacked<RenderPassDescriptor>& descriptor)
    : ObjectBase(device) {
    for (uint32_t i = 0; i < descriptor->colorAttachmentCount && i < kColorAttachmentSlotCount;
         ++i) {
        const RenderPassColorAttachment& attachment = descriptor->colorAttachments[i];
        // A slot without a view keeps its index but stays out of the mask, its format left at
        // Undefined. Views in slots 0 and 2 therefore give the mask 0b101, not 0b011.
        if (attachment.view == nullptr) {
            continue;
        }
        const TextureViewBase* view = FromAPI(attachment.view);
        mColorAttachmentsSet.set(i);
        mColorFormats[i] = view->GetFormat().format;

        uint32_t sampleCount = view->GetTexture()->GetSampleCount();
        const auto* singleSampled =
            Unpack(&attachment).Get<VeltRenderPassColorAttachmentRenderToSingleSampled>();
        if (singleSampled != nullptr && singleSampled->implicitSampleCount > 1) {
            sampleCount = singleSampled->implicitSampleCount;
        }
        // Later attachments are not compared with the first one here; agreement between their
        // counts is left to validation.
        if (mSampleCount == 0) {
            mSampleCount = sampleCount;
        }
        if (static_cast<wgpu::LoadOp>(attachment.loadOp) == wgpu::LoadOp::ExpandResolveTexture) {
            mExpandResolveInfo.attachmentsToExpandResolve.set(i);
        }
        mExpandResolveInfo.resolveTargetsMask.set(i, attachment.resolveTarget != nullptr);
    }
    // Resolve targets matter for compatibility only next to an expanding slot. Without this reset,
    // a pass that merely resolves at its end would never equal a bundle's state, since the bundle
    // constructor sets no resolve bits.
    if (mExpandResolveInfo.attachmentsToExpandResolve.none()) {
        mExpandResolveInfo.resolveTargetsMask.reset();
    }

    if (descriptor->depthStencilAttachment != nullptr &&
        descriptor->depthStencilAttachment->view != nullptr) {
        const TextureViewBase* view = FromAPI(descriptor->depthStencilAttachment->view);
        mDepthStencilFormat = view->GetFormat().format;
        if (mSampleCount == 0) {
            mSampleCount = view->GetTexture()->GetSampleCount();
        }
    }

    if (const auto* pls = descriptor.Get<RenderPassPixelLocalStorage>()) {
        mHasPLS = true;
        // A total of 16 bytes gives 4 slots. They all start as Undefined, and those that no
        // attachment names below stay so, which marks them as implicit.
        mStorageAttachmentSlots.assign(pls->totalPixelLocalStorageSize / kStorageSlotByteSize,
                                       wgpu::TextureFormat::Undefined);
        for (size_t i = 0; i < pls->storageAttachmentCount; ++i) {
            const RenderPassStorageAttachment& attachment = pls->storageAttachments[i];
            const TextureViewBase* view = FromAPI(attachment.storage);
            const uint64_t slot = attachment.offset / kStorageSlotByteSize;
            // Validation keeps every attachment inside the total; a pass
            // built without it must still not write outside the slots.
            if (slot < mStorageAttachmentSlots.size()) {
                mStorageAttachmentSlots[slot] = view->GetFormat().format;
            }
            if (mSampleCount == 0) {
                mSampleCount = view->GetTexture()->GetSampleCount();
            }
        }
    }
    // The hash comes last because it reads the members filled above; computed earlier, it would
    // not match the content that the cache compares.
    SetContentHash(ComputeContentHash());
}

// Unlike a pass, a pipeline states its sample count directly, so no attachment is searched for it.
// A null `layout` leaves the state without pixel local storage, and a missing fragment stage
// leaves the color mask empty.
AttachmentState::AttachmentState(DeviceBase* device,
                                 const Unpacked<RenderPipelineDescriptor>& descriptor,
                                 const PipelineLayoutBase* layout)
    : ObjectBase(device) {
    mSampleCount = descriptor->multisample.count;
    if (const FragmentState* fragment = descriptor->fragment) {
        for (uint32_t i = 0; i < fragment->targetCount && i < kColorAttachmentSlotCount; ++i) {
            const ColorTargetState& target = fragment->targets[i];
            const auto format = static_cast<wgpu::TextureFormat>(target.format);
            if (format == wgpu::TextureFormat::Undefined) {
                continue;
            }
            mColorAttachmentsSet.set(i);
            mColorFormats[i] = format;
            if (const auto* expand =
                    Unpack(&target).Get<ColorTargetStateExpandResolveTextureVelt>()) {
                mExpandResolveInfo.attachmentsToExpandResolve.set(i, expand->enabled != 0);
                // Set whenever the structure is chained, even with `enabled` at 0. If slot 0 is
                // enabled and slot 1 is chained but disabled, the masks become 0b01 for expanding
                // and 0b11 for resolving, which matches a pass where slot 1 only resolves. If no
                // slot is enabled, the reset below clears the bits again.
                mExpandResolveInfo.resolveTargetsMask.set(i);
            }
        }
    }
    if (mExpandResolveInfo.attachmentsToExpandResolve.none()) {
        mExpandResolveInfo.resolveTargetsMask.reset();
    }
    if (descriptor->depthStencil != nullptr) {
        mDepthStencilFormat = static_cast<wgpu::TextureFormat>(descriptor->depthStencil->format);
    }
    if (layout != nullptr) {
        mHasPLS = layout->HasPixelLocalStorage();
        mStorageAttachmentSlots = layout->GetStorageAttachmentSlots();
    }
    SetContentHash(ComputeContentHash());
}

// Sets neither expand-resolve masks nor pixel local storage, so a bundle's state can equal only
// that of a pass or pipeline that uses neither.
AttachmentState::AttachmentState(DeviceBase* device,
                                 const RenderBundleEncoderDescriptor* descriptor)
    : ObjectBase(device) {
    mSampleCount = descriptor->sampleCount;
    for (uint32_t i = 0; i < descriptor->colorFormatCount && i < kColorAttachmentSlotCount; ++i) {
        const auto format = static_cast<wgpu::TextureFormat>(descriptor->colorFormats[i]);
        if (format == wgpu::TextureFormat::Undefined) {
            continue;
        }
        mColorAttachmentsSet.set(i);
        mColorFormats[i] = format;
    }
    mDepthStencilFormat = static_cast<wgpu::TextureFormat>(descriptor->depthStencilFormat);
    SetContentHash(ComputeContentHash());
}

// The bases are constructed anew instead of copied, so the copy starts with its own base-class
// state. A member added to the class must be added to this list too: otherwise the copy would hold
// the default value under a hash computed from the blueprint's value.
AttachmentState::AttachmentState(const AttachmentState& blueprint)
    : ObjectBase(blueprint.GetOwner()),
      CachedObject(),
      ContentLessObjectCacheable<AttachmentState>(),
      mColorAttachmentsSet(blueprint.mColorAttachmentsSet),
      mColorFormats(blueprint.mColorFormats),
      mDepthStencilFormat(blueprint.mDepthStencilFormat),
      mSampleCount(blueprint.mSampleCount),
      mExpandResolveInfo(blueprint.mExpandResolveInfo),
      mHasPLS(blueprint.mHasPLS),
      mStorageAttachmentSlots(blueprint.mStorageAttachmentSlots) {
    SetContentHash(blueprint.GetContentHash());
}

AttachmentState::~AttachmentState() = default;

// The downcast holds because the descriptor constructors accept only a DeviceBase as owner, and
// the copy constructor passes on its blueprint's owner.
DeviceBase* AttachmentState::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

// The erase runs while the members that the cache's equality reads are still intact. The base
// class's teardown must stay last.
void AttachmentState::DestroySelf() {
    if (ContentLessObjectCache<AttachmentState>* cache = GetCache()) {
        cache->Erase(this);
    }
    ObjectBase::DestroySelf();
}

// Must stay in step with EqualityFunc: two states that compare equal have to give the same hash,
// or a lookup would miss the cached one. Formats of unused slots are left out for that reason.
// Hashing the mask as well separates one format in slot 0 (0b01) from the same format in slot 1
// (0b10).
uint64_t AttachmentState::ComputeContentHash() const {
    uint64_t hash = 0;
    HashCombine(&hash, static_cast<uint32_t>(mColorAttachmentsSet.to_ulong()));
    for (uint32_t slot = 0; slot < kColorAttachmentSlotCount; ++slot) {
        if (mColorAttachmentsSet[slot]) {
            HashCombine(&hash, mColorFormats[slot]);
        }
    }
    HashCombine(&hash, mDepthStencilFormat, mSampleCount,
                static_cast<uint32_t>(mExpandResolveInfo.attachmentsToExpandResolve.to_ulong()),
                static_cast<uint32_t>(mExpandResolveInfo.resolveTargetsMask.to_ulong()), mHasPLS);
    // An empty list adds nothing here; mHasPLS, hashed above, still tells a zero-sized pixel local
    // storage from none.
    for (wgpu::TextureFormat format : mStorageAttachmentSlots) {
        HashCombine(&hash, format);
    }
    return hash;
}

bool AttachmentState::EqualityFunc::operator()(const AttachmentState* a,
                                               const AttachmentState* b) const {
    if (a->mColorAttachmentsSet != b->mColorAttachmentsSet) {
        return false;
    }
    for (uint32_t slot = 0; slot < kColorAttachmentSlotCount; ++slot) {
        // The masks are known to be equal at this point, so testing the bit in `a` covers `b` too.
        if (a->mColorAttachmentsSet[slot] && a->mColorFormats[slot] != b->mColorFormats[slot]) {
            return false;
        }
    }
    // Comparing the slot vectors also compares their lengths, so totals of 8 and 12 bytes differ
    // even when every slot is implicit.
    return a->mDepthStencilFormat == b->mDepthStencilFormat && a->mSampleCount == b->mSampleCount &&
           a->mExpandResolveInfo.attachmentsToExpandResolve ==
               b->mExpandResolveInfo.attachmentsToExpandResolve &&
           a->mExpandResolveInfo.resolveTargetsMask == b->mExpandResolveInfo.resolveTargetsMask &&
           a->mHasPLS == b->mHasPLS && a->mStorageAttachmentSlots == b->mStorageAttachmentSlots;
}

namespace {

// The cached state equal to `blueprint`, or a heap copy of it inserted in
// `cache`. After the device's destruction there is no cache: the copy is
// returned uncached.
Ref<AttachmentState> GetOrCreate(ContentLessObjectCache<AttachmentState>* cache,
                                 const AttachmentState& blueprint) {
    if (cache == nullptr) {
        return AcquireRef(new AttachmentState(blueprint));
    }
    // Looking up with the blueprint first means that a hit needs no second object.
    if (Ref<AttachmentState> cached = cache->Find(&blueprint)) {
        return cached;
    }
    Ref<AttachmentState> created = AcquireRef(new AttachmentState(blueprint));
    // Insert returns the state that is now cached. If an equal one got in after the Find, that one
    // is returned and `created` is dropped, so callers still share a single pointer.
    return cache->Insert(created.Get()).first;
}

}  // namespace

Ref<AttachmentState> DeviceBase::GetOrCreateAttachmentState(
    const Unpacked<RenderPassDescriptor>& descriptor) {
    // The blueprint lives on the heap because the destructor is protected, which rules out a local
    // object. It is only the lookup key: on a miss GetOrCreate caches a copy, and the blueprint is
    // released on return.
    Ref<AttachmentState> blueprint = AcquireRef(new AttachmentState(this, descriptor));
    return GetOrCreate(GetAttachmentStateCache(), *blueprint);
}

Ref<AttachmentState> DeviceBase::GetOrCreateAttachmentState(
    const Unpacked<RenderPipelineDescriptor>& descriptor,
    const PipelineLayoutBase* layout) {
    // The pixel-local-storage slots come from the `layout` argument; the constructor does not read
    // the descriptor's own layout field.
    Ref<AttachmentState> blueprint = AcquireRef(new AttachmentState(this, descriptor, layout));
    return GetOrCreate(GetAttachmentStateCache(), *blueprint);
}

Ref<AttachmentState> DeviceBase::GetOrCreateAttachmentState(
    const RenderBundleEncoderDescriptor* descriptor) {
    Ref<AttachmentState> blueprint = AcquireRef(new AttachmentState(this, descriptor));
    return GetOrCreate(GetAttachmentStateCache(), *blueprint);
}

}  // namespace velt::native
