// Default pipeline layouts: the entries of reflected shader bindings, merged
// over the stages of a pipeline into one layout per pipeline.
#include "velt/native/DefaultLayout.h"

#include <algorithm>
#include <array>
#include <map>
#include <type_traits>
#include <variant>
#include <vector>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutValidation.h"
#include "velt/native/Device.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ShaderCompatibility.h"

namespace velt::native {

namespace {

// Entry fields may hold the internal values outside the C enums, so they are
// read as bits.
template <typename Field>
uint32_t Bits(const Field& field) {
    return ReadEnumBits<uint32_t>(field);
}

// The sample type doubles as the kind flag: anything but BindingNotUsed makes the entry a texture,
// and that includes input attachments, which differ only by their internal view dimension.
bool HasTexture(const WGPUBindGroupLayoutEntry& entry) {
    return Bits(entry.texture.sampleType) != WGPUTextureSampleType_BindingNotUsed;
}

// Folds `added` (one stage's declaration) into `existing` (the earlier
// stages'): the kinds and their properties must agree, a filterable float
// texture absorbs an unfilterable one, the minimum size grows to the larger
// and the visibility gains the new stage.
MaybeError MergeEntries(WGPUBindGroupLayoutEntry* existing, const WGPUBindGroupLayoutEntry& added) {
    // Comparing the raw types covers both kind and subtype: a uniform against a storage buffer
    // fails here, and so does a buffer against a sampler, since the unused side holds
    // BindingNotUsed. Two external textures have no kind set at all, so they match. For sampled
    // textures only the presence is compared, because their sample types follow the looser rule
    // below.
    bool compatible = existing->binding == added.binding &&
                      Bits(existing->buffer.type) == Bits(added.buffer.type) &&
                      Bits(existing->sampler.type) == Bits(added.sampler.type) &&
                      Bits(existing->storageTexture.access) == Bits(added.storageTexture.access) &&
                      HasTexture(*existing) == HasTexture(added);
    if (compatible && Bits(existing->buffer.type) != WGPUBufferBindingType_BindingNotUsed) {
        compatible = existing->buffer.hasDynamicOffset == added.buffer.hasDynamicOffset;
    }
    if (compatible && HasTexture(*existing)) {
        // The Float exception runs in one direction. `existing` may have been raised to Float
        // because an earlier stage sampled it, while a fresh entry for a float texture is
        // UnfilterableFloat again. Without the exception, a vertex stage that samples and a
        // fragment stage that only loads the same texture would be rejected.
        const bool sampleTypesAgree =
            Bits(existing->texture.sampleType) == Bits(added.texture.sampleType) ||
            (Bits(existing->texture.sampleType) == WGPUTextureSampleType_Float &&
             Bits(added.texture.sampleType) == WGPUTextureSampleType_UnfilterableFloat);
        compatible = sampleTypesAgree &&
                     Bits(existing->texture.viewDimension) == Bits(added.texture.viewDimension) &&
                     existing->texture.multisampled == added.texture.multisampled;
    }
    if (compatible &&
        Bits(existing->storageTexture.access) != WGPUStorageTextureAccess_BindingNotUsed) {
        compatible = Bits(existing->storageTexture.format) == Bits(added.storageTexture.format) &&
                     Bits(existing->storageTexture.viewDimension) ==
                         Bits(added.storageTexture.viewDimension);
    }
    // Nothing has been written to `existing` up to this point, so a conflict leaves the earlier
    // declaration as it was.
    VELT_INVALID_IF(!compatible,
                    "Duplicate binding in default pipeline layout initialization not compatible "
                    "with previous declaration");
    // With 16 bytes declared by one stage and 64 by the other the result is 64, enough for both.
    // For the other kinds both sizes are 0 and stay 0.
    existing->buffer.minBindingSize =
        std::max(existing->buffer.minBindingSize, added.buffer.minBindingSize);
    existing->visibility |= added.visibility;
    return {};
}

}  // namespace

ResultOrError<Ref<PipelineLayoutBase>> PipelineLayoutBase::CreateDefault(
    DeviceBase* device,
    std::vector<StageAndDescriptor> stages,
    bool allowInternalBinding) {
    // One token per call goes to the group layouts and to the pipeline layout, which ties them
    // together. It is drawn first, so a call that fails later still uses one up.
    const uint64_t token = device->IncrementPipelineLayoutCounter();
    // Ordered by binding number, so that the layouts do not depend on the
    // reflection's map order.
    std::array<std::map<BindingNumber, WGPUBindGroupLayoutEntry>, kMaxBindGroups> entries;
    uint32_t immediateDataRangeByteSize = 0;
    // Shared by every external-texture entry; lives for the whole call.
    WGPUExternalTextureBindingLayout externalTextureLayout = {};
    externalTextureLayout.chain.sType = WGPUSType_ExternalTextureBindingLayout;

    std::vector<const EntryPointMetadata*> metadatas;
    for (const StageAndDescriptor& stage : stages) {
        const EntryPointMetadata* metadata = nullptr;
        VELT_TRY_ASSIGN(metadata, stage.module->GetEntryPoint(stage.entryPoint));
        // Kept for the compatibility pass at the end, which can run only once the merged layout
        // exists.
        metadatas.push_back(metadata);
        VELT_INVALID_IF(metadata->usesPixelLocal,
                        "Implicit layouts are not supported for entry-points using `pixel_local` "
                        "blocks.");

        for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
            for (const auto& [binding, shaderBinding] : metadata->bindings[group]) {
                // Zero means that no kind is in use, so MakeDefaultLayoutEntry has to fill in only
                // the one that the shader declares. The two view dimensions are preset to 2D even
                // for a buffer or a sampler, whose branches leave them alone.
                WGPUBindGroupLayoutEntry entry = {};
                entry.texture.viewDimension = WGPUTextureViewDimension_2D;
                entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
                MakeDefaultLayoutEntry(shaderBinding.bindingInfo, &entry, &externalTextureLayout);
                entry.binding = binding;
                entry.visibility = static_cast<WGPUShaderStage>(StageBit(stage.stage));
                // try_emplace leaves an existing entry untouched and returns its position, so the
                // first stage that declares a binding stores it and later stages are folded into
                // that stored entry.
                auto [it, inserted] = entries[group].try_emplace(binding, entry);
                if (!inserted) {
                    VELT_TRY_CONTEXT(MergeEntries(&it->second, entry),
                                     "merging implicit bindings for @group(%u) @binding(%u).",
                                     group, binding);
                }
            }
        }

        // A float texture sampled through any sampler may be filtered.
        for (const SamplerTexturePair& pair : metadata->samplerTexturePairs) {
            // This pass has to follow the loop above, otherwise the lookup could miss textures
            // that only this stage declares. A pair that holds the placeholder instead of a
            // sampler does not count as sampling, and the group check keeps the index inside
            // `entries`.
            if (pair.sampler == kPlaceholderBindingPoint || pair.texture.group >= kMaxBindGroups) {
                continue;
            }
            auto it = entries[pair.texture.group].find(pair.texture.binding);
            if (it != entries[pair.texture.group].end() &&
                Bits(it->second.texture.sampleType) == WGPUTextureSampleType_UnfilterableFloat) {
                it->second.texture.sampleType = WGPUTextureSampleType_Float;
            }
        }
        // The stages share one range, so the largest wins: 16 and 32 bytes give 32, not 48.
        immediateDataRangeByteSize =
            std::max(immediateDataRangeByteSize, metadata->immediateDataRangeByteSize);
    }

