// Bind group layout descriptor validation.
#include "velt/native/BindGroupLayoutValidation.h"

#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/Sampler.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

// True as soon as Vertex is among the stages, whatever else is set: Vertex | Fragment counts,
// Fragment | Compute does not.
bool HasVertex(wgpu::ShaderStage visibility) {
    return (visibility & wgpu::ShaderStage::Vertex) != wgpu::ShaderStage::None;
}

}  // namespace

MaybeError ValidateStorageTextureFormat(DeviceBase* device,
                                        wgpu::TextureFormat format,
                                        wgpu::StorageTextureAccess access) {
    const Format* record = nullptr;
    // Returns the device's error when it has no usable record for the format, so `record` is set
    // from here on.
    VELT_TRY_ASSIGN(record, device->GetInternalFormat(format));
    VELT_INVALID_IF(!record->supportsStorageUsage,
                    "Texture format (%s) does not support storage textures.", format);
    // Only ReadWrite needs the extra capability. Undefined passes with plain storage support,
    // which fits the WriteOnly it later becomes.
    VELT_INVALID_IF(
        access == wgpu::StorageTextureAccess::ReadWrite && !record->supportsReadWriteStorageUsage,
        "Texture format %s does not support storage texture access %s", format, access);
    return {};
}

MaybeError ValidateStorageTextureViewDimension(wgpu::TextureViewDimension dimension) {
    switch (dimension) {
        case wgpu::TextureViewDimension::Cube:
        case wgpu::TextureViewDimension::CubeArray:
            return VELT_VALIDATION_ERROR("%s texture views cannot be used as storage textures.",
                                         dimension);
        // Undefined is accepted because MakeBindingInfo turns it into 2D, which storage textures
        // allow.
        case wgpu::TextureViewDimension::Undefined:
        case wgpu::TextureViewDimension::e1D:
        case wgpu::TextureViewDimension::e2D:
        case wgpu::TextureViewDimension::e2DArray:
        case wgpu::TextureViewDimension::e3D:
            return {};
    }
    // Reached only by values outside the listed ones. The switch has no default, so compilers can
    // warn when the enum gains a value.
    return {};
}

