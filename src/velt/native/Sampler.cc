// The frontend sampler: its fields, cache identity, descriptor rules and the
// device's creation of samplers through its sampler cache.
#include "velt/native/Sampler.h"

#include <cmath>
#include <utility>

#include "velt/native/DescriptorDefaults.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/HashUtils.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/ValidationUtils_autogen.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Value-initialised, so each conversion field not set here is 0. Constructors start from this
// value, which lets samplers without a conversion compare and hash alike on these fields.
YCbCrVkDescriptor DefaultYCbCrDescriptor() {
    YCbCrVkDescriptor descriptor = {};
    descriptor.chain.sType = WGPUSType_YCbCrVkDescriptor;
    descriptor.vkChromaFilter = WGPUFilterMode_Nearest;
    return descriptor;
}

// Must run before the range rules on the clamps: a comparison with NaN is false, so NaN would slip
// through both the negative test and the min/max test.
MaybeError ValidateSamplerFloat(const char* name, float value) {
    VELT_INVALID_IF(!std::isfinite(value), "%s (%f) is Nan or Inf.", name, value);
    return {};
}

}  // namespace

// The clamps and anisotropy repeat the member initialisers of SamplerBase, which a null descriptor
// leaves in place. Change both together, or the two ways of asking for defaults yield different
// samplers.
SamplerDescriptor DefaultSamplerDescriptor() {
    SamplerDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.lodMinClamp = 0.0f;
    descriptor.lodMaxClamp = 32.0f;
    descriptor.maxAnisotropy = 1;
    return WithDefaults(descriptor);
}

MaybeError ValidateSamplerDescriptor(DeviceBase* device, const SamplerDescriptor* descriptor) {
    const Unpacked<SamplerDescriptor> unpacked = Unpack(descriptor);
    VELT_TRY(ValidateSamplerFloat("lodMinClamp", descriptor->lodMinClamp));
    VELT_TRY(ValidateSamplerFloat("lodMaxClamp", descriptor->lodMaxClamp));
    // Strictly below zero, so 0.0 passes and so does -0.0, which EqualityFunc later treats as the
    // same clamp.
    VELT_INVALID_IF(descriptor->lodMinClamp < 0 || descriptor->lodMaxClamp < 0,
                    "LOD clamp bounds [%f, %f] contain contain a negative number.",
                    descriptor->lodMinClamp, descriptor->lodMaxClamp);
    // Equal bounds are accepted: [3, 3] pins the level, while [4, 2] is refused.
    VELT_INVALID_IF(descriptor->lodMinClamp > descriptor->lodMaxClamp,
                    "LOD min clamp (%f) is larger than the max clamp (%f).",
                    descriptor->lodMinClamp, descriptor->lodMaxClamp);

    // Widened for the %f in the messages; the rules themselves test the integer field.
    const double maxAnisotropy = descriptor->maxAnisotropy;
    VELT_INVALID_IF(descriptor->maxAnisotropy == 0, "Max anisotropy (%f) is less than 1.",
                    maxAnisotropy);
    // Runs before the enum checks below, so with anisotropy 4 an unknown filter value is reported
    // here as not being Linear.
    if (descriptor->maxAnisotropy > 1) {
        // Anisotropic filtering interpolates between mip levels and texels
        // alike, so every filter must be linear.
        VELT_INVALID_IF(descriptor->minFilter != WGPUFilterMode_Linear ||
                            descriptor->magFilter != WGPUFilterMode_Linear ||
                            descriptor->mipmapFilter != WGPUMipmapFilterMode_Linear,
                        "One of minFilter (%s), magFilter (%s) or mipmapFilter (%s) is not %s "
                        "while using anisotropic filter (maxAnisotropy is %f)",
                        static_cast<wgpu::FilterMode>(descriptor->minFilter),
                        static_cast<wgpu::FilterMode>(descriptor->magFilter),
                        static_cast<wgpu::MipmapFilterMode>(descriptor->mipmapFilter),
                        wgpu::FilterMode::Linear, maxAnisotropy);
    }

    // With an anisotropy of 1 the block above is skipped, and these are the first checks the
    // filter values meet.
    VELT_TRY(ValidateFilterMode(static_cast<wgpu::FilterMode>(descriptor->minFilter)));
    VELT_TRY(ValidateFilterMode(static_cast<wgpu::FilterMode>(descriptor->magFilter)));
    VELT_TRY(
        ValidateMipmapFilterMode(static_cast<wgpu::MipmapFilterMode>(descriptor->mipmapFilter)));
    VELT_TRY(ValidateAddressMode(static_cast<wgpu::AddressMode>(descriptor->addressModeU)));
    VELT_TRY(ValidateAddressMode(static_cast<wgpu::AddressMode>(descriptor->addressModeV)));
    VELT_TRY(ValidateAddressMode(static_cast<wgpu::AddressMode>(descriptor->addressModeW)));
    VELT_TRY(ValidateCompareFunction(static_cast<wgpu::CompareFunction>(descriptor->compare)));

    // The presence of the chained struct is what counts: one with all fields zero still needs the
    // feature.
    VELT_INVALID_IF(unpacked.Get<YCbCrVkDescriptor>() != nullptr &&
                        !device->HasFeature(Feature::YCbCrVulkanSamplers),
                    "%s is not enabled.", wgpu::FeatureName::YCbCrVulkanSamplers);
    return {};
}