    std::array<Ref<BindGroupLayoutBase>, kMaxBindGroups> groups;
    std::array<WGPUBindGroupLayout, kMaxBindGroups> groupHandles = {};
    // Each group gets a layout, even one without entries, so that the handle array has no gaps:
    // with only groups 0 and 2 in use, group 1 still receives an empty layout.
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        // The descriptor needs a contiguous array, which the map is not. `list` must outlive the
        // calls below, as the descriptor only points into it; copying keeps the ascending binding
        // order.
        std::vector<WGPUBindGroupLayoutEntry> list;
        list.reserve(entries[group].size());
        for (const auto& [binding, entry] : entries[group]) {
            list.push_back(entry);
        }
        BindGroupLayoutDescriptor descriptor = {};
        descriptor.label = kNullStringView;
        descriptor.entryCount = list.size();
        descriptor.entries = list.data();
        if (device->IsValidationEnabled()) {
            VELT_TRY_CONTEXT(
                ValidateBindGroupLayoutDescriptor(device, &descriptor, allowInternalBinding),
                "validating %s", &descriptor);
        }
        VELT_TRY_ASSIGN(groups[group], device->GetOrCreateBindGroupLayout(&descriptor, token));
        // The handles are plain pointers; the references in `groups` keep the layouts alive until
        // the pipeline layout has been created.
        groupHandles[group] = ToAPI(groups[group].Get());
    }

    PipelineLayoutDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.bindGroupLayoutCount = kMaxBindGroups;
    descriptor.bindGroupLayouts = groupHandles.data();
    descriptor.immediateDataRangeByteSize = immediateDataRangeByteSize;
    Ref<PipelineLayoutBase> layout;
    VELT_TRY_ASSIGN(layout, device->CreatePipelineLayout(&descriptor, token));

    // Each entry point is checked against the finished layout, since merging may have changed what
    // it declared. A failure returns the error and drops the reference to the layout.
    for (const EntryPointMetadata* metadata : metadatas) {
        VELT_TRY(ValidateCompatibilityWithPipelineLayout(device, *metadata, layout.Get()));
    }
    return layout;
}

