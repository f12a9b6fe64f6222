// The API bind group layout object, and the device's creation of layouts
// around its cache of internal layouts.
#include "velt/native/BindGroupLayout.h"

#include <utility>
#include <vector>

#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BindGroupLayoutValidation.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/DescriptorDefaults.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"

namespace velt::native {

// Several of these handles can share one internal layout; the label and token belong to the handle
// alone.
BindGroupLayoutBase::BindGroupLayoutBase(DeviceBase* device,
                                         StringView label,
                                         Ref<BindGroupLayoutInternalBase> internalLayout,
                                         uint64_t pipelineCompatibilityToken)
    : ApiObjectBase(device, label),
      mInternalLayout(std::move(internalLayout)),
      mPipelineCompatibilityToken(pipelineCompatibilityToken) {
    TrackInDevice();
}

// Leaves mInternalLayout null and the token at its in-class default of 0, which is the state that
// GetInternalBindGroupLayout and IsEmpty treat as an error layout.
BindGroupLayoutBase::BindGroupLayoutBase(DeviceBase* device, StringView label, ErrorTag tag)
    : ApiObjectBase(device, tag, label) {
    TrackInDevice();
}

BindGroupLayoutBase::~BindGroupLayoutBase() = default;

Ref<BindGroupLayoutBase> BindGroupLayoutBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new BindGroupLayoutBase(device, label, kError));
}

ObjectType BindGroupLayoutBase::GetType() const {
    return ObjectType::BindGroupLayout;
}

DeviceBase* BindGroupLayoutBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

bool BindGroupLayoutBase::IsEmpty() const {
    return mInternalLayout == nullptr || mInternalLayout->IsEmpty();
}

// Comparing pointers is enough because the cache keeps one internal layout per content. Two
// handles sharing a layout but with tokens 0 and 7 are unequal, unless excludeToken is true. Two
// error layouts compare equal, both having a null layout and token 0. `other` must not be null.
bool BindGroupLayoutBase::IsLayoutEqual(const BindGroupLayoutBase* other, bool excludeToken) const {
    return (excludeToken || mPipelineCompatibilityToken == other->mPipelineCompatibilityToken) &&
           mInternalLayout.Get() == other->mInternalLayout.Get();
}

// Nothing is released here: the internal layout's reference goes with the member when the handle
// is deleted, so the layout stays readable after destruction.
void BindGroupLayoutBase::DestroyImpl() {}

ResultOrError<Ref<BindGroupLayoutInternalBase>> DeviceBase::GetOrCreateBindGroupLayoutInternal(
    const BindGroupLayoutDescriptor* descriptor) {
    // The blueprint only serves the lookup: it is never linked, so dropping
    // it runs no DestroyImpl.
    Ref<BindGroupLayoutInternalBase> blueprint = AcquireRef(
        new BindGroupLayoutInternalBase(this, descriptor, BindGroupLayoutInternalBase::kUntracked));
    // The hash has to be set before the blueprint is handed to the cache for the lookup.
    blueprint->SetContentHash(blueprint->ComputeContentHash());

    ContentLessObjectCache<BindGroupLayoutInternalBase>* cache = GetBindGroupLayoutCache();
    if (Ref<BindGroupLayoutInternalBase> cached = cache->Find(blueprint.Get())) {
        return cached;
    }
    Ref<BindGroupLayoutInternalBase> created;
    // Reached only on a miss, so the backend does no work for content that is already cached.
    VELT_TRY_ASSIGN(created, CreateBindGroupLayoutImpl(descriptor));
    // Both objects come from the same descriptor, so the hash is carried over instead of being
    // computed again. It must be in place before Insert.
    created->SetContentHash(blueprint->GetContentHash());
    // Returns the object the cache settled on rather than `created`. IsLayoutEqual depends on all
    // handles with equal content pointing at that one object.
    return cache->Insert(created.Get()).first;
}

