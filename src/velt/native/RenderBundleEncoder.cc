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
    VELT_TRY(ValidateTextureFormat(format));
    return device->GetInternalFormat(format);
}

}  // namespace

MaybeError ValidateColorAttachmentFormat(const DeviceBase* device, wgpu::TextureFormat format) {
    const Format* record;
    VELT_TRY_ASSIGN(record, ValidateBundleAttachmentFormat(device, format));
    VELT_INVALID_IF(!record->IsColor() || !record->isRenderable,
                    "Texture format %s is not color renderable.", format);
    return {};
}

MaybeError ValidateDepthStencilAttachmentFormat(const DeviceBase* device,
                                                wgpu::TextureFormat format) {
    const Format* record;
    VELT_TRY_ASSIGN(record, ValidateBundleAttachmentFormat(device, format));
    VELT_INVALID_IF(!record->HasDepthOrStencil() || !record->isRenderable,
                    "Texture format %s is not depth/stencil renderable.", format);
    return {};
}

MaybeError ValidateRenderBundleEncoderDescriptor(const DeviceBase* device,
                                                 const RenderBundleEncoderDescriptor* descriptor) {
    VELT_INVALID_IF(descriptor->sampleCount != 1 && descriptor->sampleCount != 4,
                    "Sample count (%u) is not supported.", descriptor->sampleCount);
    const uint32_t maxColorAttachments = device->GetLimits().standard.maxColorAttachments;
    VELT_INVALID_IF(
        descriptor->colorFormatCount > maxColorAttachments,
        "Color formats count (%u) exceeds maximum number of color attachments (%u).%s",
        descriptor->colorFormatCount, maxColorAttachments,
        HigherLimitHint("maxColorAttachments", descriptor->colorFormatCount,
                        device->GetAdapter()->GetLimits().standard.maxColorAttachments));
    std::vector<const Format*> formats;
    for (size_t i = 0; i < descriptor->colorFormatCount; ++i) {
        const auto format = static_cast<wgpu::TextureFormat>(descriptor->colorFormats[i]);
        if (format == wgpu::TextureFormat::Undefined) {
            continue;
        }
        VELT_TRY_CONTEXT(ValidateColorAttachmentFormat(device, format),
                         "validating colorFormats[%u]", i);
        const Format* record;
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
        VELT_INVALID_IF(formats.empty(),
                        "No color or depthStencil attachments specified. At least one is "
                        "required.");
    }
    return {};
}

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

RenderBundleEncoder::RenderBundleEncoder(DeviceBase* device, ErrorTag tag, StringView label)
    : RenderEncoderBase(device, &mBundleEncodingContext, tag, label),
      mBundleEncodingContext(device) {}

RenderBundleEncoder::~RenderBundleEncoder() = default;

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
    mCommandBufferState.End();
    RenderEncoderBase::DestroyImpl();
    mBundleEncodingContext.Destroy();
}

CommandIterator RenderBundleEncoder::AcquireCommands() {
    return mBundleEncodingContext.AcquireCommands();
}

RenderBundleBase* RenderBundleEncoder::APIFinish(const RenderBundleDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    DeviceLockGuard lock = device->GetScopedLock();
    ResultOrError<Ref<RenderBundleBase>> result = Finish(descriptor);
    Ref<RenderBundleBase> bundle;
    if (device->ConsumedError(std::move(result), &bundle, InternalErrorType::None,
                              "calling %s.Finish(%s).", AsObject(this), descriptor)) {
        Ref<RenderBundleBase> error = RenderBundleBase::MakeError(
            device, descriptor != nullptr ? descriptor->label : kNullStringView);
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
    VELT_TRY(mBundleEncodingContext.Finish());
    VELT_TRY(device->ValidateIsAlive());
    RenderPassResourceUsage usage = mUsageTracker.AcquireResourceUsage();
    if (IsValidationEnabled()) {
        VELT_TRY(ValidateFinish(usage));
    }
    RenderBundleDescriptor defaultDescriptor = {};
    defaultDescriptor.label = kNullStringView;
    if (descriptor == nullptr) {
        descriptor = &defaultDescriptor;
    }
    return AcquireRef(new RenderBundleBase(this, descriptor, AcquireAttachmentState(),
                                           IsDepthReadOnly(), IsStencilReadOnly(), std::move(usage),
                                           std::move(mIndirectDrawMetadata)));
}

MaybeError RenderBundleEncoder::ValidateFinish(const RenderPassResourceUsage& usage) {
    DeviceBase* device = GetDevice();
    platform::TraceEventScope trace(device->GetPlatform(), platform::TraceCategory::Validation,
                                    "RenderBundleEncoder::ValidateFinish");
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
    VELT_TRY(device->ValidateIsAlive());
    if (device->IsValidationEnabled()) {
        VELT_TRY_CONTEXT(ValidateRenderBundleEncoderDescriptor(device, descriptor),
                         "validating render bundle encoder descriptor.");
    }
    return RenderBundleEncoder::Create(device, descriptor);
}

}  // namespace

WGPURenderBundleEncoder NativeEntry<ProcId::DeviceCreateRenderBundleEncoder>::Call(
    WGPUDevice device,
    const WGPURenderBundleEncoderDescriptor* descriptor) {
    DeviceBase* deviceBase = FromAPI(device);
    return ToAPI(CreateForApi<RenderBundleEncoder>(
        deviceBase, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateRenderBundleEncoder(%s).", descriptor,
        [&] { return CreateRenderBundleEncoder(deviceBase, descriptor); },
        [&] { return RenderBundleEncoder::MakeError(deviceBase, descriptor->label); }));
}