void MakeDefaultLayoutEntry(const ShaderBindingLayout& bindingInfo,
                            WGPUBindGroupLayoutEntry* entry,
                            WGPUExternalTextureBindingLayout* externalTextureLayout) {
    std::visit(
        [&](const auto& binding) {
            using T = std::decay_t<decltype(binding)>;
            if constexpr (std::is_same_v<T, BufferBindingInfo>) {
                entry->buffer.type = static_cast<WGPUBufferBindingType>(binding.type);
                // The reflected dynamic-offset flag is not copied: hasDynamicOffset stays 0 even
                // when the binding has it set.
                entry->buffer.minBindingSize = binding.minBindingSize;
            } else if constexpr (std::is_same_v<T, SamplerBindingInfo>) {
                entry->sampler.type = static_cast<WGPUSamplerBindingType>(binding.type);
            } else if constexpr (std::is_same_v<T, TextureBindingInfo>) {
                // Whether a float texture is filtered is known only once the
                // derivation has seen the samplers used with it.
                entry->texture.sampleType =
                    binding.sampleType == wgpu::TextureSampleType::Float
                        ? WGPUTextureSampleType_UnfilterableFloat
                        : static_cast<WGPUTextureSampleType>(binding.sampleType);
                entry->texture.viewDimension =
                    static_cast<WGPUTextureViewDimension>(binding.viewDimension);
                entry->texture.multisampled = binding.multisampled ? 1 : 0;
            } else if constexpr (std::is_same_v<T, StorageTextureBindingInfo>) {
                entry->storageTexture.access =
                    static_cast<WGPUStorageTextureAccess>(binding.access);
                entry->storageTexture.format = static_cast<WGPUTextureFormat>(binding.format);
                entry->storageTexture.viewDimension =
                    static_cast<WGPUTextureViewDimension>(binding.viewDimension);
            } else if constexpr (std::is_same_v<T, ExternalTextureBindingInfo>) {
                // No kind member is written, which makes the chained record the only mark of an
                // external texture. Such entries all point at the caller's one struct, so it must
                // outlive them.
                entry->nextInChain = &externalTextureLayout->chain;
            } else {
                // A new alternative in the variant fails to compile here instead of being treated
                // as an input attachment.
                static_assert(std::is_same_v<T, InputAttachmentBindingInfo>);
                entry->texture.sampleType = static_cast<WGPUTextureSampleType>(binding.sampleType);
                // The internal dimension lies outside the C enum, so it is stored as bits and has
                // to be read that way too, as MergeEntries does through Bits.
                WriteEnumBits(&entry->texture.viewDimension, kInternalInputAttachmentViewDimension);
            }
        },
        bindingInfo);
}

}  // namespace velt::native