// Has to agree with ComputeContentHash: samplers equal here must hash alike, or the cache misses
// them. A new field that affects sampling belongs in both. The label is left out, so samplers that
// differ only by label are shared.
bool SamplerBase::EqualityFunc::operator()(const SamplerBase* a, const SamplerBase* b) const {
    // More than a shortcut: with validation off a clamp can be NaN, which is unequal to itself,
    // and this keeps such a sampler equal to itself.
    if (a == b) {
        return true;
    }
    // Compared field by field rather than as raw bytes, so the chain header and padding play no
    // part. forceExplicitReconstruction counts as a yes or no: 1 and 2 match.
    const YCbCrVkDescriptor& x = a->mYCbCrDescriptor;
    const YCbCrVkDescriptor& y = b->mYCbCrDescriptor;
    // The clamps compare as numbers: -0.0 equals 0.0.
    return a->mAddressModeU == b->mAddressModeU && a->mAddressModeV == b->mAddressModeV &&
           a->mAddressModeW == b->mAddressModeW && a->mMagFilter == b->mMagFilter &&
           a->mMinFilter == b->mMinFilter && a->mMipmapFilter == b->mMipmapFilter &&
           a->mLodMinClamp == b->mLodMinClamp && a->mLodMaxClamp == b->mLodMaxClamp &&
           a->mCompareFunction == b->mCompareFunction && a->mMaxAnisotropy == b->mMaxAnisotropy &&
           a->mIsYCbCr == b->mIsYCbCr && x.vkFormat == y.vkFormat &&
           x.vkYCbCrModel == y.vkYCbCrModel && x.vkYCbCrRange == y.vkYCbCrRange &&
           x.vkComponentSwizzleRed == y.vkComponentSwizzleRed &&
           x.vkComponentSwizzleGreen == y.vkComponentSwizzleGreen &&
           x.vkComponentSwizzleBlue == y.vkComponentSwizzleBlue &&
           x.vkComponentSwizzleAlpha == y.vkComponentSwizzleAlpha &&
           x.vkXChromaOffset == y.vkXChromaOffset && x.vkYChromaOffset == y.vkYChromaOffset &&
           x.vkChromaFilter == y.vkChromaFilter &&
           (x.forceExplicitReconstruction != 0) == (y.forceExplicitReconstruction != 0) &&
           x.externalFormat == y.externalFormat;
}

// Linking comes last, after the delegated constructor has set the fields and the hash.
SamplerBase::SamplerBase(DeviceBase* device, const SamplerDescriptor* descriptor)
    : SamplerBase(device, descriptor, kUntracked) {
    TrackInDevice();
}

SamplerBase::SamplerBase(DeviceBase* device, const SamplerDescriptor* descriptor, UntrackedTag)
    : ApiObjectBase(device, descriptor != nullptr ? descriptor->label : kNullStringView),
      mYCbCrDescriptor(DefaultYCbCrDescriptor()) {
    // The hash is computed from the members, so Build has to fill them first.
    Build(descriptor);
    SetContentHash(ComputeContentHash());
}

// Skips Build and the content hash: an error sampler keeps the member defaults and is linked into
// the device without being looked up in the cache.
SamplerBase::SamplerBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label), mYCbCrDescriptor(DefaultYCbCrDescriptor()) {
    TrackInDevice();
}

SamplerBase::~SamplerBase() = default;

void SamplerBase::Build(const SamplerDescriptor* descriptor) {
    if (descriptor == nullptr) {
        return;
    }
    mAddressModeU = descriptor->addressModeU;
    mAddressModeV = descriptor->addressModeV;
    mAddressModeW = descriptor->addressModeW;
    mMagFilter = descriptor->magFilter;
    mMinFilter = descriptor->minFilter;
    mMipmapFilter = descriptor->mipmapFilter;
    mLodMinClamp = descriptor->lodMinClamp;
    mLodMaxClamp = descriptor->lodMaxClamp;
    mCompareFunction = descriptor->compare;
    mMaxAnisotropy = descriptor->maxAnisotropy;
    // mIsYCbCr records that a conversion was chained, so a chained conversion holding just default
    // values still differs from none at all.
    if (const YCbCrVkDescriptor* yCbCr = Unpack(descriptor).Get<YCbCrVkDescriptor>()) {
        mIsYCbCr = true;
        mYCbCrDescriptor = *yCbCr;
        // The struct is copied but its next pointer still refers to the caller's chain, which may
        // be gone once creation returns.
        mYCbCrDescriptor.chain.next = nullptr;
    }
}

