// Textures: construction with their internal usages, sizes per aspect and mip
// level, initialisation tracking, the device's texture creation road and the
// texture entries' device lock.
#include "velt/native/Texture.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "velt/native/CopyBlits.h"
#include "velt/native/DescriptorDefaults.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectFormat.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/SharedResourceMemory.h"
#include "velt/native/TextureValidation.h"
#include "velt/native/TextureView.h"
#include "velt/native/Toggles.h"

namespace velt::native {

namespace {

using wgpu::TextureFormat;
using wgpu::TextureUsage;

// The format record of error textures: no aspects, no capabilities.
constexpr Format kErrorTextureFormat = {};

// True if at least one of the bits is set, not only if all are. A mask of several bits therefore
// asks whether any of them is present, which IsReadOnly relies on.
constexpr bool HasUsageBits(TextureUsage usage, TextureUsage bits) {
    return (usage & bits) != TextureUsage::None;
}

// `value` >> `shift`, at least 1; shifts past the width give 1 instead of
// undefined behaviour.
uint32_t MipDimension(uint32_t value, uint32_t shift) {
    if (shift >= 32) {
        return 1;
    }
    // A width of 5 gives 5, 2, 1, 1 for shifts 0 to 3. A value of 0 also gives 1.
    return std::max(1u, value >> shift);
}

// Halves a plane dimension, leaving 1 (and 0) as they are.
uint32_t HalveAboveOne(uint32_t value) {
    // Odd values round down: 5 becomes 2.
    return value > 1 ? value / 2 : value;
}

uint32_t RoundUpToMultiple(uint32_t value, uint32_t multiple) {
    // Also keeps a multiple of 0 away from the division below.
    if (multiple <= 1) {
        return value;
    }
    // Adding multiple - 1 before the truncating division rounds up: 5 to a multiple of 4 is (5 +
    // 3) / 4 * 4 = 8, while 8 stays 8.
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

// Widens a usage with what the enabled toggles and features need, and never removes a bit. The
// steps are order-dependent, because most test the usage as widened so far: a render attachment
// with three mip levels may gain CopySrc and CopyDst from the resolve step, and these then count
// in the two copy steps below. Moving a step can therefore change the result.
TextureUsage AddInternalUsages(const DeviceBase* device,
                               TextureUsage usage,
                               const Format& format,
                               uint32_t sampleCount,
                               uint32_t mipLevelCount,
                               uint32_t arrayLayerCount) {
    // Kept for the last step, which must see whether the caller asked for RenderAttachment and not
    // whether the drawn copies added it.
    const TextureUsage given = usage;
    auto toggle = [device](Toggle t) { return device->IsToggleEnabled(t); };

    // Resolving into level and layer zero only, then copying into place.
    if (toggle(Toggle::AlwaysResolveIntoZeroLevelAndLayer) &&
        (arrayLayerCount > 1 || mipLevelCount > 1) &&
        HasUsageBits(usage, TextureUsage::RenderAttachment)) {
        usage |= TextureUsage::CopySrc | TextureUsage::CopyDst;
    }

    // Copies into the texture that are drawn.
    if (HasUsageBits(usage, TextureUsage::CopyDst)) {
        // One matching reason is enough. For a format with both depth and stencil, a toggle for
        // either aspect gives the whole texture the usage.
        const bool drawnCopy =
            (format.HasDepth() &&
             (toggle(Toggle::UseBlitForBufferToDepthTextureCopy) ||
              toggle(Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource))) ||
            (format.HasStencil() && toggle(Toggle::UseBlitForBufferToStencilTextureCopy)) ||
            (toggle(Toggle::UseBlitForB2t) &&
             IsFormatSupportedByBufferToTextureBlit(format.format));
        if (drawnCopy) {
            usage |= TextureUsage::RenderAttachment;
        }
    }

    // Copies out of the texture that sample it.
    if (HasUsageBits(usage, TextureUsage::CopySrc)) {
        const TextureFormat f = format.format;
        // Each term pairs a format or aspect with the toggle that makes its copies sample the
        // texture, so a toggle has no effect on formats outside its term. A new sampled copy path
        // needs a term here, or its source would lack TextureBinding.
        const bool sampledCopy =
            (IsSnorm8Format(f) && toggle(Toggle::UseBlitForSnormTextureToBufferCopy)) ||
            (f == TextureFormat::BGRA8Unorm &&
             toggle(Toggle::UseBlitForBgra8unormTextureToBufferCopy)) ||
            (f == TextureFormat::RGB9E5Ufloat &&
             toggle(Toggle::UseBlitForRgb9e5ufloatTextureCopy)) ||
            (f == TextureFormat::RG11B10Ufloat &&
             toggle(Toggle::UseBlitForRg11b10ufloatTextureCopy)) ||
            ((f == TextureFormat::R16Float || f == TextureFormat::RG16Float ||
              f == TextureFormat::RGBA16Float) &&
             toggle(Toggle::UseBlitForFloat16TextureCopy)) ||
            ((f == TextureFormat::R32Float || f == TextureFormat::RG32Float ||
              f == TextureFormat::RGBA32Float) &&
             toggle(Toggle::UseBlitForFloat32TextureCopy)) ||
            (format.HasDepth() &&
             (toggle(Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource) ||
              (f == TextureFormat::Depth16Unorm &&
               toggle(Toggle::UseBlitForDepth16unormTextureToBufferCopy)) ||
              (f == TextureFormat::Depth32Float &&
               toggle(Toggle::UseBlitForDepth32floatTextureToBufferCopy)))) ||
            (format.HasStencil() && toggle(Toggle::UseBlitForStencilTextureToBufferCopy)) ||
            (toggle(Toggle::UseBlitForT2b) && IsFormatSupportedByTextureToBufferBlit(f));
        if (sampledCopy) {
            usage |= TextureUsage::TextureBinding;
        }
    }

    // StorageBinding does not say whether the texture will be read or written, so the internal
    // usages for both are added.
    if (HasUsageBits(usage, TextureUsage::StorageBinding)) {
        usage |= kWriteOnlyStorageTextureUsage | kReadOnlyStorageTextureUsage;
    }

    // A partial load of a multisampled attachment samples its resolve source.
    if (device->HasFeature(Feature::VeltPartialLoadResolveTexture) && sampleCount > 1 &&
        HasUsageBits(given, TextureUsage::RenderAttachment)) {
        usage |= TextureUsage::TextureBinding;
    }
    return usage;
}

// TextureBase

TextureBase::TextureBase(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor)
    : SharedResource(device, descriptor->label),
      mDimension(static_cast<wgpu::TextureDimension>(descriptor->dimension)),
      mCompatibilityTextureBindingViewDimension(
          ResolveDefaultCompatibilityTextureBindingViewDimension(device, descriptor)),
      mFormat(&device->LookUpFormat(static_cast<TextureFormat>(descriptor->format))),
      mSize(descriptor->size),
      mMipLevelCount(descriptor->mipLevelCount),
      mSampleCount(descriptor->sampleCount),
      mUsage(static_cast<TextureUsage>(descriptor->usage)),
      mInternalUsage(static_cast<TextureUsage>(descriptor->usage)),
      mFormatValue(static_cast<TextureFormat>(descriptor->format)) {
    // The count is computed from the dimension, size, mip levels and format, so it can only be
    // taken once the initialiser list has set them. Every subresource starts uninitialised.
    mIsSubresourceInitialized.assign(GetSubresourceCount(), false);

    // Collects only formats that differ from the texture's own. A format listed twice sets the
    // same bit again and does no harm.
    for (size_t i = 0; i < descriptor->viewFormatCount; ++i) {
        const auto viewFormat = static_cast<TextureFormat>(descriptor->viewFormats[i]);
        if (viewFormat == mFormatValue) {
            continue;
        }
        const uint32_t index = ComputeFormatIndex(viewFormat);
        // Only reachable unchecked with skip_validation.
        if (index < kKnownFormatCount) {
            mViewFormats.set(index);
        }
    }

    // The chained usages go into the internal usage alone. mUsage stays as the descriptor gave it,
    // and that is what HasTextureBindingUsage and IsReadOnly look at.
    if (const auto* internalUsage = descriptor.Get<VeltTextureInternalUsageDescriptor>()) {
        mInternalUsage |= static_cast<TextureUsage>(internalUsage->internalUsage);
    }
    // Must follow the merge above, so that chained usages also bring in what they need: a chained
    // CopyDst can lead to RenderAttachment.
    mInternalUsage = AddInternalUsages(device, mInternalUsage, *mFormat, mSampleCount,
                                       mMipLevelCount, GetArrayLayers());
}

// Takes over the descriptor's plain values without checking them, and accepts a null descriptor,
// which leaves the member defaults. mFormat points at the empty record while mFormatValue keeps
// the requested format, so code that needs aspects or block sizes must not expect them here. The
// initialisation flags are not allocated.
TextureBase::TextureBase(DeviceBase* device, const TextureDescriptor* descriptor, ErrorTag tag)
    : SharedResource(device, tag, descriptor != nullptr ? descriptor->label : kNullStringView),
      mFormat(&kErrorTextureFormat) {
    if (descriptor != nullptr) {
        mDimension = static_cast<wgpu::TextureDimension>(descriptor->dimension);
        mSize = descriptor->size;
        mMipLevelCount = descriptor->mipLevelCount;
        mSampleCount = descriptor->sampleCount;
        mUsage = static_cast<TextureUsage>(descriptor->usage);
        mFormatValue = static_cast<TextureFormat>(descriptor->format);
    }
}

TextureBase::~TextureBase() = default;

// Works with a null descriptor too. The device tracks the error texture like an object it has to
// know of, and the caller gets the only reference made here.
Ref<TextureBase> TextureBase::MakeError(DeviceBase* device, const TextureDescriptor* descriptor) {
    Ref<TextureBase> texture = AcquireRef(new TextureBase(device, descriptor, kError));
    texture->TrackInDevice();
    return texture;
}

ObjectType TextureBase::GetType() const {
    return ObjectType::Texture;
}

// Uses mFormatValue rather than mFormat, so the label of an error texture still names the format
// that was asked for.
void TextureBase::FormatLabel(std::string* sink) const {
    AppendTextureLabel(sink, GetLabel(), IsError(), mDimension, mSize, mFormatValue);
}

void TextureBase::DestroyImpl() {
    // Set before the views are destroyed, so IsDestroyed already answers true while they go. The
    // access bit in the same state word is left as it is.
    mState |= kDestroyed;
    mViews.Destroy();
}

DeviceBase* TextureBase::GetDevice() const {
    // Only devices own textures.
    return static_cast<DeviceBase*>(GetOwner());
}

uint32_t TextureBase::GetWidth(Aspect aspect) const {
    return GetAspectSize(aspect).width;
}

uint32_t TextureBase::GetHeight(Aspect aspect) const {
    return GetAspectSize(aspect).height;
}

// In a 3D texture depthOrArrayLayers is a depth, so there is one layer: 16x16x8 has one layer in
// 3D and eight in 2D. The subresource count and index both build on this.
uint32_t TextureBase::GetArrayLayers() const {
    return mDimension == wgpu::TextureDimension::e3D ? 1 : mSize.depthOrArrayLayers;
}

// Widens only the internal usage; the usage given by the descriptor does not change.
void TextureBase::AddInternalUsage(TextureUsage usage) {
    mInternalUsage |= usage;
}

// A TextureBinding that was only added internally, for example for a sampled copy, does not count
// here.
bool TextureBase::HasTextureBindingUsage() const {
    return HasUsageBits(mUsage, TextureUsage::TextureBinding);
}

bool TextureBase::IsReadOnly() const {
    constexpr TextureUsage kReadOnlyUsages = TextureUsage::CopySrc | TextureUsage::TextureBinding |
                                             kReadOnlyStorageTextureUsage |
                                             kReadOnlyRenderAttachmentUsage;
    // A single bit outside the mask makes the texture writable. A texture with no usage at all
    // counts as read-only.
    return !HasUsageBits(mUsage, ~kReadOnlyUsages);
}

SubresourceRange TextureBase::GetAllSubresources() const {
    return SubresourceRange::MakeFull(mFormat->aspects, GetArrayLayers(), mMipLevelCount);
}

// With two aspects, six layers and three mip levels this is 2 * 6 * 3 = 36. It sizes the flag
// vector, so it has to cover every index GetSubresourceIndex can give.
uint32_t TextureBase::GetSubresourceCount() const {
    return AspectCount(mFormat->aspects) * GetArrayLayers() * mMipLevelCount;
}

uint32_t TextureBase::GetSubresourceIndex(uint32_t mipLevel,
                                          uint32_t arrayLayer,
                                          Aspect aspect) const {
    // Mip levels vary fastest, then layers, then aspects. With three levels and six layers, level
    // 1 of layer 2 in the aspect with index 1 is 1 + (2 + 6 * 1) * 3 = 25. Nothing is
    // range-checked: a level that is too large would land on another layer's entry. The aspect
    // must be a single one.
    return mipLevel + (arrayLayer + GetArrayLayers() * GetAspectIndex(aspect)) * mMipLevelCount;
}

Extent3D TextureBase::GetAspectSize(Aspect aspect) const {
    Extent3D size = mSize;
    // Only the second plane of a multi-planar format can be smaller than the texture; every other
    // aspect has the full size.
    if (aspect != Aspect::Plane1 || !mFormat->IsMultiPlanar()) {
        return size;
    }
    // Chroma subsampling of the second plane: 1 is 4:2:0, 2 is 4:2:2, 3 is
    // 4:4:4 (a multi-planar format has no other).
    switch (mFormat->subsampling) {
        // A 1920x1080 texture has a 960x540 second plane here, and a 960x1080 one in the next
        // case.
        case 1:
            size.width = HalveAboveOne(size.width);
            size.height = HalveAboveOne(size.height);
            break;
        case 2:
            size.width = HalveAboveOne(size.width);
            break;
        case 3:
            break;
    }
    return size;
}

// The size of one level in texels, before any rounding to blocks. It shrinks from the aspect's
// size, so level 1 of the 4:2:0 second plane of a 1920x1080 texture is 480x270. Height stays 1 for
// 1D textures and only 3D textures have a depth: 16x8x4 at level 2 is 4x2x1. Array layers are not
// reported; GetMipLevelSubresourceVirtualSize puts them in.
Extent3D TextureBase::GetMipLevelVirtualSize(uint32_t mipLevel, Aspect aspect) const {
    const Extent3D aspectSize = GetAspectSize(aspect);
    Extent3D size = {MipDimension(aspectSize.width, mipLevel), 1, 1};
    if (mDimension != wgpu::TextureDimension::e1D) {
        size.height = MipDimension(aspectSize.height, mipLevel);
    }
    if (mDimension == wgpu::TextureDimension::e3D) {
        size.depthOrArrayLayers = MipDimension(aspectSize.depthOrArrayLayers, mipLevel);
    }
    return size;
}

Extent3D TextureBase::GetMipLevelSubresourceVirtualSize(uint32_t mipLevel, Aspect aspect) const {
    Extent3D size = GetMipLevelVirtualSize(mipLevel, aspect);
    // Layers do not shrink with the mip level: a 16x16 texture with six layers is 4x4x6 at level
    // 2.
    if (mDimension == wgpu::TextureDimension::e2D) {
        size.depthOrArrayLayers = mSize.depthOrArrayLayers;
    }
    return size;
}

Extent3D TextureBase::GetMipLevelPhysicalSize(uint32_t mipLevel, Aspect aspect) const {
    Extent3D size = GetMipLevelVirtualSize(mipLevel, aspect);
    // Smaller levels of a compressed texture need not end on a block edge, yet whole blocks are
    // stored. With 4x4 blocks, level 1 of a 12x12 texture is 6x6 texels but 8x8 in physical size.
    // Level 0 is returned unrounded.
    if (mFormat->isCompressed && mipLevel > 0) {
        const TexelBlockInfo& block = mFormat->GetAspectInfo(aspect).block;
        size.width = RoundUpToMultiple(size.width, block.width);
        size.height = RoundUpToMultiple(size.height, block.height);
    }
    return size;
}

bool TextureBase::CoversFullSubresource(uint32_t mipLevel,
                                        Aspect aspect,
                                        const Extent3D& extent) const {
    // Compares with the physical size, so in the 12x12 example an extent of 8x8 covers level 1 and
    // 6x6 does not. Only the extent is known here, not its origin, and for 2D textures the number
    // of layers is ignored.
    const Extent3D size = GetMipLevelPhysicalSize(mipLevel, aspect);
    switch (mDimension) {
        case wgpu::TextureDimension::e1D:
            return extent.width == size.width;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            return extent.width == size.width && extent.height == size.height;
        case wgpu::TextureDimension::e3D:
            return extent.width == size.width && extent.height == size.height &&
                   extent.depthOrArrayLayers == size.depthOrArrayLayers;
    }
    // Reached only when the dimension holds a value outside the cases above.
    return false;
}

std::string TextureBase::GetSizeLabel() const {
    return TextureSizeText(mDimension, mSize);
}

// True only if every subresource in the range is initialised; a range without aspects, layers or
// levels is therefore true as well.
bool TextureBase::IsSubresourceInitialized(const SubresourceRange& range) const {
    // The aspect mask is taken apart bit by bit because GetSubresourceIndex works on one aspect at
    // a time. An aspect beyond the low eight bits would be passed over here and in
    // SetSubresourceInitialized.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const auto aspect = static_cast<Aspect>(1u << bit);
        if (!HasAspect(range.aspects, aspect)) {
            continue;
        }
        for (uint32_t layer = range.baseArrayLayer; layer < range.baseArrayLayer + range.layerCount;
             ++layer) {
            for (uint32_t mip = range.baseMipLevel; mip < range.baseMipLevel + range.levelCount;
                 ++mip) {
                if (!mIsSubresourceInitialized[GetSubresourceIndex(mip, layer, aspect)]) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Walks the range just as IsSubresourceInitialized does, so the two must stay in step. The range
// has to lie within the texture, as the flag vector is indexed without a check.
void TextureBase::SetSubresourceInitialized(bool initialized, const SubresourceRange& range) {
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const auto aspect = static_cast<Aspect>(1u << bit);
        if (!HasAspect(range.aspects, aspect)) {
            continue;
        }
        for (uint32_t layer = range.baseArrayLayer; layer < range.baseArrayLayer + range.layerCount;
             ++layer) {
            for (uint32_t mip = range.baseMipLevel; mip < range.baseMipLevel + range.levelCount;
                 ++mip) {
                mIsSubresourceInitialized[GetSubresourceIndex(mip, layer, aspect)] = initialized;
            }
        }
    }
}

void TextureBase::SetInitialized(bool initialized) {
    SetSubresourceInitialized(initialized, GetAllSubresources());
}

bool TextureBase::IsInitialized() const {
    return IsSubresourceInitialized(GetAllSubresources());
}

void TextureBase::OnBeginAccess() {
    mState |= kHasAccess;
}

ExecutionSerial TextureBase::OnEndAccess() {
    mState &= ~kHasAccess;
    // Hands over the serial of the last use and resets the member in one step, so a later access
    // period does not report a use from this one.
    return std::exchange(mLastUsageSerial, kBeginningOfGPUTime);
}

bool TextureBase::HasAccess() const {
    return (mState & kHasAccess) != 0;
}

bool TextureBase::IsDestroyed() const {
    return (mState & kDestroyed) != 0;
}

MaybeError TextureBase::ValidateCanUseInSubmitNow() const {
    // Checked before access, so a destroyed texture is reported as destroyed even if its access
    // bit is still set.
    VELT_INVALID_IF(IsDestroyed(), "Destroyed texture %s used in a submit.",
                    static_cast<const ApiObjectBase*>(this));
    if (HasAccess()) {
        return {};
    }
    // Textures without access come from shared texture memory, which the
    // message names while it exists.
    if (SharedResourceMemoryContents* contents = GetSharedResourceMemoryContents()) {
        // The contents can outlive the memory object, so a strong reference is taken first; it
        // also keeps the memory alive while the message is formatted.
        if (Ref<SharedResourceMemory> memory = contents->GetMemory().Upgrade()) {
            return VELT_VALIDATION_ERROR("%s used in a submit without current access to %s",
                                         static_cast<const ApiObjectBase*>(this),
                                         static_cast<const ApiObjectBase*>(memory.Get()));
        }
        return VELT_VALIDATION_ERROR(
            "%s used in a submit without current access. It's SharedTextureMemory was already "
            "destroyed.",
            static_cast<const ApiObjectBase*>(this));
    }
    return VELT_VALIDATION_ERROR("%s used in a submit without current access.",
                                 static_cast<const ApiObjectBase*>(this));
}

ResultOrError<Ref<TextureViewBase>> TextureBase::CreateView(
    const TextureViewDescriptor* descriptor) {
    return GetDevice()->CreateTextureView(this, descriptor);
}

TextureViewBase* TextureBase::APICreateView(const TextureViewDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    ResultOrError<Ref<TextureViewBase>> result = device->CreateTextureView(this, descriptor);
    if (!result.IsError()) {
        // Detach passes the reference to the API caller, who has to release it.
        return result.AcquireSuccess().Detach();
    }
    [[maybe_unused]] bool consumed = device->ConsumedError(
        std::move(result), InternalErrorType::None, "calling %s.CreateView(%s).",
        static_cast<const ApiObjectBase*>(this), descriptor);
    // After the error is consumed the caller still gets an object, an error view, and not null.
    return TextureViewBase::MakeError(device, descriptor).Detach();
}

// Makes the error view directly and reports no error itself.
TextureViewBase* TextureBase::APICreateErrorView(const TextureViewDescriptor* descriptor) {
    return TextureViewBase::MakeError(GetDevice(), descriptor).Detach();
}

// The device's texture creation.

ResultOrError<Ref<TextureBase>> DeviceBase::CreateTexture(const TextureDescriptor* descriptor) {
    // The checks for a live device and a non-null descriptor run even when validation is off; the
    // second must come before the descriptor is dereferenced below.
    VELT_TRY(ValidateIsAlive());
    VELT_INVALID_IF(descriptor == nullptr, "The texture descriptor must not be null.");
    // An undefined dimension is 2D.
    TextureDescriptor filled = WithDefaults(*descriptor);
    // Without validation the chain is unpacked unchecked, so the texture constructor can meet
    // values that validation would have refused, such as unknown view formats.
    if (!IsValidationEnabled()) {
        return CreateTextureImpl(Unpack(&filled));
    }
    ResultOrError<Unpacked<TextureDescriptor>> unpackResult = ValidateAndUnpack(&filled);
    if (unpackResult.IsError()) {
        std::unique_ptr<ErrorData> error = unpackResult.AcquireError();
        // The context names the filled copy, so the message shows the dimension that was really
        // validated.
        error->AppendContext("validating %s.", &filled);
        return error;
    }
    const Unpacked<TextureDescriptor> unpacked = unpackResult.AcquireSuccess();
    // Even with the feature, multi-planar textures are limited to a single layer on this path.
    const MultiPlanarPermission permission = HasFeature(Feature::MultiPlanarFormatExtendedUsages)
                                                 ? MultiPlanarPermission::SingleLayerOnly
                                                 : MultiPlanarPermission::NotAllowed;
    VELT_TRY_CONTEXT(ValidateTextureDescriptor(this, unpacked, permission), "validating %s.",
                     &filled);
    return CreateTextureImpl(unpacked);
}

// The first lambda does the creation and the second supplies the error texture if that fails.
// MakeError copes with a null descriptor, so that case also ends in an object.
TextureBase* DeviceBase::APICreateTexture(const TextureDescriptor* descriptor) {
    return CreateForApi<TextureBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateTexture(%s).", descriptor, [&] { return CreateTexture(descriptor); },
        [&] { return TextureBase::MakeError(this, descriptor); });
}

TextureBase* DeviceBase::APICreateErrorTexture(const TextureDescriptor* descriptor) {
    return TextureBase::MakeError(this, descriptor).Detach();
}

// Runs the checks of CreateTexture without creating anything; problems go to the device as errors
// and nothing is returned. It does not ask whether validation is enabled, so it checks in either
// case.
void DeviceBase::APIValidateTextureDescriptor(const TextureDescriptor* descriptor) {
    if (descriptor == nullptr) {
        [[maybe_unused]] bool reported =
            ReportIfError(VELT_VALIDATION_ERROR("The texture descriptor must not be null."));
        return;
    }
    // An undefined dimension is 2D.
    TextureDescriptor filled = WithDefaults(*descriptor);
    ResultOrError<Unpacked<TextureDescriptor>> unpacked = ValidateAndUnpack(&filled);
    if (unpacked.IsError()) {
        [[maybe_unused]] bool reported = ReportIfError(unpacked.AcquireError());
        return;
    }
    // With the feature this passes Allowed, where CreateTexture passes SingleLayerOnly, so the two
    // paths do not validate multi-planar textures under the same permission.
    const MultiPlanarPermission permission = HasFeature(Feature::MultiPlanarFormatExtendedUsages)
                                                 ? MultiPlanarPermission::Allowed
                                                 : MultiPlanarPermission::NotAllowed;
    [[maybe_unused]] bool reported =
        ReportIfError(ValidateTextureDescriptor(this, unpacked.AcquireSuccess(), permission));
}

// The device lock the texture's locking entries take in their forwarder.

DeviceLockGuard LockTextureDeviceForEntry(WGPUTexture texture) {
    // A null texture has no device to lock, so it gets an empty guard instead of being
    // dereferenced.
    return texture != nullptr ? FromAPI(texture)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
