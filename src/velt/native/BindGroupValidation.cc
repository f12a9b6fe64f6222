// Bind group descriptor validation.
#include "velt/native/BindGroupValidation.h"

#include <bit>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "velt/native/Adapter.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/Sampler.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/Toggles.h"

namespace velt::native {

namespace {

// Compares with `usage` rather than with zero, so a `usage` of several bits passes only when all
// of them are in `set`.
bool HasTextureUsage(wgpu::TextureUsage set, wgpu::TextureUsage usage) {
    return (set & usage) == usage;
}

// Builds the tail of a binding size error: advice to request a higher limit, given only when the
// adapter's own value would admit the binding. `limit` selects the WGPULimits member to read. For
// a binding of 200 bytes, an adapter value of 128 yields an empty string and 256 yields the hint.
// Callers append the text straight after their closing full stop, hence the leading space.
std::string FormatBindingSizeHint(const DeviceBase* device,
                                  const char* limitName,
                                  uint64_t WGPULimits::*limit,
                                  uint64_t bindingSize) {
    const uint64_t adapterValue = device->GetAdapter()->GetLimits().standard.*limit;
    if (adapterValue < bindingSize) {
        return {};
    }
    return absl::StrFormat(
        " This adapter supports a higher %s of %u, which can be specified in requiredLimits when "
        "calling requestDevice(). Limits differ by hardware, so always check the adapter limits "
        "prior to requesting a higher limit.",
        limitName, adapterValue);
}

}  // namespace

// Checks one buffer entry in an order that later steps lean on: the handles and the object first,
// then the range against the buffer's size, then the alignment, usage and size limits that the
// binding type selects. The first rule broken ends the check with its error.
MaybeError ValidateBufferBinding(const DeviceBase* device,
                                 const BindGroupEntry& entry,
                                 const BufferBindingInfo& layout) {
    VELT_INVALID_IF(entry.buffer == nullptr, "Binding entry buffer not set.");
    VELT_INVALID_IF(entry.sampler != nullptr || entry.textureView != nullptr,
                    "Expected only buffer to be set for binding entry.");
    VELT_INVALID_IF(entry.nextInChain != nullptr, "nextInChain must be nullptr.");
    const BufferBase* buffer = FromAPI(entry.buffer);
    VELT_TRY(device->ValidateObject(buffer));

    const uint64_t size = buffer->GetSize();
    const uint64_t offset = entry.offset;
    // Must come before `size - offset` below, which is unsigned and would wrap for an offset past
    // the end. An offset equal to the size passes here; with WGPU_WHOLE_SIZE it then gives a
    // binding size of zero, which is refused further down.
    VELT_INVALID_IF(offset > size, "Binding offset (%u) is larger than the size (%u) of %s.",
                    offset, size, AsObject(buffer));
    // WGPU_WHOLE_SIZE means the rest of the buffer: at offset 768 in a buffer of 1024 bytes it
    // becomes 256. Everything below works on this resolved size, not on entry.size.
    const uint64_t bindingSize = entry.size == WGPU_WHOLE_SIZE ? size - offset : entry.size;
    VELT_INVALID_IF(bindingSize > size, "Binding size (%u) is larger than the size (%u) of %s.",
                    bindingSize, size, AsObject(buffer));
    VELT_INVALID_IF(bindingSize == 0, "Binding size for %s is zero.", AsObject(buffer));
    // Written as a subtraction because `offset + bindingSize` could overflow 64 bits; the earlier
    // check that bindingSize is at most size keeps the subtraction itself from wrapping. In a
    // buffer of 1024 bytes, a binding of 512 at offset 768 fails, since 768 > 512.
    VELT_INVALID_IF(offset > size - bindingSize,
                    "Binding range (offset: %u, size: %u) doesn't fit in the size (%u) of %s.",
                    offset, bindingSize, size, AsObject(buffer));

    const WGPULimits& limits = device->GetLimits().standard;
    // The alignment and size limit start as the storage ones, which every type other than Uniform
    // keeps. The usage starts as Uniform, and each of the non-uniform branches replaces it.
    wgpu::BufferUsage requiredUsage = wgpu::BufferUsage::Uniform;
    uint32_t alignment = limits.minStorageBufferOffsetAlignment;
    uint64_t maxBindingSize = limits.maxStorageBufferBindingSize;
    const bool isUniform = layout.type == wgpu::BufferBindingType::Uniform;
    if (isUniform) {
        alignment = limits.minUniformBufferOffsetAlignment;
        maxBindingSize = limits.maxUniformBufferBindingSize;
    } else if (layout.type == wgpu::BufferBindingType::Storage ||
               layout.type == wgpu::BufferBindingType::ReadOnlyStorage) {
        requiredUsage = wgpu::BufferUsage::Storage;
        VELT_INVALID_IF(bindingSize % 4 != 0,
                        "Binding size (%u) of %s isn't a multiple of 4 when binding type is (%s).",
                        bindingSize, AsObject(buffer), layout.type);
    } else if (layout.type == kInternalStorageBufferType) {
        requiredUsage = kInternalStorageUsage;
    } else {
        // Any type not named above lands here. Like the internal storage type before it, it keeps
        // the storage alignment and size limit but has no multiple-of-4 rule.
        requiredUsage = kInternalReadOnlyStorageUsage;
    }

    // Covers the offset in the entry alone; dynamic offsets are not part of a bind group
    // descriptor. With an alignment of 256, an offset of 768 passes and one of 128 fails.
    VELT_INVALID_IF(offset % alignment != 0,
                    "Offset (%u) of %s does not satisfy the minimum %s alignment (%u).", offset,
                    AsObject(buffer), layout.type, alignment);
    // Tests the internal usage, because two of the branches above ask for internal usage bits. The
    // message prints GetUsage() instead, so the two can differ.
    VELT_INVALID_IF((buffer->GetInternalUsage() & requiredUsage) != requiredUsage,
                    "Binding usage (%s) of %s doesn't match expected usage (%s).",
                    buffer->GetUsage(), AsObject(buffer), requiredUsage);
    VELT_INVALID_IF(bindingSize < layout.minBindingSize,
                    "Binding size (%u) of %s is smaller than the minimum binding size (%u).",
                    bindingSize, AsObject(buffer), layout.minBindingSize);
    // The maximum comes from the device's limits, while the hint reads the adapter's. A binding
    // can therefore be too large for this device and still fit a device created with higher
    // limits, which is the case the hint is for.
    if (bindingSize > maxBindingSize) {
        if (isUniform) {
            return VELT_VALIDATION_ERROR(
                "Binding size (%u) of %s is larger than the maximum uniform buffer binding size "
                "(%u).%s",
                bindingSize, AsObject(buffer), maxBindingSize,
                FormatBindingSizeHint(device, "maxUniformBufferBindingSize",
                                      &WGPULimits::maxUniformBufferBindingSize, bindingSize));
        }
        return VELT_VALIDATION_ERROR(
            "Binding size (%u) of %s is larger than the maximum storage buffer binding size "
            "(%u).%s",
            bindingSize, AsObject(buffer), maxBindingSize,
            FormatBindingSizeHint(device, "maxStorageBufferBindingSize",
                                  &WGPULimits::maxStorageBufferBindingSize, bindingSize));
    }
    return {};
}

// Checks one sampler entry. The filtering and comparison properties are compared with the layout's
// type only after the handles and the object have been checked.
MaybeError ValidateSamplerBinding(const DeviceBase* device,
                                  const BindGroupEntry& entry,
                                  const SamplerBindingInfo& layout) {
    VELT_INVALID_IF(entry.sampler == nullptr, "Binding entry sampler not set.");
    const SamplerBase* sampler = FromAPI(entry.sampler);
    VELT_INVALID_IF(sampler->IsYCbCr(), "YCbCr sampler is incompatible with SamplerBindingLayout");
    VELT_INVALID_IF(entry.textureView != nullptr || entry.buffer != nullptr,
                    "Expected only sampler to be set for binding entry.");
    VELT_INVALID_IF(entry.nextInChain != nullptr, "nextInChain must be nullptr.");
    VELT_TRY(device->ValidateObject(sampler));

    switch (layout.type) {
        // A non-filtering binding has to meet two rules, so it falls through to the comparison
        // check it shares with Filtering. The Filtering case does not test IsFiltering(), so a
        // non-filtering sampler is accepted there as well.
        case wgpu::SamplerBindingType::NonFiltering:
            VELT_INVALID_IF(
                sampler->IsFiltering(),
                "Filtering sampler %s is incompatible with non-filtering sampler binding.",
                AsObject(sampler));
            [[fallthrough]];
        case wgpu::SamplerBindingType::Filtering:
            VELT_INVALID_IF(
                sampler->IsComparison(),
                "Comparison sampler %s is incompatible with non-comparison sampler binding.",
                AsObject(sampler));
            break;
        case wgpu::SamplerBindingType::Comparison:
            VELT_INVALID_IF(
                !sampler->IsComparison(),
                "Non-comparison sampler %s is incompatible with comparison sampler binding.",
                AsObject(sampler));
            break;
        case wgpu::SamplerBindingType::BindingNotUsed:
        case wgpu::SamplerBindingType::Undefined:
            // The layout's defaults made every sampler binding one of the
            // three above.
            break;
    }
    return {};
}

// Holds the checks common to a view bound as a sampled texture, as a storage texture or in place
// of an external texture. Those callers run it before anything else, because they dereference
// textureView without a null check of their own. Usage, format and dimension are left to them.
MaybeError ValidateTextureBindGroupEntry(const DeviceBase* device, const BindGroupEntry& entry) {
    VELT_INVALID_IF(entry.textureView == nullptr, "Binding entry textureView not set.");
    VELT_INVALID_IF(entry.sampler != nullptr || entry.buffer != nullptr,
                    "Expected only textureView to be set for binding entry.");
    VELT_INVALID_IF(entry.nextInChain != nullptr, "nextInChain must be nullptr.");
    const TextureViewBase* view = FromAPI(entry.textureView);
    VELT_TRY(device->ValidateObject(view));
    // Each aspect is one bit, so a view that selects both depth and stencil counts 2 and is
    // refused. ValidateSampledTextureBinding relies on this when it looks up the format's
    // information for the view's aspect.
    VELT_INVALID_IF(std::popcount(static_cast<uint8_t>(view->GetAspects())) != 1,
                    "Multiple aspects (%s) selected in %s.", view->GetAspects(), AsObject(view));
    return {};
}

// Passes only a view that covers the texture's whole array. For a texture of 6 layers, base layer
// 0 with a count of 6 passes, while base layer 1 with a count of 5 fails. Its callers use it only
// when the device does not allow flexible texture views.
MaybeError ValidateCompatibilityModeTextureViewArrayLayer(const DeviceBase*,
                                                          const TextureViewBase* view,
                                                          const TextureBase* texture) {
    VELT_INVALID_IF(
        view->GetBaseArrayLayer() != 0 || view->GetLayerCount() != texture->GetArrayLayers(),
        "Texture binding uses %s with baseArrayLayer (%u) and arrayLayerCount (%u), but must use "
        "all (%u) layers of %s in compatibility mode.",
        AsObject(view), view->GetBaseArrayLayer(), view->GetLayerCount(), texture->GetArrayLayers(),
        AsObject(texture));
    return {};
}

// Compares the view and its texture with what the layout declares. The sample count and the
// supported sample types are read from the texture, the dimension from the view, since a view can
// have another dimension than its texture. `mode` is only handed on to ValidateCanUseAs.
MaybeError ValidateSampledTextureBinding(const DeviceBase* device,
                                         const BindGroupEntry& entry,
                                         const TextureBindingInfo& layout,
                                         UsageValidationMode mode) {
    VELT_TRY(ValidateTextureBindGroupEntry(device, entry));
    const TextureViewBase* view = FromAPI(entry.textureView);
    const TextureBase* texture = view->GetTexture();

    // Formats whose sample types come from an external format take them from
    // the shared memory they were imported from; no import path makes such
    // a texture yet, so the External bit matches no layout sample type.
    const SampleTypeBit supportedTypes =
        texture->GetFormat().GetAspectInfo(view->GetAspects()).supportedSampleTypes;
    VELT_TRY(ValidateCanUseAs(view, wgpu::TextureUsage::TextureBinding, mode));

    // The test works both ways: a multisampled texture fails in a single-sampled binding, and a
    // single-sampled texture fails in a multisampled one.
    VELT_INVALID_IF(texture->IsMultisampled() != layout.multisampled,
                    "Sample count (%u) of %s doesn't match expectation (multisampled: %d).",
                    texture->GetSampleCount(), AsObject(texture), layout.multisampled ? 1 : 0);

    // The internal resolve type is mapped here by hand rather than through
    // SampleTypeToSampleTypeBit. Any format whose aspect supports UnfilterableFloat satisfies it.
    const SampleTypeBit requiredType = layout.sampleType == kInternalResolveSampleType
                                           ? SampleTypeBit::UnfilterableFloat
                                           : SampleTypeToSampleTypeBit(layout.sampleType);
    // One shared bit is enough. A format that supports both Float and UnfilterableFloat fits a
    // layout that asks for either, while one that supports only UnfilterableFloat fails where
    // Float is required.
    VELT_INVALID_IF((supportedTypes & requiredType) == SampleTypeBit::None,
                    "None of the supported sample types (%s) of %s match the expected sample "
                    "types (%s).",
                    supportedTypes, AsObject(texture), requiredType);
    VELT_INVALID_IF(view->GetDimension() != layout.viewDimension,
                    "Dimension (%s) of %s doesn't match the expected dimension (%s).",
                    view->GetDimension(), AsObject(view), layout.viewDimension);
    // Here the view already matches the layout. Without flexible texture views it must also match
    // the one view dimension the texture was given for binding, and span all of its layers.
    if (!device->AllowsFlexibleTextureViews()) {
        VELT_INVALID_IF(view->GetDimension() != texture->GetTextureBindingViewDimension(),
                        "Dimension (%s) of %s must match textureBindingViewDimension (%s) of %s "
                        "in compatibility mode.",
                        view->GetDimension(), AsObject(view),
                        texture->GetTextureBindingViewDimension(), AsObject(texture));
        VELT_TRY(ValidateCompatibilityModeTextureViewArrayLayer(device, view, texture));
    }
    return {};
}

// Checks one storage texture entry. The layout names a single format, so the comparison is for
// equality and not for a shared capability as with sample types.
MaybeError ValidateStorageTextureBinding(const DeviceBase* device,
                                         const BindGroupEntry& entry,
                                         const StorageTextureBindingInfo& layout,
                                         UsageValidationMode mode) {
    VELT_TRY(ValidateTextureBindGroupEntry(device, entry));
    const TextureViewBase* view = FromAPI(entry.textureView);
    const TextureBase* texture = view->GetTexture();
    VELT_TRY(ValidateCanUseAs(view, wgpu::TextureUsage::StorageBinding, mode));
    VELT_INVALID_IF(texture->GetFormat().format != layout.format,
                    "Format (%s) of %s expected to be (%s).", texture->GetFormat().format,
                    AsObject(texture), layout.format);
    VELT_INVALID_IF(view->GetDimension() != layout.viewDimension,
                    "Dimension (%s) of %s doesn't match the expected dimension (%s).",
                    view->GetDimension(), AsObject(view), layout.viewDimension);
    // A storage binding gives the shader no way to choose a mip level, so the view has to select
    // exactly one. Sampled textures have no such rule.
    VELT_INVALID_IF(view->GetLevelCount() != 1, "mipLevelCount (%u) of %s expected to be 1.",
                    view->GetLevelCount(), AsObject(view));
    if (!device->AllowsFlexibleTextureViews()) {
        VELT_TRY(ValidateCompatibilityModeTextureViewArrayLayer(device, view, texture));
    }
    return {};
}

// An external texture arrives in a struct chained to the entry, so the entry's own three handles
// must all be null. The caller has already unpacked the chain and passes a non-null
// externalTextureEntry.
MaybeError ValidateExternalTextureBinding(const DeviceBase* device,
                                          const BindGroupEntry& entry,
                                          const ExternalTextureBindingEntry* externalTextureEntry,
                                          const ExternalTextureBindingExpansionMap&) {
    VELT_INVALID_IF(
        entry.sampler != nullptr || entry.textureView != nullptr || entry.buffer != nullptr,
        "Expected only external texture to be set for binding entry.");
    VELT_TRY(device->ValidateObject(FromAPI(externalTextureEntry->externalTexture)));
    return {};
}

// Handles a plain texture view given where the layout declares an external texture. No texture
// layout exists to compare the view with, so the requirements are fixed in the code: one of three
// formats, TextureBinding usage, and a 2D view with a single mip level on a single-sampled
// texture.
MaybeError ValidateTextureViewBindingUsedAsExternalTexture(const DeviceBase* device,
                                                           const BindGroupEntry& entry) {
    VELT_TRY(ValidateTextureBindGroupEntry(device, entry));
    const TextureViewBase* view = FromAPI(entry.textureView);
    const wgpu::TextureFormat format = view->GetFormat().format;
    VELT_INVALID_IF(format != wgpu::TextureFormat::RGBA8Unorm &&
                        format != wgpu::TextureFormat::BGRA8Unorm &&
                        format != wgpu::TextureFormat::RGBA16Float,
                    "%s format (%s) is not %s, %s, or %s.", AsObject(view), format,
                    wgpu::TextureFormat::RGBA8Unorm, wgpu::TextureFormat::BGRA8Unorm,
                    wgpu::TextureFormat::RGBA16Float);
    // Reads the usage of the view itself, not of its texture, and takes no validation mode, unlike
    // the sampled and storage checks.
    VELT_INVALID_IF(!HasTextureUsage(view->GetUsage(), wgpu::TextureUsage::TextureBinding),
                    "%s usage (%s) doesn't include the required usage (%s)", AsObject(view),
                    view->GetUsage(), wgpu::TextureUsage::TextureBinding);
    VELT_INVALID_IF(view->GetDimension() != wgpu::TextureViewDimension::e2D,
                    "%s dimension (%s) is not 2D.", AsObject(view), view->GetDimension());
    VELT_INVALID_IF(view->GetLevelCount() > 1, "%s mip level count (%u) is not 1.", AsObject(view),
                    view->GetLevelCount());
    VELT_INVALID_IF(view->GetTexture()->GetSampleCount() != 1, "%s sample count (%u) is not 1.",
                    AsObject(view->GetTexture()), view->GetTexture()->GetSampleCount());
    return {};
}

// Checks the pairing of static samplers and textures from both sides. The first pass walks the
// layout, because a static sampler has no entry in the descriptor, and compares each sampler with
// the texture it samples. The second walks the entries and refuses a YCbCr texture that no YCbCr
// static sampler claimed in the first.
MaybeError ValidateStaticSamplersWithSampledTextures(const BindGroupDescriptor* descriptor,
                                                     const BindGroupLayoutInternalBase* layout) {
    // Leads from a binding number to the position of its entry, since entries may come in any
    // order.
    std::map<BindingNumber, size_t> bindingToEntry;
    for (size_t i = 0; i < descriptor->entryCount; ++i) {
        bindingToEntry.emplace(descriptor->entries[i].binding, i);
    }
    // Entry positions of the textures that YCbCr static samplers sample;
    // sized from the descriptor so that no layout can overrun it.
    std::vector<bool> sampledByYCbCr(descriptor->entryCount, false);
    for (BindingIndex i = 0; i < layout->GetBindingCount(); ++i) {
        const BindingInfo& info = layout->GetBindingInfo(i);
        const auto* staticSampler = std::get_if<StaticSamplerBindingInfo>(&info.bindingLayout);
        // Only a static sampler tied to a single texture binding can be paired with a texture.
        // Others are passed over and so never mark a texture as sampled.
        if (staticSampler == nullptr || !staticSampler->isUsedForSingleTextureBinding) {
            continue;
        }
        auto textureEntry = bindingToEntry.find(staticSampler->sampledTextureBinding);
        if (textureEntry == bindingToEntry.end()) {
            continue;
        }
        // The sampled binding's entry may hold no view at all. That counts as not YCbCr, so a
        // YCbCr sampler fails on it and any other sampler passes.
        const WGPUTextureView viewHandle = descriptor->entries[textureEntry->second].textureView;
        const bool viewIsYCbCr = viewHandle != nullptr && FromAPI(viewHandle)->IsYCbCr();
        if (staticSampler->sampler->IsYCbCr()) {
            VELT_INVALID_IF(!viewIsYCbCr,
                            "YCbCr static sampler at binding (%u) samples a non-YCbCr texture.",
                            info.binding);
            // Recorded by entry position, not by binding number: if the texture at binding 5 is
            // entries[0], bit 0 is set, and the pass below reads bit 0 for it.
            sampledByYCbCr[textureEntry->second] = true;
        } else {
            VELT_INVALID_IF(viewIsYCbCr,
                            "Non-YCbCr static sampler at binding (%u) samples a YCbCr texture.",
                            info.binding);
        }
    }
    // A separate pass, because the sampler of a texture can sit anywhere in the layout. Only when
    // all samplers have been seen does an unset bit mean that none of them samples the texture.
    for (size_t i = 0; i < descriptor->entryCount; ++i) {
        const BindGroupEntry& entry = descriptor->entries[i];
        const BindingIndex index = layout->GetBindingIndex(entry.binding);
        if (GetBindingInfoType(layout->GetBindingInfo(index)) != BindingInfoType::Texture ||
            entry.textureView == nullptr || !FromAPI(entry.textureView)->IsYCbCr()) {
            continue;
        }
        VELT_INVALID_IF(!sampledByYCbCr[i],
                        "YCbCr texture at binding (%u) is not sampled by a static sampler.",
                        entry.binding);
    }
    return {};
}

// Validates a whole descriptor against its layout: the layout object and the number of entries
// first, then entry by entry, and last, where needed, the pairing of static samplers with
// textures. An entry takes one of two routes: by the binding type in the layout, or, when its
// binding is in the external texture expansion map, by what is chained to it. The first failure is
// returned.
MaybeError ValidateBindGroupDescriptor(DeviceBase* device,
                                       const BindGroupDescriptor* descriptor,
                                       UsageValidationMode mode) {
    VELT_INVALID_IF(descriptor->nextInChain != nullptr, "nextInChain must be nullptr.");
    const BindGroupLayoutBase* frontendLayout = FromAPI(descriptor->layout);
    VELT_TRY(device->ValidateObject(frontendLayout));
    const BindGroupLayoutInternalBase* layout = frontendLayout->GetInternalBindGroupLayout();

    // Static samplers belong to the layout and take no entry: 4 unexpanded bindings of which 1 is
    // a static sampler leave 3 entries to supply.
    const uint32_t expectedCount =
        layout->GetUnexpandedBindingCount() - layout->GetStaticSamplerCount();
    VELT_INVALID_IF(descriptor->entryCount != expectedCount,
                    "Number of entries (%u) did not match the expected number of entries (%u) "
                    "for %s.\nExpected layout: %s",
                    descriptor->entryCount, expectedCount, AsObject(layout),
                    layout->EntriesToString());

    // Starts from the layout's own answer and can be raised in the loop below. A YCbCr view needs
    // the check even when the layout does not ask for it, because the view is refused if no static
    // sampler samples it.
    bool needsCrossCheck = layout->NeedsCrossBindingValidation();
    const ExternalTextureBindingExpansionMap& expansions =
        layout->GetExternalTextureBindingExpansionMap();
    const std::map<BindingNumber, BindingIndex>& bindingMap = layout->GetBindingMap();
    // One bit per binding of the layout, whatever its size.
    std::vector<bool> usedIndices(layout->GetBindingCount(), false);

    for (size_t i = 0; i < descriptor->entryCount; ++i) {
        const BindGroupEntry& entry = descriptor->entries[i];
        // The binding number comes from the descriptor and may not exist in the layout, so it is
        // looked up before anything is indexed with the result.
        auto found = bindingMap.find(entry.binding);
        VELT_INVALID_IF(found == bindingMap.end(),
                        "In entries[%u], binding index %u not present in the bind group "
                        "layout.\nExpected layout: %s",
                        i, entry.binding, layout->EntriesToString());
        const BindingIndex index = found->second;
        // Together with the count check, this keeps a repeated entry from hiding a missing one.
        // Where bindings 0, 1 and 2 are expected, entries for 0, 1 and 1 have the right number,
        // but the third is refused.
        VELT_INVALID_IF(usedIndices[index],
                        "In entries[%u], binding index %u already used by a previous entry", i,
                        entry.binding);
        usedIndices[index] = true;

        // Bindings outside the expansion map may not carry a chained struct and are finished
        // within this branch. The rest go on to the unpacking below, where a chain is allowed.
        if (expansions.find(entry.binding) == expansions.end()) {
            VELT_INVALID_IF(entry.nextInChain != nullptr, "nextInChain must be nullptr.");
            const BindingInfo& info = layout->GetBindingInfo(index);
            // Each case that calls std::get asks for the alternative belonging to the type
            // switched on; std::get fails on any other, so a new type needs both parts kept in
            // step.
            switch (GetBindingInfoType(info)) {
                case BindingInfoType::Buffer: {
                    const auto& buffer = std::get<BufferBindingInfo>(info.bindingLayout);
                    VELT_TRY_CONTEXT(ValidateBufferBinding(device, entry, buffer),
                                     "validating entries[%u] as a Buffer.\nExpected entry "
                                     "layout: %s",
                                     i, buffer);
                    break;
                }
                case BindingInfoType::Sampler: {
                    const auto& sampler = std::get<SamplerBindingInfo>(info.bindingLayout);
                    VELT_TRY_CONTEXT(ValidateSamplerBinding(device, entry, sampler),
                                     "validating entries[%u] as a Sampler.\nExpected entry "
                                     "layout: %s",
                                     i, sampler);
                    break;
                }
                case BindingInfoType::Texture: {
                    const auto& texture = std::get<TextureBindingInfo>(info.bindingLayout);
                    VELT_TRY_CONTEXT(ValidateSampledTextureBinding(device, entry, texture, mode),
                                     "validating entries[%u] as a Sampled Texture.\nExpected "
                                     "entry layout: %s",
                                     i, texture);
                    // Dereferencing the view needs no null check here, because
                    // ValidateSampledTextureBinding has already refused a missing one.
                    if (FromAPI(entry.textureView)->IsYCbCr()) {
                        needsCrossCheck = true;
                    }
                    break;
                }
                case BindingInfoType::StorageTexture: {
                    const auto& storage = std::get<StorageTextureBindingInfo>(info.bindingLayout);
                    VELT_TRY_CONTEXT(ValidateStorageTextureBinding(device, entry, storage, mode),
                                     "validating entries[%u] as a Storage Texture.\nExpected "
                                     "entry layout: %s",
                                     i, storage);
                    break;
                }
                // The binding of a static sampler can be found in the map like any other, so an
                // entry that names it gets this far and is refused here.
                case BindingInfoType::StaticSampler:
                    return VELT_VALIDATION_ERROR(
                        "entries[%u] is provided when the layout contains a static sampler for "
                        "that binding.",
                        i);
                case BindingInfoType::InputAttachment:
                case BindingInfoType::ExternalTexture:
                    break;
            }
            continue;
        }

        // Reads the entry's chain into typed pointers; an error in the chain is returned
        // unchanged. Get gives null when no ExternalTextureBindingEntry is chained, which leaves
        // the texture view route below.
        ResultOrError<Unpacked<BindGroupEntry>> unpackResult = ValidateAndUnpack(&entry);
        if (unpackResult.IsError()) {
            return unpackResult.AcquireError();
        }
        const Unpacked<BindGroupEntry> unpacked = unpackResult.AcquireSuccess();
        if (const ExternalTextureBindingEntry* externalTextureEntry =
                unpacked.Get<ExternalTextureBindingEntry>()) {
            VELT_TRY(
                ValidateExternalTextureBinding(device, entry, externalTextureEntry, expansions));
            continue;
        }
        // From here on the entry can only be a plain texture view, and the toggle turns that
        // substitute off.
        VELT_INVALID_IF(
            device->IsToggleEnabled(Toggle::DisableTextureViewBindingUsedAsExternalTexture),
            "entries[%u] not an ExternalTexture when the layout contains an ExternalTexture "
            "entry.",
            i);
        // Also catches an entry with nothing set, since a null textureView is the first thing
        // refused there.
        VELT_TRY_CONTEXT(ValidateTextureViewBindingUsedAsExternalTexture(device, entry),
                         "validating entries[%u] as a TextureView.\nExpected entry layout: %s", i,
                         AsObject(layout));
    }

    // Has to follow the loop, which has by now established that each entry's binding exists in the
    // layout and appears once. The cross check looks bindings up without testing either again.
    if (needsCrossCheck) {
        VELT_TRY(ValidateStaticSamplersWithSampledTextures(descriptor, layout));
    }
    return {};
}

}  // namespace velt::native
