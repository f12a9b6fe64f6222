// Render bundle encoders: descriptor and attachment-format validation, the
// encoder's creation and finish, and its entry points.
#include "velt/native/RenderBundleEncoder.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "velt/native/Adapter.h"
#include "velt/native/AttachmentState.h"
#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectType.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ValidationUtils_autogen.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native {

namespace {

// The enum check and the device's lookup, both of whose errors are
// returned as they are.
ResultOrError<const Format*> ValidateBundleAttachmentFormat(const DeviceBase* device,
                                                            wgpu::TextureFormat format) {
    // Comes first so that a value outside the enum, which a C caller can pass, never reaches the
    // device's lookup.
    VELT_TRY(ValidateTextureFormat(format));
    return device->GetInternalFormat(format);
}

}  // namespace

MaybeError ValidateColorAttachmentFormat(const DeviceBase* device, wgpu::TextureFormat format) {
    const Format* record;
    VELT_TRY_ASSIGN(record, ValidateBundleAttachmentFormat(device, format));
    // A depth format fails the first half of the test, and a color format that cannot be rendered
    // to fails the second. Both give the same message.
    VELT_INVALID_IF(!record->IsColor() || !record->isRenderable,
                    "Texture format %s is not color renderable.", format);
    return {};
}

MaybeError ValidateDepthStencilAttachmentFormat(const DeviceBase* device,
                                                wgpu::TextureFormat format) {
    const Format* record;
    VELT_TRY_ASSIGN(record, ValidateBundleAttachmentFormat(device, format));
    // Either aspect is enough, so depth-only, stencil-only and combined formats all pass this
    // part.
    VELT_INVALID_IF(!record->HasDepthOrStencil() || !record->isRenderable,
                    "Texture format %s is not depth/stencil renderable.", format);
    return {};
}

MaybeError ValidateRenderBundleEncoderDescriptor(const DeviceBase* device,
                                                 const RenderBundleEncoderDescriptor* descriptor) {
    // Exactly 1 and 4 pass; 0, 2 and 8 are refused.
    VELT_INVALID_IF(descriptor->sampleCount != 1 && descriptor->sampleCount != 4,
                    "Sample count (%u) is not supported.", descriptor->sampleCount);
    const uint32_t maxColorAttachments = device->GetLimits().standard.maxColorAttachments;
    // Must come before the loop, which trusts the count to walk the caller's array. With a limit
    // of 8, a count of 9 is refused before any entry is read. The hint is given the adapter's
    // limit because the device may have been created with a lower one.
    VELT_INVALID_IF(
        descriptor->colorFormatCount > maxColorAttachments,
        "Color formats count (%u) exceeds maximum number of color attachments (%u).%s",
        descriptor->colorFormatCount, maxColorAttachments,
        HigherLimitHint("maxColorAttachments", descriptor->colorFormatCount,
                        device->GetAdapter()->GetLimits().standard.maxColorAttachments));
    std::vector<const Format*> formats;
    for (size_t i = 0; i < descriptor->colorFormatCount; ++i) {
        const auto format = static_cast<wgpu::TextureFormat>(descriptor->colorFormats[i]);
        // An undefined entry is a hole in the attachment list, not an error. The index still
        // counts it, so the position named in an error matches the caller's array.
        if (format == wgpu::TextureFormat::Undefined) {
            continue;
        }
        VELT_TRY_CONTEXT(ValidateColorAttachmentFormat(device, format),
                         "validating colorFormats[%u]", i);
        const Format* record;
        // The check above returns no record, so the format is looked up again to collect it for
        // the sum over all attachments.
        VELT_TRY_ASSIGN(record, device->GetInternalFormat(format));
        formats.push_back(record);
    }
    VELT_TRY_CONTEXT(ValidateColorAttachmentBytesPerSample(device, formats),
                     "validating color attachment bytes per sample.");
    const auto depthStencilFormat =
        static_cast<wgpu::TextureFormat>(descriptor->depthStencilFormat);
    if (depthStencilFormat != wgpu::TextureFormat::Undefined) {
        VELT_TRY_CONTEXT(ValidateDepthStencilAttachmentFormat(device, depthStencilFormat),
                         "validating depthStencilFormat");
    } else {
        // Tests the collected formats and not the descriptor's count: two undefined entries
        // without a depth/stencil format leave the list empty and are refused.
        VELT_INVALID_IF(formats.empty(),
                        "No color or depthStencil attachments specified. At least one is "
                        "required.");
    }
    return {};
}

// The base class is constructed before the members, so it receives the address of an encoding
// context that does not exist yet. The base constructor may store that pointer but must not use
// it.
RenderBundleEncoder::RenderBundleEncoder(DeviceBase* device,
                                         const RenderBundleEncoderDescriptor* descriptor)
    : RenderEncoderBase(device,
                        descriptor->label,
                        &mBundleEncodingContext,
                        device->GetOrCreateAttachmentState(descriptor),
                        descriptor->depthReadOnly != 0,
                        descriptor->stencilReadOnly != 0),
      mBundleEncodingContext(device, this) {
    TrackInDevice();
}

// The context is built without an encoder, and this constructor does not link the object into the
// device's list.
RenderBundleEncoder::RenderBundleEncoder(DeviceBase* device, ErrorTag tag, StringView label)
    : RenderEncoderBase(device, &mBundleEncodingContext, tag, label),
      mBundleEncodingContext(device) {}

RenderBundleEncoder::~RenderBundleEncoder() = default;

