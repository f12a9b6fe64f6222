// Render bundle encoders: descriptor and attachment-format validation.
#include "velt/native/RenderBundleEncoder.h"

#include <cstdint>
#include <vector>

#include "velt/native/Adapter.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

// The enum check and the device's lookup, both of whose errors are
// returned as they are.
ResultOrError<const Format*> ValidateAttachmentFormat(const DeviceBase* device,
                                                      wgpu::TextureFormat format) {
    VELT_TRY(ValidateTextureFormat(format));
    return device->GetInternalFormat(format);
}

}  // namespace

MaybeError ValidateColorAttachmentFormat(const DeviceBase* device, wgpu::TextureFormat format) {
    const Format* record;
    VELT_TRY_ASSIGN(record, ValidateAttachmentFormat(device, format));
    VELT_INVALID_IF(!record->IsColor() || !record->isRenderable,
                    "Texture format %s is not color renderable.", format);
    return {};
}

MaybeError ValidateDepthStencilAttachmentFormat(const DeviceBase* device,
                                                wgpu::TextureFormat format) {
    const Format* record;
    VELT_TRY_ASSIGN(record, ValidateAttachmentFormat(device, format));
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

}  // namespace velt::native