ResultOrError<Ref<BindGroupLayoutBase>> DeviceBase::CreateBindGroupLayout(
    const BindGroupLayoutDescriptor* descriptor,
    bool allowInternalBinding) {
    // The order matters: defaults are filled in before validation and before the cache lookup, so
    // an entry with an Undefined buffer type and one that names the default type outright end up
    // sharing one internal layout.
    VELT_TRY(ValidateIsAlive());
    // The enum defaults first: an Undefined type, sample type or access of a
    // used binding is its default; an unused binding (0) stays unused.
    std::vector<BindGroupLayoutEntry> entries;
    BindGroupLayoutDescriptor withDefaults;
    // A descriptor without usable entries passes through unchanged, including a null array with a
    // non-zero count, which is left for validation to judge.
    if (descriptor != nullptr && descriptor->entryCount > 0 && descriptor->entries != nullptr) {
        entries.assign(descriptor->entries, descriptor->entries + descriptor->entryCount);
        for (BindGroupLayoutEntry& entry : entries) {
            // The four binding kinds are tested independently, since validation has not yet run
            // and an entry may set none or several of them.
            if (ReadEnumBits<uint32_t>(entry.buffer.type) != WGPUBufferBindingType_BindingNotUsed) {
                entry.buffer = WithDefaults(entry.buffer);
            }
            if (ReadEnumBits<uint32_t>(entry.sampler.type) !=
                WGPUSamplerBindingType_BindingNotUsed) {
                entry.sampler = WithDefaults(entry.sampler);
            }
            if (ReadEnumBits<uint32_t>(entry.texture.sampleType) !=
                WGPUTextureSampleType_BindingNotUsed) {
                entry.texture = WithDefaults(entry.texture);
            }
            if (ReadEnumBits<uint32_t>(entry.storageTexture.access) !=
                WGPUStorageTextureAccess_BindingNotUsed) {
                entry.storageTexture = WithDefaults(entry.storageTexture);
            }
        }
        withDefaults = *descriptor;
        // The copy is shallow: only the entries pointer is replaced, while other pointers still
        // lead to the caller's data. The vector dies when this method returns, so nothing may hold
        // on to this descriptor.
        withDefaults.entries = entries.data();
        // From here on, validation, its error message and the lookup all see the filled-in
        // entries, while the caller's array stays unmodified.
        descriptor = &withDefaults;
    }
    if (!IsToggleEnabled(Toggle::SkipValidation)) {
        VELT_TRY_CONTEXT(ValidateBindGroupLayoutDescriptor(this, descriptor, allowInternalBinding),
                         "validating %s", descriptor);
    }
    return GetOrCreateBindGroupLayout(descriptor, /*pipelineCompatibilityToken=*/0);
}

ResultOrError<Ref<BindGroupLayoutBase>> DeviceBase::GetOrCreateBindGroupLayout(
    const BindGroupLayoutDescriptor* descriptor,
    uint64_t pipelineCompatibilityToken) {
    Ref<BindGroupLayoutInternalBase> internalLayout;
    VELT_TRY_ASSIGN(internalLayout, GetOrCreateBindGroupLayoutInternal(descriptor));
    // A new handle is made on each call, even when the internal layout came from the cache, so two
    // equal descriptors give two objects that IsLayoutEqual matches if their tokens agree.
    return AcquireRef(new BindGroupLayoutBase(this, descriptor->label, std::move(internalLayout),
                                              pipelineCompatibilityToken));
}

BindGroupLayoutBase* DeviceBase::APICreateBindGroupLayout(
    const BindGroupLayoutDescriptor* descriptor) {
    return CreateForApi<BindGroupLayoutBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::None,
        "calling %s.CreateBindGroupLayout(%s).", descriptor,
        [&] { return CreateBindGroupLayout(descriptor, /*allowInternalBinding=*/false); },
        [&] { return BindGroupLayoutBase::MakeError(this, descriptor->label); });
}

DeviceLockGuard LockBindGroupLayoutDeviceForEntry(WGPUBindGroupLayout layout) {
    // A null handle gives an empty guard, as there is no device to reach through it.
    return layout != nullptr ? FromAPI(layout)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