// Checks each member in use by its own rules and counts it; the count is judged only at the end.
// An entry with two members, one of them invalid, therefore reports the invalid member first.
MaybeError ValidateBindGroupLayoutEntry(DeviceBase* device,
                                        const Unpacked<BindGroupLayoutEntry>& entry,
                                        bool allowInternalBinding) {
    const auto visibility = static_cast<wgpu::ShaderStage>(entry->visibility);
    VELT_TRY(ValidateShaderStage(visibility));

    int memberCount = 0;

    const auto bufferType = ReadEnumBits<wgpu::BufferBindingType>(entry->buffer.type);
    if (bufferType != wgpu::BufferBindingType::BindingNotUsed) {
        memberCount = 1;
        // Internal types are kept away from the public enum check and are accepted only when the
        // caller allows them. Undefined takes the other branch.
        if (bufferType == kInternalStorageBufferType ||
            bufferType == kInternalReadOnlyStorageBufferType) {
            VELT_INVALID_IF(!allowInternalBinding, "Internal binding types are disallowed");
        } else {
            VELT_TRY(ValidateBufferBindingType(bufferType));
        }
        // The vertex stage may read storage buffers but not write them, so both writable types are
        // refused. Storage with Vertex | Fragment fails, while the read-only types pass with the
        // same visibility.
        VELT_INVALID_IF((bufferType == wgpu::BufferBindingType::Storage ||
                         bufferType == kInternalStorageBufferType) &&
                            HasVertex(visibility),
                        "Read-write storage buffer binding is used with a visibility (%s) that "
                        "contains %s (note that read-only storage buffer bindings are allowed).",
                        visibility, wgpu::ShaderStage::Vertex);
    }

    const auto samplerType = ReadEnumBits<wgpu::SamplerBindingType>(entry->sampler.type);
    if (samplerType != wgpu::SamplerBindingType::BindingNotUsed) {
        ++memberCount;
        VELT_TRY(ValidateSamplerBindingType(samplerType));
    }

    const auto sampleType = ReadEnumBits<wgpu::TextureSampleType>(entry->texture.sampleType);
    if (sampleType != wgpu::TextureSampleType::BindingNotUsed) {
        ++memberCount;
        // The internal resolve type skips the public check only when internal bindings are
        // allowed; otherwise it goes through that check like any other value.
        if (!(sampleType == kInternalResolveSampleType && allowInternalBinding)) {
            VELT_TRY(ValidateTextureSampleType(sampleType));
        }
        auto viewDimension = ReadEnumBits<wgpu::TextureViewDimension>(entry->texture.viewDimension);
        if (viewDimension == wgpu::TextureViewDimension::Undefined) {
            // The same default as in MakeBindingInfo, applied to the local copy so that a
            // multisampled texture with no view dimension passes the 2D test below.
            viewDimension = wgpu::TextureViewDimension::e2D;
        } else if (!(viewDimension == kInternalInputAttachmentViewDimension &&
                     allowInternalBinding)) {
            VELT_TRY(ValidateTextureViewDimension(viewDimension));
        }
        if (entry->texture.multisampled) {
            // This also turns down a multisampled input attachment, as its internal view dimension
            // is not 2D.
            VELT_INVALID_IF(viewDimension != wgpu::TextureViewDimension::e2D,
                            "View dimension (%s) for a multisampled texture bindings was not %s.",
                            viewDimension, wgpu::TextureViewDimension::e2D);
            VELT_INVALID_IF(sampleType == wgpu::TextureSampleType::Float,
                            "Sample type for multisampled texture binding was %s.",
                            wgpu::TextureSampleType::Float);
        }
    }

    const auto access = ReadEnumBits<wgpu::StorageTextureAccess>(entry->storageTexture.access);
    if (access != wgpu::StorageTextureAccess::BindingNotUsed) {
        ++memberCount;
        VELT_TRY(ValidateStorageTextureAccess(access));
        VELT_TRY(ValidateStorageTextureFormat(
            device, ReadEnumBits<wgpu::TextureFormat>(entry->storageTexture.format), access));
        const auto viewDimension =
            ReadEnumBits<wgpu::TextureViewDimension>(entry->storageTexture.viewDimension);
        // Undefined needs no check because it becomes 2D. Any other value must be a known
        // dimension first and then one that storage textures support, which leaves out the cube
        // types.
        if (viewDimension != wgpu::TextureViewDimension::Undefined) {
            VELT_TRY(ValidateTextureViewDimension(viewDimension));
            VELT_TRY(ValidateStorageTextureViewDimension(viewDimension));
        }
        // Undefined access becomes WriteOnly, which the vertex stage cannot
        // have either.
        VELT_INVALID_IF(access != wgpu::StorageTextureAccess::ReadOnly && HasVertex(visibility),
                        "Storage texture binding with %s is used with a visibility (%s) that "
                        "contains %s.",
                        access, visibility, wgpu::ShaderStage::Vertex);
    }

    if (const StaticSamplerBindingLayout* staticSampler = entry.Get<StaticSamplerBindingLayout>()) {
        ++memberCount;
        VELT_INVALID_IF(!device->HasFeature(Feature::StaticSamplers),
                        "Static samplers used without the %s feature enabled.",
                        wgpu::FeatureName::StaticSamplers);
        SamplerBase* sampler = FromAPI(staticSampler->sampler);
        // Has to come before the IsYCbCr() call below, which needs a valid sampler object.
        VELT_TRY(device->ValidateObject(sampler));
        // A YCbCr sampler must name the texture it samples. Whether that number leads to a texture
        // can only be checked once all entries are known, in
        // ValidateStaticSamplersWithTextureBindings.
        VELT_INVALID_IF(
            staticSampler->sampledTextureBinding == kNoSampledTextureBinding && sampler->IsYCbCr(),
            "YCbCr static sampler requires a sampled texture binding");
    }

    if (entry.Get<ExternalTextureBindingLayout>() != nullptr) {
        // There is nothing more to check in an external texture itself, but it must count as a
        // member, or it would be reported as an empty entry.
        ++memberCount;
    }

    VELT_INVALID_IF(memberCount == 0,
                    "BindGroupLayoutEntry had none of buffer, sampler, texture, storageTexture, or "
                    "externalTexture set");
    // MakeBindingInfo takes the first member it finds in use, so a second one would be dropped
    // without notice. A buffer and a sampler in one entry give a count of 2 and fail here.
    VELT_INVALID_IF(memberCount > 1,
                    "BindGroupLayoutEntry had more than one of buffer, sampler, texture, "
                    "storageTexture, or externalTexture set");
    return {};
}

