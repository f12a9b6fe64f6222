// Shader entry points against pipeline layouts.
#include "velt/native/ShaderCompatibility.h"

#include <type_traits>
#include <variant>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/Sampler.h"

namespace velt::native {

namespace {

// The kind a reflected binding has in messages (and in the comparison with
// the layout's kind).
BindingInfoType ShaderBindingKind(const ShaderBindingLayout& info) {
    // The kind follows from the variant's active alternative, chosen at compile time for each
    // type. A shader's sampler is reported as Sampler in every case; StaticSampler is a kind that
    // only the layout side can have.
    return std::visit(
        [](const auto& binding) {
            using T = std::decay_t<decltype(binding)>;
            if constexpr (std::is_same_v<T, BufferBindingInfo>) {
                return BindingInfoType::Buffer;
            } else if constexpr (std::is_same_v<T, SamplerBindingInfo>) {
                return BindingInfoType::Sampler;
            } else if constexpr (std::is_same_v<T, TextureBindingInfo>) {
                return BindingInfoType::Texture;
            } else if constexpr (std::is_same_v<T, StorageTextureBindingInfo>) {
                return BindingInfoType::StorageTexture;
            } else if constexpr (std::is_same_v<T, ExternalTextureBindingInfo>) {
                return BindingInfoType::ExternalTexture;
            } else {
                // A new alternative in ShaderBindingLayout stops the build here until it is given
                // a kind, instead of passing as an input attachment.
                static_assert(std::is_same_v<T, InputAttachmentBindingInfo>);
                return BindingInfoType::InputAttachment;
            }
        },
        info);
}

// The layout's Float-like sample types all accept a shader's float texture.
wgpu::TextureSampleType CountUnfilterableAsFloat(wgpu::TextureSampleType type) {
    // For example, a layout entry of UnfilterableFloat becomes Float and so matches a shader's
    // Float texture. Whether such a texture may be used with a filtering sampler is decided later,
    // from the sampler and texture pairs.
    if (type == wgpu::TextureSampleType::UnfilterableFloat || type == kInternalResolveSampleType) {
        return wgpu::TextureSampleType::Float;
    }
    return type;
}

// Compares the buffer type first and then the size. The first failing check ends the function with
// its error, as in the other validators here.
MaybeError ValidateBufferCompatibility(const BufferBindingInfo& layoutInfo,
                                       const BufferBindingInfo& shaderInfo) {
    // The internal types work in one direction only: a layout with an internal storage type
    // accepts a shader's ordinary Storage or ReadOnlyStorage buffer, keeping writable and
    // read-only apart. All other types must be equal.
    const bool typesCompatible = layoutInfo.type == shaderInfo.type ||
                                 (layoutInfo.type == kInternalStorageBufferType &&
                                  shaderInfo.type == wgpu::BufferBindingType::Storage) ||
                                 (layoutInfo.type == kInternalReadOnlyStorageBufferType &&
                                  shaderInfo.type == wgpu::BufferBindingType::ReadOnlyStorage);
    VELT_INVALID_IF(!typesCompatible,
                    "The buffer type in the shader (%s) is not compatible with the type in the "
                    "layout (%s).",
                    shaderInfo.type, layoutInfo.type);
    // A layout minimum of 0 states no size, so nothing is compared here. Otherwise the layout has
    // to promise at least what the shader needs: with 16 in the layout, a shader needing 32 is
    // refused and one needing 8 passes.
    VELT_INVALID_IF(
        layoutInfo.minBindingSize != 0 && layoutInfo.minBindingSize < shaderInfo.minBindingSize,
        "The shader uses more bytes of the buffer (%u) than the layout's minBindingSize (%u).",
        shaderInfo.minBindingSize, layoutInfo.minBindingSize);
    return {};
}

// Multisampling and view dimension must be equal, while the sample type is compared after the
// layout's side has been widened by CountUnfilterableAsFloat.
MaybeError ValidateTextureCompatibility(const TextureBindingInfo& layoutInfo,
                                        const TextureBindingInfo& shaderInfo) {
    VELT_INVALID_IF(layoutInfo.multisampled != shaderInfo.multisampled,
                    "Binding multisampled flag (%u) doesn't match the layout's multisampled flag "
                    "(%u)",
                    shaderInfo.multisampled ? 1u : 0u, layoutInfo.multisampled ? 1u : 0u);
    const wgpu::TextureSampleType accepted = CountUnfilterableAsFloat(layoutInfo.sampleType);
    // Only the layout's type is mapped, and the shader's is compared as it stands. The message
    // therefore names three types: the shader's, the layout's own, and the one that the layout's
    // type accepts.
    VELT_INVALID_IF(accepted != shaderInfo.sampleType,
                    "The shader's texture sample type (%s) isn't compatible with the layout's "
                    "texture sample type (%s) (it is only compatible with %s for the shader "
                    "texture sample type).",
                    shaderInfo.sampleType, layoutInfo.sampleType, accepted);
    VELT_INVALID_IF(layoutInfo.viewDimension != shaderInfo.viewDimension,
                    "The shader's binding dimension (%s) doesn't match the layout's binding "
                    "dimension (%s).",
                    shaderInfo.viewDimension, layoutInfo.viewDimension);
    return {};
}

MaybeError ValidateStorageTextureCompatibility(const StorageTextureBindingInfo& layoutInfo,
                                               const StorageTextureBindingInfo& shaderInfo) {
    // A ReadWrite layout also serves a shader that only writes. The reverse does not hold, and a
    // ReadOnly shader binding needs a ReadOnly layout entry.
    const bool accessCompatible = layoutInfo.access == shaderInfo.access ||
                                  (layoutInfo.access == wgpu::StorageTextureAccess::ReadWrite &&
                                   shaderInfo.access == wgpu::StorageTextureAccess::WriteOnly);
    VELT_INVALID_IF(!accessCompatible,
                    "The layout's binding access (%s) isn't compatible with the shader's binding "
                    "access (%s).",
                    layoutInfo.access, shaderInfo.access);
    // The format has no such leeway: it must be the same on both sides, as must the view dimension
    // below.
    VELT_INVALID_IF(layoutInfo.format != shaderInfo.format,
                    "The layout's binding format (%s) doesn't match the shader's binding format "
                    "(%s).",
                    layoutInfo.format, shaderInfo.format);
    VELT_INVALID_IF(layoutInfo.viewDimension != shaderInfo.viewDimension,
                    "The layout's binding dimension (%s) doesn't match the shader's binding "
                    "dimension (%s).",
                    layoutInfo.viewDimension, shaderInfo.viewDimension);
    return {};
}

// The layout's entry at `point`, or null. The pairs' bindings were found in
// the layout before the pairs are checked; the lookup stays safe regardless.
const BindingInfo* FindLayoutEntry(const PipelineLayoutBase* layout, const BindingPoint& point) {
    // This comes before the group lookup so that an index beyond the last group, such as one in a
    // placeholder point, is never passed to the layout.
    if (point.group >= kMaxBindGroups) {
        return nullptr;
    }
    const BindGroupLayoutInternalBase* group = layout->GetBindGroupLayout(point.group);
    if (group == nullptr) {
        return nullptr;
    }
    const auto found = group->GetBindingMap().find(point.binding);
    // The binding map translates the shader's binding number into the layout's own index, which is
    // what GetBindingInfo takes. The pointer refers to the group's entry, so it must not be kept
    // longer than the layout.
    return found != group->GetBindingMap().end() ? &group->GetBindingInfo(found->second) : nullptr;
}

// Whether the layout entry at `point` samples with filtering.
bool IsFilteringSamplerEntry(const PipelineLayoutBase* layout, const BindingPoint& point) {
    const BindingInfo* entry = FindLayoutEntry(layout, point);
    if (entry == nullptr) {
        // A missing entry counts as not filtering, so the caller skips the pair instead of
        // reporting an error.
        return false;
    }
    const BindingInfo& info = *entry;
    if (const auto* sampler = std::get_if<SamplerBindingInfo>(&info.bindingLayout)) {
        // For an ordinary sampler entry the declared type decides, since no actual sampler is
        // known yet. Comparison and NonFiltering entries give false.
        return sampler->type == wgpu::SamplerBindingType::Filtering;
    }
    if (const auto* sampler = std::get_if<StaticSamplerBindingInfo>(&info.bindingLayout)) {
        // A static sampler is part of the layout, so the sampler object itself is asked: it is
        // filtering if its own filters make it so.
        return sampler->sampler->IsFiltering();
    }
    return false;
}

const char* PixelLocalMemberTypeName(PixelLocalMemberType type) {
    switch (type) {
        case PixelLocalMemberType::I32:
            return "i32";
        case PixelLocalMemberType::U32:
            return "u32";
        case PixelLocalMemberType::F32:
            return "f32";
    }
    // Reached only for a value outside the enum. The switch has no default, so compilers that warn
    // about unhandled enumerators can point out a new one.
    return "";
}

// Matches the entry point's pixel local block with the layout's storage attachment slots: first
// whether both sides have one, then the total size, then each member's type against its slot's
// format.
MaybeError ValidatePixelLocalStorage(const EntryPointMetadata& metadata,
                                     const PipelineLayoutBase* layout) {
    const std::vector<wgpu::TextureFormat>& slots = layout->GetStorageAttachmentSlots();
    if (!metadata.usesPixelLocal) {
        // A layout may be shared by several stages, so only the fragment stage is held to using
        // the slots. A vertex entry point passes with a layout that has them.
        VELT_INVALID_IF(metadata.stage == SingleShaderStage::Fragment && !slots.empty(),
                        "The layout contains a (non-empty) pixel local storage but the "
                        "entry-point doesn't use a `pixel local` block.");
        return {};
    }
    VELT_INVALID_IF(!layout->HasPixelLocalStorage(),
                    "The entry-point uses `pixel_local` block but the pipeline layout doesn't "
                    "contain a pixel local storage.");
    // Every slot takes 4 bytes, so three slots give 12, and a block of 8 or 16 bytes is refused.
    // The product is widened to 64 bits before the comparison.
    const uint64_t layoutSize = 4 * static_cast<uint64_t>(slots.size());
    VELT_INVALID_IF(metadata.pixelLocalBlockSize != layoutSize,
                    "The entry-point's pixel local block size (%u) is different from the layout's "
                    "total pixel local size (%u).",
                    metadata.pixelLocalBlockSize, layoutSize);
    // The sizes agree, so each member has its slot.
    for (size_t i = 0; i < metadata.pixelLocalMembers.size() && i < slots.size(); ++i) {
        // Slot i belongs to member i, so the order of the members in the block matters. For
        // example, an R32Float slot requires an f32 member at the same index.
        const PixelLocalMemberType expected = ExpectedPixelLocalMemberType(slots[i]);
        VELT_INVALID_IF(metadata.pixelLocalMembers[i] != expected,
                        "The `pixel_local` block's member at index %u has a type (%s) that's not "
                        "compatible with the layout's storage format (%s), the expected type is "
                        "%s.",
                        i, PixelLocalMemberTypeName(metadata.pixelLocalMembers[i]), slots[i],
                        PixelLocalMemberTypeName(expected));
    }
    return {};
}

}  // namespace

// Gives the one member type a slot of this format can be read as. Undefined stands for a slot
// without a format and maps to U32, so the shader must declare a u32 there.
PixelLocalMemberType ExpectedPixelLocalMemberType(wgpu::TextureFormat format) {
    // Every format is listed and there is no default, so that a format added to the enum can be
    // caught by a compiler's switch warning and given a deliberate place.
    switch (format) {
        case wgpu::TextureFormat::R32Float:
            return PixelLocalMemberType::F32;
        case wgpu::TextureFormat::R32Uint:
        case wgpu::TextureFormat::Undefined:
            return PixelLocalMemberType::U32;
        case wgpu::TextureFormat::R32Sint:
            return PixelLocalMemberType::I32;
        // No slot has these: the layout accepts only storage attachment formats.
        case wgpu::TextureFormat::R8Unorm:
        case wgpu::TextureFormat::R8Snorm:
        case wgpu::TextureFormat::R8Uint:
        case wgpu::TextureFormat::R8Sint:
        case wgpu::TextureFormat::R16Uint:
        case wgpu::TextureFormat::R16Sint:
        case wgpu::TextureFormat::R16Float:
        case wgpu::TextureFormat::RG8Unorm:
        case wgpu::TextureFormat::RG8Snorm:
        case wgpu::TextureFormat::RG8Uint:
        case wgpu::TextureFormat::RG8Sint:
        case wgpu::TextureFormat::RG16Uint:
        case wgpu::TextureFormat::RG16Sint:
        case wgpu::TextureFormat::RG16Float:
        case wgpu::TextureFormat::RGBA8Unorm:
        case wgpu::TextureFormat::RGBA8UnormSrgb:
        case wgpu::TextureFormat::RGBA8Snorm:
        case wgpu::TextureFormat::RGBA8Uint:
        case wgpu::TextureFormat::RGBA8Sint:
        case wgpu::TextureFormat::BGRA8Unorm:
        case wgpu::TextureFormat::BGRA8UnormSrgb:
        case wgpu::TextureFormat::RGB10A2Uint:
        case wgpu::TextureFormat::RGB10A2Unorm:
        case wgpu::TextureFormat::RG11B10Ufloat:
        case wgpu::TextureFormat::RGB9E5Ufloat:
        case wgpu::TextureFormat::RG32Float:
        case wgpu::TextureFormat::RG32Uint:
        case wgpu::TextureFormat::RG32Sint:
        case wgpu::TextureFormat::RGBA16Uint:
        case wgpu::TextureFormat::RGBA16Sint:
        case wgpu::TextureFormat::RGBA16Float:
        case wgpu::TextureFormat::RGBA32Float:
        case wgpu::TextureFormat::RGBA32Uint:
        case wgpu::TextureFormat::RGBA32Sint:
        case wgpu::TextureFormat::Stencil8:
        case wgpu::TextureFormat::Depth16Unorm:
        case wgpu::TextureFormat::Depth24Plus:
        case wgpu::TextureFormat::Depth24PlusStencil8:
        case wgpu::TextureFormat::Depth32Float:
        case wgpu::TextureFormat::Depth32FloatStencil8:
        case wgpu::TextureFormat::BC1RGBAUnorm:
        case wgpu::TextureFormat::BC1RGBAUnormSrgb:
        case wgpu::TextureFormat::BC2RGBAUnorm:
        case wgpu::TextureFormat::BC2RGBAUnormSrgb:
        case wgpu::TextureFormat::BC3RGBAUnorm:
        case wgpu::TextureFormat::BC3RGBAUnormSrgb:
        case wgpu::TextureFormat::BC4RUnorm:
        case wgpu::TextureFormat::BC4RSnorm:
        case wgpu::TextureFormat::BC5RGUnorm:
        case wgpu::TextureFormat::BC5RGSnorm:
        case wgpu::TextureFormat::BC6HRGBUfloat:
        case wgpu::TextureFormat::BC6HRGBFloat:
        case wgpu::TextureFormat::BC7RGBAUnorm:
        case wgpu::TextureFormat::BC7RGBAUnormSrgb:
        case wgpu::TextureFormat::ETC2RGB8Unorm:
        case wgpu::TextureFormat::ETC2RGB8UnormSrgb:
        case wgpu::TextureFormat::ETC2RGB8A1Unorm:
        case wgpu::TextureFormat::ETC2RGB8A1UnormSrgb:
        case wgpu::TextureFormat::ETC2RGBA8Unorm:
        case wgpu::TextureFormat::ETC2RGBA8UnormSrgb:
        case wgpu::TextureFormat::EACR11Unorm:
        case wgpu::TextureFormat::EACR11Snorm:
        case wgpu::TextureFormat::EACRG11Unorm:
        case wgpu::TextureFormat::EACRG11Snorm:
        case wgpu::TextureFormat::ASTC4x4Unorm:
        case wgpu::TextureFormat::ASTC4x4UnormSrgb:
        case wgpu::TextureFormat::ASTC5x4Unorm:
        case wgpu::TextureFormat::ASTC5x4UnormSrgb:
        case wgpu::TextureFormat::ASTC5x5Unorm:
        case wgpu::TextureFormat::ASTC5x5UnormSrgb:
        case wgpu::TextureFormat::ASTC6x5Unorm:
        case wgpu::TextureFormat::ASTC6x5UnormSrgb:
        case wgpu::TextureFormat::ASTC6x6Unorm:
        case wgpu::TextureFormat::ASTC6x6UnormSrgb:
        case wgpu::TextureFormat::ASTC8x5Unorm:
        case wgpu::TextureFormat::ASTC8x5UnormSrgb:
        case wgpu::TextureFormat::ASTC8x6Unorm:
        case wgpu::TextureFormat::ASTC8x6UnormSrgb:
        case wgpu::TextureFormat::ASTC8x8Unorm:
        case wgpu::TextureFormat::ASTC8x8UnormSrgb:
        case wgpu::TextureFormat::ASTC10x5Unorm:
        case wgpu::TextureFormat::ASTC10x5UnormSrgb:
        case wgpu::TextureFormat::ASTC10x6Unorm:
        case wgpu::TextureFormat::ASTC10x6UnormSrgb:
        case wgpu::TextureFormat::ASTC10x8Unorm:
        case wgpu::TextureFormat::ASTC10x8UnormSrgb:
        case wgpu::TextureFormat::ASTC10x10Unorm:
        case wgpu::TextureFormat::ASTC10x10UnormSrgb:
        case wgpu::TextureFormat::ASTC12x10Unorm:
        case wgpu::TextureFormat::ASTC12x10UnormSrgb:
        case wgpu::TextureFormat::ASTC12x12Unorm:
        case wgpu::TextureFormat::ASTC12x12UnormSrgb:
        case wgpu::TextureFormat::R16Unorm:
        case wgpu::TextureFormat::RG16Unorm:
        case wgpu::TextureFormat::RGBA16Unorm:
        case wgpu::TextureFormat::R16Snorm:
        case wgpu::TextureFormat::RG16Snorm:
        case wgpu::TextureFormat::RGBA16Snorm:
        case wgpu::TextureFormat::R8BG8Biplanar420Unorm:
        case wgpu::TextureFormat::R10X6BG10X6Biplanar420Unorm:
        case wgpu::TextureFormat::R8BG8A8Triplanar420Unorm:
        case wgpu::TextureFormat::R8BG8Biplanar422Unorm:
        case wgpu::TextureFormat::R8BG8Biplanar444Unorm:
        case wgpu::TextureFormat::R10X6BG10X6Biplanar422Unorm:
        case wgpu::TextureFormat::R10X6BG10X6Biplanar444Unorm:
        case wgpu::TextureFormat::External:
            break;
    }
    // Only a return value for the formats listed above that no slot can have; it does not mean
    // that they are compatible with i32.
    return PixelLocalMemberType::I32;
}

// Checks one shader binding against the layout's entry of the same number. External textures and
// static samplers are settled first because they need their own rules; the rest must agree in
// kind, be visible to the stage, and then pass the comparison for that kind.
MaybeError ValidateCompatibilityOfSingleBindingWithLayout(DeviceBase* device,
                                                          const BindGroupLayoutInternalBase* layout,
                                                          SingleShaderStage stage,
                                                          BindingNumber binding,
                                                          const ShaderBindingLayout& shaderInfo) {
    const BindingInfoType shaderKind = ShaderBindingKind(shaderInfo);
    const ExternalTextureBindingExpansionMap& externalTextures =
        layout->GetExternalTextureBindingExpansionMap();
    // The layout keeps external textures in an expansion map keyed by binding number, so being in
    // that map is the whole match. This has to come before the ordinary lookup, which compares
    // kinds and would not recognise them.
    if (shaderKind == BindingInfoType::ExternalTexture) {
        VELT_INVALID_IF(!externalTextures.contains(binding),
                        "Binding type in the shader (texture_external) doesn't match the type in "
                        "the layout.");
        return {};
    }

    const auto& bindingMap = layout->GetBindingMap();
    const auto found = bindingMap.find(binding);
    // This must come before found->second is read, as the end iterator has no entry.
    VELT_INVALID_IF(found == bindingMap.end(), "Binding doesn't exist in %s.",
                    static_cast<const ApiObjectBase*>(layout));
    const BindingInfo& layoutInfo = layout->GetBindingInfo(found->second);
    const BindingInfoType layoutKind = GetBindingInfoType(layoutInfo);

    // The two kinds can never be equal here, as the shader side only says Sampler. Without this
    // branch, the comparison of kinds below would refuse every static sampler.
    if (layoutKind == BindingInfoType::StaticSampler) {
        VELT_INVALID_IF(shaderKind != BindingInfoType::Sampler,
                        "Binding type in the shader (%s) doesn't match the required type of %s for "
                        "the %s type in the layout.",
                        shaderKind, BindingInfoType::Sampler, BindingInfoType::StaticSampler);
        return {};
    }
    VELT_INVALID_IF(shaderKind != layoutKind,
                    "Binding type in the shader (%s) doesn't match the type in the layout (%s).",
                    shaderKind, layoutKind);
    // Equal kinds are not enough. If the number is in the expansion map, the layout declared an
    // external texture there, and a shader that declares something else at that number is refused
    // even though the entry found has the same kind.
    VELT_INVALID_IF(externalTextures.contains(binding),
                    "Binding type (buffer vs. texture vs. sampler vs. external) doesn't match the "
                    "type in the layout.");
    const wgpu::ShaderStage stageBit = StageBit(stage);
    // Visibility is a set of stage bits, so the entry point's one bit has to be in it. An entry
    // visible only to Fragment is refused for a compute shader.
    VELT_INVALID_IF((layoutInfo.visibility & stageBit) == wgpu::ShaderStage::None,
                    "Entry point's stage (%s) is not in the binding visibility in the layout (%s).",
                    stageBit, layoutInfo.visibility);

    // Both kinds are known to be equal by now, so std::get on either variant finds the alternative
    // it asks for. Moving a case above the comparison of kinds could make std::get throw.
    switch (shaderKind) {
        case BindingInfoType::Buffer:
            return ValidateBufferCompatibility(
                std::get<BufferBindingInfo>(layoutInfo.bindingLayout),
                std::get<BufferBindingInfo>(shaderInfo));
        case BindingInfoType::Sampler: {
            // Only comparison or not is compared. The shader's declaration does not settle
            // filtering against non-filtering, so that difference is left to the pair check in
            // ValidateCompatibilityWithPipelineLayout.
            const bool layoutComparison =
                std::get<SamplerBindingInfo>(layoutInfo.bindingLayout).type ==
                wgpu::SamplerBindingType::Comparison;
            const bool shaderComparison = std::get<SamplerBindingInfo>(shaderInfo).type ==
                                          wgpu::SamplerBindingType::Comparison;
            VELT_INVALID_IF(layoutComparison != shaderComparison,
                            "The sampler type in the shader (comparison: %u) doesn't match the "
                            "type in the layout (comparison: %u).",
                            shaderComparison ? 1u : 0u, layoutComparison ? 1u : 0u);
            return {};
        }
        case BindingInfoType::Texture:
            return ValidateTextureCompatibility(
                std::get<TextureBindingInfo>(layoutInfo.bindingLayout),
                std::get<TextureBindingInfo>(shaderInfo));
        case BindingInfoType::StorageTexture:
            return ValidateStorageTextureCompatibility(
                std::get<StorageTextureBindingInfo>(layoutInfo.bindingLayout),
                std::get<StorageTextureBindingInfo>(shaderInfo));
        case BindingInfoType::ExternalTexture:
        case BindingInfoType::StaticSampler:
            // The binding types matched above, and these carry nothing more to compare.
            return {};
        case BindingInfoType::InputAttachment:
            // Input attachments match whatever their sample types.
            return {};
    }
    return {};
}

MaybeError ValidateGroupCompatibility(DeviceBase* device,
                                      uint32_t group,
                                      const EntryPointMetadata& metadata,
                                      const BindGroupLayoutInternalBase* layout) {
    // Walks the shader's bindings and not the layout's, so layout entries the shader does not use
    // are accepted. The first mismatch ends the loop, and its error gains the group and binding
    // numbers as context.
    for (const auto& [binding, shaderBinding] : metadata.bindings[group]) {
        VELT_TRY_CONTEXT(ValidateCompatibilityOfSingleBindingWithLayout(
                             device, layout, metadata.stage, binding, shaderBinding.bindingInfo),
                         "validating that the entry-point's declaration for @group(%u) "
                         "@binding(%u) matches %s",
                         group, binding, static_cast<const ApiObjectBase*>(layout));
    }
    return {};
}

// Checks a whole entry point against a pipeline layout. Single bindings come first, then the rules
// that involve two bindings or the layout as a whole: sampler and texture pairs, pixel local
// storage and immediate data. The first failure is returned.
MaybeError ValidateCompatibilityWithPipelineLayout(DeviceBase* device,
                                                   const EntryPointMetadata& metadata,
                                                   const PipelineLayoutBase* layout) {
    const BindGroupMask mask = layout->GetBindGroupLayoutsMask();
    // Only groups in the mask are visited, so the layout passed on exists. The comparison uses the
    // internal layout, while the message names the frontend one.
    for (uint32_t group : IterateBitSet(mask)) {
        VELT_TRY_CONTEXT(
            ValidateGroupCompatibility(device, group, metadata, layout->GetBindGroupLayout(group)),
            "validating the entry-point's compatibility for group %u with %s", group,
            static_cast<const ApiObjectBase*>(layout->GetFrontendBindGroupLayout(group)));
    }
    // The complement covers the groups that the layout lacks. With groups 0 and 2 in the mask,
    // group 1 is visited here and must have no bindings in the shader; an empty one is fine.
    for (uint32_t group : IterateBitSet(~mask)) {
        VELT_INVALID_IF(!metadata.bindings[group].empty(),
                        "The entry-point uses bindings in group %u but %s doesn't have a "
                        "BindGroupLayout for this index",
                        group, static_cast<const ApiObjectBase*>(layout));
    }

    // Each binding may be valid alone and the two still not work together, which is why this
    // follows the loops over single bindings.
    for (const SamplerTexturePair& pair : metadata.samplerTexturePairs) {
        // The placeholder stands for no real sampler binding, so there is nothing to look up.
        // Samplers that do not filter put no demand on the texture's sample type, and their pairs
        // are skipped too.
        if (pair.sampler == kPlaceholderBindingPoint ||
            !IsFilteringSamplerEntry(layout, pair.sampler)) {
            continue;
        }
        const BindingInfo* textureInfo = FindLayoutEntry(layout, pair.texture);
        const auto* texture = textureInfo != nullptr
                                  ? std::get_if<TextureBindingInfo>(&textureInfo->bindingLayout)
                                  : nullptr;
        // If no texture entry is found at that point, the type becomes BindingNotUsed. That is not
        // Float, so the pair is reported as an error instead of being passed over or read through
        // a null pointer.
        const wgpu::TextureSampleType sampleType =
            texture != nullptr ? texture->sampleType : wgpu::TextureSampleType::BindingNotUsed;
        // This is where UnfilterableFloat is finally refused: such an entry matched the shader's
        // Float texture earlier, but not together with a filtering sampler. The internal resolve
        // type is accepted beside Float.
        VELT_INVALID_IF(
            sampleType != wgpu::TextureSampleType::Float &&
                sampleType != kInternalResolveSampleType,
            "Texture binding (group:%u, binding:%u) is %s but used statically with a sampler "
            "(group:%u, binding:%u) that's %s",
            pair.texture.group, pair.texture.binding, sampleType, pair.sampler.group,
            pair.sampler.binding, wgpu::SamplerBindingType::Filtering);
    }

    VELT_TRY(ValidatePixelLocalStorage(metadata, layout));

    // The layout's amount is an upper limit and need not be equal: 16 bytes used out of 64
    // reserved passes, and 68 does not.
    VELT_INVALID_IF(metadata.immediateDataRangeByteSize > layout->GetImmediateDataRangeByteSize(),
                    "The entry-point uses more bytes of immediate data (%u) than the reserved "
                    "amount (%u) in %s.",
                    metadata.immediateDataRangeByteSize, layout->GetImmediateDataRangeByteSize(),
                    static_cast<const ApiObjectBase*>(layout));
    return {};
}

}  // namespace velt::native
