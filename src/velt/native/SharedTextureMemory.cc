// Shared texture memory: usage trimming, texture creation on the memory, the
// properties query, the error form and the device's import.
#include "velt/native/SharedTextureMemory.h"

#include <cstdlib>

#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureValidation.h"

namespace velt::native {

namespace {

// No texture can be made from an error memory, so none of its hooks runs.
class ErrorSharedTextureMemory final : public SharedTextureMemoryBase {
  public:
    ErrorSharedTextureMemory(DeviceBase* device, StringView label)
        : SharedTextureMemoryBase(device, kError, label) {
        // The tagged base constructor does not link the object into the device, unlike the
        // constructor that takes properties, so the error form has to do it here.
        TrackInDevice();
    }

  private:
    ~ErrorSharedTextureMemory() override = default;

    Ref<SharedResourceMemoryContents> CreateContents() override { std::abort(); }
    MaybeError BeginAccessImpl(TextureBase*,
                               const Unpacked<SharedTextureMemoryBeginAccessDescriptor>&) override {
        std::abort();
    }
    ResultOrError<PendingFence> EndAccessImpl(
        TextureBase*,
        ExecutionSerial,
        const Unpacked<SharedTextureMemoryEndAccessState>&) override {
        std::abort();
    }
    ResultOrError<Ref<TextureBase>> CreateTextureImpl(const Unpacked<TextureDescriptor>&) override {
        std::abort();
    }
};

// Has each bit set, which is what lets the XOR in TrimUsage act as a plain removal of the cleared
// bits.
constexpr WGPUTextureUsage kAllTextureUsages = ~WGPUTextureUsage(0);

// Leaves only the usages the device can serve on memory of `format`.
WGPUTextureUsage TrimUsage(const DeviceBase* device,
                           WGPUTextureFormat format,
                           WGPUTextureUsage usage) {
    // An external format's capabilities are not in the format table.
    if (format == WGPUTextureFormat_External) {
        // Returned unchanged and before the lookup, so whatever usage was passed in for an
        // external format is what the memory keeps.
        return usage;
    }
    const Format& info = device->LookUpFormat(static_cast<wgpu::TextureFormat>(format));
    const bool multiPlanar = info.IsMultiPlanar();
    WGPUTextureUsage cleared = 0;
    // Multi-planar formats lose storage use even if the table lists it, and no feature brings it
    // back.
    if (!info.supportsStorageUsage || multiPlanar) {
        cleared |= WGPUTextureUsage_StorageBinding;
    }
    // Being renderable in the table is required in either case. A multi-planar format needs the
    // feature on top of that, so the feature alone never adds render use.
    if (!info.isRenderable ||
        (multiPlanar && !device->HasFeature(Feature::MultiPlanarRenderTargets))) {
        cleared |= WGPUTextureUsage_RenderAttachment;
    }
    // Only copying into the texture depends on this feature; copying out of it and sampling are
    // left as they came.
    if (multiPlanar && !device->HasFeature(Feature::MultiPlanarFormatExtendedUsages)) {
        cleared |= WGPUTextureUsage_CopyDst;
    }
    // Removes bits and never adds any. For a multi-planar format on a device with neither feature,
    // cleared is StorageBinding, RenderAttachment and CopyDst (0x08 | 0x10 | 0x02 = 0x1A), so a
    // usage of 0x1F comes out as 0x05, which is CopySrc and TextureBinding.
    return usage & (kAllTextureUsages ^ cleared);
}

}  // namespace

SharedTextureMemoryContents::~SharedTextureMemoryContents() = default;

Ref<SharedTextureMemoryBase> SharedTextureMemoryBase::MakeError(
    DeviceBase* device,
    const SharedTextureMemoryDescriptor* descriptor) {
    return AcquireRef<SharedTextureMemoryBase>(new ErrorSharedTextureMemory(
        device, descriptor != nullptr ? descriptor->label : kNullStringView));
}

SharedTextureMemoryBase::SharedTextureMemoryBase(DeviceBase* device,
                                                 StringView label,
                                                 const SharedTextureMemoryProperties& properties)
    : SharedResourceMemory(device, label), mProperties(properties) {
    // Overwrites the copied usage in place, so the default descriptor, the validation in
    // CreateTexture and GetProperties all see the trimmed value and cannot disagree. It runs
    // before TrackInDevice, so the memory is linked with its final usage.
    mProperties.usage = TrimUsage(device, mProperties.format, mProperties.usage);
    TrackInDevice();
}

// Leaves mProperties zeroed and does not track the object; the derived error class does the
// tracking in its own constructor.
SharedTextureMemoryBase::SharedTextureMemoryBase(DeviceBase* device, ErrorTag tag, StringView label)
    : SharedResourceMemory(device, tag, label) {}

SharedTextureMemoryBase::~SharedTextureMemoryBase() = default;

ObjectType SharedTextureMemoryBase::GetType() const {
    return ObjectType::SharedTextureMemory;
}

SharedTextureMemoryContents* SharedTextureMemoryBase::GetContents() const {
    // Only the error form keeps plain contents, and no texture is ever made
    // from it.
    return static_cast<SharedTextureMemoryContents*>(SharedResourceMemory::GetContents());
}

Ref<SharedResourceMemoryContents> SharedTextureMemoryBase::CreateContents() {
    return AcquireRef<SharedResourceMemoryContents>(
        new SharedTextureMemoryContents(MakeWeakHandle<SharedResourceMemory>(this)));
}

MaybeError SharedTextureMemoryBase::GetPropertiesImpl(
    const Unpacked<SharedTextureMemoryProperties>&) const {
    return {};
}

// Always hands back a texture object, real or error, and Detach passes its reference on to the
// caller.
TextureBase* SharedTextureMemoryBase::APICreateTexture(const TextureDescriptor* descriptor) {
    TextureDescriptor defaultDescriptor = {};
    if (descriptor == nullptr) {
        defaultDescriptor.label = kNullStringView;
        defaultDescriptor.usage = mProperties.usage;
        defaultDescriptor.dimension = WGPUTextureDimension_2D;
        defaultDescriptor.size = mProperties.size;
        defaultDescriptor.format = mProperties.format;
        defaultDescriptor.mipLevelCount = 1;
        defaultDescriptor.sampleCount = 1;
        // From here on the descriptor is not null, so creation, the error message and the error
        // texture share one path. The local struct is declared at function scope because it must
        // outlive all three uses.
        descriptor = &defaultDescriptor;
    }
    ResultOrError<Ref<TextureBase>> result = CreateTexture(descriptor);
    if (!result.IsError()) {
        return result.AcquireSuccess().Detach();
    }
    // The success case has already returned, so the flag carries no news. The call is made to
    // report the error, and it moves from result, which must not be read afterwards.
    [[maybe_unused]] bool consumed = GetDevice()->ConsumedError(
        std::move(result), InternalErrorType::OutOfMemory, "calling %s.CreateTexture(%s).",
        static_cast<const ApiObjectBase*>(this), descriptor);
    return TextureBase::MakeError(GetDevice(), descriptor).Detach();
}

ResultOrError<Ref<TextureBase>> SharedTextureMemoryBase::CreateTexture(
    const TextureDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    VELT_TRY(device->ValidateIsAlive());
    // Must stay ahead of CreateTextureImpl, whose override in the error form aborts the process.
    VELT_TRY(device->ValidateObject(this));
    VELT_INVALID_IF(descriptor == nullptr, "The texture descriptor must not be null.");
    // The caller's descriptor is const, so the default dimension goes into a copy. Later checks
    // and the unpacked view use this copy, not the original.
    TextureDescriptor filled = *descriptor;
    if (filled.dimension == WGPUTextureDimension_Undefined) {
        filled.dimension = WGPUTextureDimension_2D;
    }
    ResultOrError<Unpacked<TextureDescriptor>> unpackResult = ValidateAndUnpack(&filled);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<TextureDescriptor> unpacked = unpackResult.AcquireSuccess();

    VELT_INVALID_IF(
        filled.dimension != WGPUTextureDimension_2D, "Texture dimension (%s) is not %s.",
        static_cast<wgpu::TextureDimension>(filled.dimension), wgpu::TextureDimension::e2D);
    // No default is filled in for the counts, so a descriptor that leaves them at 0 is rejected
    // just like one that asks for 2.
    VELT_INVALID_IF(filled.mipLevelCount != 1, "Mip level count (%u) is not 1.",
                    filled.mipLevelCount);
    VELT_INVALID_IF(filled.sampleCount != 1, "Sample count (%u) is not 1.", filled.sampleCount);
    // All three extents must be equal; a smaller texture is not accepted. Memory of 256x256x1
    // refuses both 256x128x1 and 256x256x2.
    VELT_INVALID_IF(filled.size.width != mProperties.size.width ||
                        filled.size.height != mProperties.size.height ||
                        filled.size.depthOrArrayLayers != mProperties.size.depthOrArrayLayers,
                    "SharedTextureMemory size (%s) doesn't match descriptor size (%s).",
                    &mProperties.size, &filled.size);
    VELT_INVALID_IF(filled.format != mProperties.format,
                    "SharedTextureMemory format (%s) doesn't match descriptor format (%s).",
                    static_cast<wgpu::TextureFormat>(mProperties.format),
                    static_cast<wgpu::TextureFormat>(filled.format));
    // Usage is the one property not compared for equality above. The trimmed usage of the memory
    // is passed along instead, so the validation works with what the device can serve and not with
    // what the import first stated.
    VELT_TRY(ValidateTextureDescriptor(device, unpacked, MultiPlanarPermission::Allowed,
                                       static_cast<wgpu::TextureUsage>(mProperties.usage)));

    Ref<TextureBase> texture;
    VELT_TRY_ASSIGN(texture, CreateTextureImpl(unpacked));
    // Textures of shared memory start without access; nothing used this one
    // yet, so its serial means nothing.
    [[maybe_unused]] ExecutionSerial unused = texture->OnEndAccess();
    return texture;
}

WGPUStatus SharedTextureMemoryBase::APIGetProperties(
    SharedTextureMemoryProperties* properties) const {
    // Turns the error into a status for the caller. On WGPUStatus_Error the usage, size and format
    // have still been written.
    const bool failed = GetDevice()->ConsumedError(
        GetProperties(properties), InternalErrorType::None, "calling %s.GetProperties",
        static_cast<const ApiObjectBase*>(this));
    return failed ? WGPUStatus_Error : WGPUStatus_Success;
}

MaybeError SharedTextureMemoryBase::GetProperties(SharedTextureMemoryProperties* properties) const {
    // Only these three members are assigned. The chain pointer stays as the caller set it, and the
    // unpacking below reads it to find chained structs.
    properties->usage = mProperties.usage;
    properties->size = mProperties.size;
    properties->format = mProperties.format;
    ResultOrError<Unpacked<SharedTextureMemoryProperties>> unpackResult =
        ValidateAndUnpack(properties);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<SharedTextureMemoryProperties> unpacked = unpackResult.AcquireSuccess();
    // Fails only when the caller chained this struct; a query without it passes whether or not the
    // feature is enabled.
    VELT_INVALID_IF(
        unpacked.Get<SharedTextureMemoryTarnelHardwareBufferProperties>() != nullptr &&
            !GetDevice()->HasFeature(Feature::SharedTextureMemoryTarnelHardwareBuffer),
        "SharedTextureMemory properties (%s) have a chained "
        "SharedTextureMemoryTarnelHardwareBufferProperties without the %s feature being set.",
        static_cast<const ApiObjectBase*>(this),
        wgpu::FeatureName::SharedTextureMemoryTarnelHardwareBuffer);
    // Runs last, so a backend fills chained structs only once the chain has been validated and the
    // feature check has passed.
    return GetPropertiesImpl(unpacked);
}

// The device's import (device slot 31).

ResultOrError<Ref<SharedTextureMemoryBase>> DeviceBase::ImportSharedTextureMemory(
    const SharedTextureMemoryDescriptor* descriptor) {
    VELT_TRY(ValidateIsAlive());
    return ImportSharedTextureMemoryImpl(descriptor);
}

SharedTextureMemoryBase* DeviceBase::APIImportSharedTextureMemory(
    const SharedTextureMemoryDescriptor* descriptor) {
    // The two callbacks are the normal path and the fallback: the first does the import, the
    // second builds an error memory from the same descriptor, taking only its label.
    return CreateForApi<SharedTextureMemoryBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::None,
        "calling %s.ImportSharedTextureMemory(%s).", descriptor,
        [&] { return ImportSharedTextureMemory(descriptor); },
        [&] { return SharedTextureMemoryBase::MakeError(this, descriptor); });
}

// This version ignores the descriptor and always fails, so an import that ends up here yields an
// error and no memory.
ResultOrError<Ref<SharedTextureMemoryBase>> DeviceBase::ImportSharedTextureMemoryImpl(
    const SharedTextureMemoryDescriptor*) {
    return VELT_INTERNAL_ERROR("Unimplemented: %s", "Not implemented");
}

// The device lock the shared texture memory's locking entries take in their forwarder.

DeviceLockGuard LockSharedTextureMemoryDeviceForEntry(WGPUSharedTextureMemory memory) {
    // A null handle gets a default guard, because there is no memory through which to reach a
    // device. The guard is returned by value, so the caller decides how long it is held.
    return memory != nullptr ? FromAPI(memory)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