void NativeEntry<ProcId::RenderBundleEncoderDraw>::Call(WGPURenderBundleEncoder encoder,
                                                        uint32_t vertexCount,
                                                        uint32_t instanceCount,
                                                        uint32_t firstVertex,
                                                        uint32_t firstInstance) {
    FromAPI(encoder)->APIDraw(vertexCount, instanceCount, firstVertex, firstInstance);
}

void NativeEntry<ProcId::RenderBundleEncoderDrawIndexed>::Call(WGPURenderBundleEncoder encoder,
                                                               uint32_t indexCount,
                                                               uint32_t instanceCount,
                                                               uint32_t firstIndex,
                                                               int32_t baseVertex,
                                                               uint32_t firstInstance) {
    FromAPI(encoder)->APIDrawIndexed(indexCount, instanceCount, firstIndex, baseVertex,
                                     firstInstance);
}

void NativeEntry<ProcId::RenderBundleEncoderDrawIndirect>::Call(WGPURenderBundleEncoder encoder,
                                                                WGPUBuffer indirectBuffer,
                                                                uint64_t indirectOffset) {
    FromAPI(encoder)->APIDrawIndirect(FromAPI(indirectBuffer), indirectOffset);
}

void NativeEntry<ProcId::RenderBundleEncoderDrawIndexedIndirect>::Call(
    WGPURenderBundleEncoder encoder,
    WGPUBuffer indirectBuffer,
    uint64_t indirectOffset) {
    FromAPI(encoder)->APIDrawIndexedIndirect(FromAPI(indirectBuffer), indirectOffset);
}

WGPURenderBundle NativeEntry<ProcId::RenderBundleEncoderFinish>::Call(
    WGPURenderBundleEncoder encoder,
    const WGPURenderBundleDescriptor* descriptor) {
    return ToAPI(FromAPI(encoder)->APIFinish(descriptor));
}

void NativeEntry<ProcId::RenderBundleEncoderInsertDebugMarker>::Call(
    WGPURenderBundleEncoder encoder,
    WGPUStringView markerLabel) {
    FromAPI(encoder)->APIInsertDebugMarker(markerLabel);
}

void NativeEntry<ProcId::RenderBundleEncoderPushDebugGroup>::Call(WGPURenderBundleEncoder encoder,
                                                                  WGPUStringView groupLabel) {
    FromAPI(encoder)->APIPushDebugGroup(groupLabel);
}

void NativeEntry<ProcId::RenderBundleEncoderPopDebugGroup>::Call(WGPURenderBundleEncoder encoder) {
    FromAPI(encoder)->APIPopDebugGroup();
}

void NativeEntry<ProcId::RenderBundleEncoderSetBindGroup>::Call(WGPURenderBundleEncoder encoder,
                                                                uint32_t groupIndex,
                                                                WGPUBindGroup group,
                                                                size_t dynamicOffsetCount,
                                                                const uint32_t* dynamicOffsets) {
    FromAPI(encoder)->APISetBindGroup(groupIndex, FromAPI(group), dynamicOffsetCount,
                                      dynamicOffsets);
}

void NativeEntry<ProcId::RenderBundleEncoderSetImmediateData>::Call(WGPURenderBundleEncoder encoder,
                                                                    uint32_t offset,
                                                                    const void* data,
                                                                    size_t size) {
    FromAPI(encoder)->APISetImmediateData(offset, data, size);
}

void NativeEntry<ProcId::RenderBundleEncoderSetIndexBuffer>::Call(WGPURenderBundleEncoder encoder,
                                                                  WGPUBuffer buffer,
                                                                  WGPUIndexFormat format,
                                                                  uint64_t offset,
                                                                  uint64_t size) {
    FromAPI(encoder)->APISetIndexBuffer(FromAPI(buffer), static_cast<wgpu::IndexFormat>(format),
                                        offset, size);
}

void NativeEntry<ProcId::RenderBundleEncoderSetPipeline>::Call(WGPURenderBundleEncoder encoder,
                                                               WGPURenderPipeline pipeline) {
    FromAPI(encoder)->APISetPipeline(FromAPI(pipeline));
}

void NativeEntry<ProcId::RenderBundleEncoderSetVertexBuffer>::Call(WGPURenderBundleEncoder encoder,
                                                                   uint32_t slot,
                                                                   WGPUBuffer buffer,
                                                                   uint64_t offset,
                                                                   uint64_t size) {
    FromAPI(encoder)->APISetVertexBuffer(slot, FromAPI(buffer), offset, size);
}

void NativeEntry<ProcId::RenderBundleEncoderSetLabel>::Call(WGPURenderBundleEncoder encoder,
                                                            WGPUStringView label) {
    FromAPI(encoder)->APISetLabel(label);
}

void NativeEntry<ProcId::RenderBundleEncoderAddRef>::Call(WGPURenderBundleEncoder encoder) {
    FromAPI(encoder)->AddRef();
}

void NativeEntry<ProcId::RenderBundleEncoderRelease>::Call(WGPURenderBundleEncoder encoder) {
    FromAPI(encoder)->ReleaseAndLockBeforeDestroy();
}

}  // namespace velt::native