// Checks nothing itself. The descriptor has to be validated beforehand, because the constructor
// asks the device for an attachment state built from it.
Ref<RenderBundleEncoder> RenderBundleEncoder::Create(
    DeviceBase* device,
    const RenderBundleEncoderDescriptor* descriptor) {
    return AcquireRef(new RenderBundleEncoder(device, descriptor));
}

Ref<RenderBundleEncoder> RenderBundleEncoder::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new RenderBundleEncoder(device, kError, label));
}

ObjectType RenderBundleEncoder::GetType() const {
    return ObjectType::RenderBundleEncoder;
}

void RenderBundleEncoder::DestroyImpl() {
    // The bookkeeping points into the stream that the context frees.
    mIndirectDrawMetadata.ClearValidationInfo();
    // Finish ends the same state, so for an encoder that was finished and then destroyed this is a
    // second call.
    mCommandBufferState.End();
    RenderEncoderBase::DestroyImpl();
    mBundleEncodingContext.Destroy();
}

// Called by the constructor of RenderBundleBase, which becomes the owner of the stream.
CommandIterator RenderBundleEncoder::AcquireCommands() {
    return mBundleEncodingContext.AcquireCommands();
}

// Returns a reference that the caller must release. It is not null even on failure: the caller
// then gets an error bundle.
RenderBundleBase* RenderBundleEncoder::APIFinish(const RenderBundleDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    // Declared before the result and the bundle, so those are destroyed first, while the lock is
    // still held.
    DeviceLockGuard lock = device->GetScopedLock();
    ResultOrError<Ref<RenderBundleBase>> result = Finish(descriptor);
    Ref<RenderBundleBase> bundle;
    // Returns true when the result was an error, which it reports with this context. Otherwise the
    // bundle is moved into the local reference.
    if (device->ConsumedError(std::move(result), &bundle, InternalErrorType::None,
                              "calling %s.Finish(%s).", AsObject(this), descriptor)) {
        // The descriptor may be null here, since Finish puts in its default only for itself.
        Ref<RenderBundleBase> error = RenderBundleBase::MakeError(
            device, descriptor != nullptr ? descriptor->label : kNullStringView);
        // Lets an error bundle name its encoder when printed, as a successful one does.
        error->SetEncoderLabel(GetLabel());
        return error.Detach();
    }
    return bundle.Detach();
}

ResultOrError<Ref<RenderBundleBase>> RenderBundleEncoder::Finish(
    const RenderBundleDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    // Releases what the tracker holds, whatever the outcome.
    mCommandBufferState.End();
    // An error here or in the next check returns before the usage is taken from the tracker, and
    // no bundle is created.
    VELT_TRY(mBundleEncodingContext.Finish());
    VELT_TRY(device->ValidateIsAlive());
    // Taken out before validation because ValidateFinish reads it; the same object then moves into
    // the bundle. With validation disabled it goes in unchecked.
    RenderPassResourceUsage usage = mUsageTracker.AcquireResourceUsage();
    if (IsValidationEnabled()) {
        VELT_TRY(ValidateFinish(usage));
    }
    RenderBundleDescriptor defaultDescriptor = {};
    defaultDescriptor.label = kNullStringView;
    if (descriptor == nullptr) {
        descriptor = &defaultDescriptor;
    }
    // The bundle's constructor also takes the command stream from this encoder. Afterwards the
    // encoder has given up its attachment state, usage, bookkeeping and commands.
    return AcquireRef(new RenderBundleBase(this, descriptor, AcquireAttachmentState(),
                                           IsDepthReadOnly(), IsStencilReadOnly(), std::move(usage),
                                           std::move(mIndirectDrawMetadata)));
}

MaybeError RenderBundleEncoder::ValidateFinish(const RenderPassResourceUsage& usage) {
    DeviceBase* device = GetDevice();
    platform::TraceEventScope trace(device->GetPlatform(), platform::TraceCategory::Validation,
                                    "RenderBundleEncoder::ValidateFinish");
    // The first failing check returns, so this order decides which error is reported when several
    // apply.
    VELT_TRY(device->ValidateObject(this));
    VELT_TRY(ValidateProgrammableEncoderEnd());
    VELT_TRY(ValidateSyncScopeResourceUsage(usage));
    return {};
}

// The device's creation of a bundle encoder, for the entry point (which
// holds the device lock).
namespace {

ResultOrError<Ref<RenderBundleEncoder>> CreateRenderBundleEncoder(
    DeviceBase* device,
    const RenderBundleEncoderDescriptor* descriptor) {
    // Runs even with validation disabled, so a lost device is refused in either mode.
    VELT_TRY(device->ValidateIsAlive());
    if (device->IsValidationEnabled()) {
        // Has to precede Create, which uses the format list and sample count without checking
        // them.
        VELT_TRY_CONTEXT(ValidateRenderBundleEncoderDescriptor(device, descriptor),
                         "validating render bundle encoder descriptor.");
    }
    return RenderBundleEncoder::Create(device, descriptor);
}

}  // namespace

RenderBundleEncoder* DeviceBase::APICreateRenderBundleEncoder(
    const RenderBundleEncoderDescriptor* descriptor) {
    // The first lambda creates the encoder and the second supplies the error object that takes its
    // place on failure. The second reads the descriptor's label without a null check, so the
    // descriptor must not be null.
    return CreateForApi<RenderBundleEncoder>(
        this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateRenderBundleEncoder(%s).", descriptor,
        [&] { return CreateRenderBundleEncoder(this, descriptor); },
        [&] { return RenderBundleEncoder::MakeError(this, descriptor->label); });
}

}  // namespace velt::native