// `bindingToIndex` must already cover every entry, because a sampler may name a texture that comes
// later in the array. The entries must have passed their own validation, as the chains are
// unpacked here without checks.
MaybeError ValidateStaticSamplersWithTextureBindings(
    DeviceBase*,
    const BindGroupLayoutDescriptor* descriptor,
    const std::map<BindingNumber, size_t>& bindingToIndex) {
    // Texture binding number -> the static sampler binding that claimed it.
    std::map<BindingNumber, BindingNumber> claimedTextures;
    for (size_t i = 0; i < descriptor->entryCount; ++i) {
        const BindGroupLayoutEntry& entry = descriptor->entries[i];
        const StaticSamplerBindingLayout* staticSampler =
            Unpack(&entry).Get<StaticSamplerBindingLayout>();
        if (staticSampler == nullptr ||
            staticSampler->sampledTextureBinding == kNoSampledTextureBinding) {
            continue;
        }
        const BindingNumber samplerBinding = entry.binding;
        const BindingNumber textureBinding = staticSampler->sampledTextureBinding;
        // try_emplace leaves an earlier claim in place, so claim->second names the first sampler.
        // If samplers at bindings 1 and 2 both name texture 5, the error for 2 reports that 5 is
        // already bound at 1.
        auto [claim, inserted] = claimedTextures.try_emplace(textureBinding, samplerBinding);
        VELT_INVALID_IF(!inserted,
                        "For static sampler binding (%u) the sampled texture binding (%u) is "
                        "already bound to a static sampler at binding (%u).",
                        samplerBinding, textureBinding, claim->second);
        auto texture = bindingToIndex.find(textureBinding);
        // Must precede the next check, which dereferences the iterator.
        VELT_INVALID_IF(texture == bindingToIndex.end(),
                        "For static sampler binding (%u) the sampled texture binding (%u) is not "
                        "a valid binding number.",
                        samplerBinding, textureBinding);
        // Only a plain texture member will do. An external texture is refused as well, since its
        // entry leaves the sample type at BindingNotUsed.
        VELT_INVALID_IF(ReadEnumBits<wgpu::TextureSampleType>(
                            descriptor->entries[texture->second].texture.sampleType) ==
                            wgpu::TextureSampleType::BindingNotUsed,
                        "For static sampler binding (%u) the sampled texture binding (%u) is not "
                        "a texture binding.",
                        samplerBinding, textureBinding);
    }
    return {};
}

MaybeError ValidateBindGroupLayoutDescriptor(DeviceBase* device,
                                             const BindGroupLayoutDescriptor* descriptor,
                                             bool allowInternalBinding) {
    // The descriptor itself takes no extension structs. Those for static samplers and external
    // textures are chained to the entries and are checked by ValidateAndUnpack.
    VELT_INVALID_IF(descriptor->nextInChain != nullptr, "nextInChain must be nullptr");

    std::map<BindingNumber, size_t> bindingToIndex;
    BindingCounts counts;
    for (size_t i = 0; i < descriptor->entryCount; ++i) {
        const BindGroupLayoutEntry& entry = descriptor->entries[i];
        ResultOrError<Unpacked<BindGroupLayoutEntry>> unpackResult = ValidateAndUnpack(&entry);
        if (unpackResult.IsError()) {
            return unpackResult.AcquireError();
        }
        const Unpacked<BindGroupLayoutEntry> unpacked = unpackResult.AcquireSuccess();
        const BindingNumber binding = entry.binding;
        // Valid numbers run from 0 to the limit minus 1. The numbers from the limit upward must
        // stay free, because Build gives them to the extra bindings of external textures.
        VELT_INVALID_IF(binding >= kMaxBindingsPerBindGroup,
                        "Binding number (%u) exceeds the maxBindingsPerBindGroup limit (%u).",
                        binding, kMaxBindingsPerBindGroup);
        // Build relies on unique numbers: its try_emplace would keep only the first index of a
        // repeated number, while both bindings would still be stored.
        VELT_INVALID_IF(bindingToIndex.count(binding) != 0,
                        "On entries[%u]: binding index (%u) was specified by a previous entry.", i,
                        binding);
        VELT_TRY_CONTEXT(ValidateBindGroupLayoutEntry(device, unpacked, allowInternalBinding),
                         "validating entries[%u]", i);
        IncrementBindingCounts(&counts, unpacked);
        // Recorded after the entry has passed, so the duplicate check above sees only earlier
        // entries.
        bindingToIndex.emplace(binding, i);
    }

    // Waits for the full map, so samplers and their textures may be listed in either order.
    VELT_TRY(ValidateStaticSamplersWithTextureBindings(device, descriptor, bindingToIndex));
    // The limits apply to the totals over all entries, so this cannot move into the loop.
    VELT_TRY_CONTEXT(ValidateBindingCounts(device->GetLimits(), counts, device->GetAdapter()),
                     "validating binding counts");
    return {};
}

}  // namespace velt::native