Ref<SamplerBase> SamplerBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new SamplerBase(device, kError, label));
}

ObjectType SamplerBase::GetType() const {
    return ObjectType::Sampler;
}

DeviceBase* SamplerBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

// One linear filter is enough, unlike the anisotropy rule, which needs all three. The chroma
// filter of a conversion is not considered.
bool SamplerBase::IsFiltering() const {
    return mMinFilter == WGPUFilterMode_Linear || mMagFilter == WGPUFilterMode_Linear ||
           mMipmapFilter == WGPUMipmapFilterMode_Linear;
}

uint64_t SamplerBase::ComputeContentHash() const {
    uint64_t hash = 0;
    HashCombine(&hash, mAddressModeU, mAddressModeV, mAddressModeW, mMagFilter, mMinFilter,
                mMipmapFilter);
    HashCombineFloat(&hash, mLodMinClamp);
    HashCombineFloat(&hash, mLodMaxClamp);
    HashCombine(&hash, mCompareFunction, mMaxAnisotropy, mIsYCbCr);
    const YCbCrVkDescriptor& y = mYCbCrDescriptor;
    HashCombine(&hash, y.vkFormat, y.vkYCbCrModel, y.vkYCbCrRange, y.vkComponentSwizzleRed,
                y.vkComponentSwizzleGreen, y.vkComponentSwizzleBlue, y.vkComponentSwizzleAlpha,
                y.vkXChromaOffset, y.vkYChromaOffset, y.vkChromaFilter);
    // Reduced to a bool as in EqualityFunc; hashing the raw value would give 1 and 2 different
    // hashes for equal samplers.
    HashCombine(&hash, y.forceExplicitReconstruction != 0, y.externalFormat);
    return hash;
}

// A sampler that was not cached, such as the lookup blueprint, has no cache to leave.
void SamplerBase::DestroyImpl() {
    if (ContentLessObjectCache<SamplerBase>* cache = GetCache()) {
        cache->Erase(this);
    }
}

// Defaults, validates, then looks for an equal sampler before building one. The order matters: an
// undefined filter and an explicit Nearest should reach the cache as the same key.
ResultOrError<Ref<SamplerBase>> DeviceBase::CreateSampler(const SamplerDescriptor* descriptor) {
    VELT_TRY(ValidateIsAlive());
    // Undefined address modes and filters take their defaults before any
    // rule sees them.
    const SamplerDescriptor defaulted =
        descriptor != nullptr ? WithDefaults(*descriptor) : DefaultSamplerDescriptor();
    if (IsValidationEnabled()) {
        VELT_TRY_CONTEXT(ValidateSamplerDescriptor(this, &defaulted), "validating %s", &defaulted);
    }
    // The blueprint only serves the lookup: it is never linked.
    Ref<SamplerBase> blueprint =
        AcquireRef(new SamplerBase(this, &defaulted, SamplerBase::kUntracked));
    ContentLessObjectCache<SamplerBase>* cache = GetSamplerCache();
    // On a hit the existing sampler is returned with the label it was first created with, and the
    // blueprint is dropped.
    if (Ref<SamplerBase> cached = cache->Find(blueprint.Get())) {
        return cached;
    }
    Ref<SamplerBase> created;
    VELT_TRY_ASSIGN(created, CreateSamplerImpl(&defaulted));
    // Returns the entry Insert hands back rather than `created`, so the caller shares the sampler
    // the cache holds.
    return cache->Insert(created.Get()).first;
}

// The plain frontend sampler, made with the linking constructor, unlike the blueprint.
ResultOrError<Ref<SamplerBase>> DeviceBase::CreateSamplerImpl(const SamplerDescriptor* descriptor) {
    return AcquireRef(new SamplerBase(this, descriptor));
}

// The first lambda does the work and the second supplies an error sampler. The second reads the
// label from the raw descriptor, which may be null, hence its own check.
SamplerBase* DeviceBase::APICreateSampler(const SamplerDescriptor* descriptor) {
    return CreateForApi<SamplerBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateSampler(%s).", descriptor, [&] { return CreateSampler(descriptor); },
        [&] {
            return SamplerBase::MakeError(
                this, descriptor != nullptr ? descriptor->label : kNullStringView);
        });
}

// A null handle gets a default-constructed guard, since there is no sampler to reach a device
// through.
DeviceLockGuard LockSamplerDeviceForEntry(WGPUSampler sampler) {
    return sampler != nullptr ? FromAPI(sampler)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
