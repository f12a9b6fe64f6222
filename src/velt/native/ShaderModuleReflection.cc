// Reflection of a program's entry points into EntryPointMetadata records through Lumo's
// inspector: every inspector enum converted to Velt's, every entry point checked against the
// device's limits.
#include "velt/native/ShaderModuleReflection.h"

#include <set>
#include <utility>
#include <vector>

#include "lumo/lang/wgsl/inspector/inspector.h"
#include "lumo/lang/wgsl/program/program.h"
#include "velt/foundation/Math.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/PipelineLayout.h"

namespace velt::native {

namespace {

namespace inspector = lumo::inspector;
using ResourceType = inspector::ResourceBinding::ResourceType;

// Keeps f16 apart from f32, unlike the texture and vertex conversions below. The converters that
// return a ResultOrError share one pattern: each known value returns from the switch, and
// kUnknown, or a value outside the enum, falls through to a validation error. The switches have no
// default, so a compiler that warns about unhandled enumerators points at each place a new one
// must be added.
ResultOrError<InterStageComponentType> LumoComponentTypeToInterStageComponentType(
    inspector::ComponentType type) {
    switch (type) {
        case inspector::ComponentType::kF32:
            return InterStageComponentType::F32;
        case inspector::ComponentType::kU32:
            return InterStageComponentType::U32;
        case inspector::ComponentType::kI32:
            return InterStageComponentType::I32;
        case inspector::ComponentType::kF16:
            return InterStageComponentType::F16;
        case inspector::ComponentType::kUnknown:
            break;
    }
    return VELT_VALIDATION_ERROR("Attempted to convert 'Unknown' component type from Lumo");
}

// Used for fragment outputs and color inputs, where f16 and f32 both count as Float.
ResultOrError<TextureComponentType> LumoComponentTypeToTextureComponentType(
    inspector::ComponentType type) {
    switch (type) {
        case inspector::ComponentType::kF32:
        case inspector::ComponentType::kF16:
            return TextureComponentType::Float;
        case inspector::ComponentType::kU32:
            return TextureComponentType::Uint;
        case inspector::ComponentType::kI32:
            return TextureComponentType::Sint;
        case inspector::ComponentType::kUnknown:
            break;
    }
    return VELT_VALIDATION_ERROR("Attempted to convert 'Unknown' component type from Lumo");
}

// The base type of a vertex input, which ReflectVertexStage stores by location. A shader input of
// f16 and one of f32 give the same Float.
ResultOrError<VertexFormatBaseType> LumoComponentTypeToVertexFormatBaseType(
    inspector::ComponentType type) {
    switch (type) {
        case inspector::ComponentType::kF32:
        case inspector::ComponentType::kF16:
            return VertexFormatBaseType::Float;
        case inspector::ComponentType::kU32:
            return VertexFormatBaseType::Uint;
        case inspector::ComponentType::kI32:
            return VertexFormatBaseType::Sint;
        case inspector::ComponentType::kUnknown:
            break;
    }
    return VELT_VALIDATION_ERROR("Attempted to convert 'Unknown' component type from Lumo");
}

// The number of components, from 1 for a scalar to 4 for a vec4. ReflectFragmentStage also uses it
// for color inputs and outputs and narrows the result to eight bits, which this range allows.
ResultOrError<uint32_t> LumoCompositionTypeToInterStageComponentCount(
    inspector::CompositionType type) {
    switch (type) {
        case inspector::CompositionType::kScalar:
            return 1u;
        case inspector::CompositionType::kVec2:
            return 2u;
        case inspector::CompositionType::kVec3:
            return 3u;
        case inspector::CompositionType::kVec4:
            return 4u;
        case inspector::CompositionType::kUnknown:
            break;
    }
    return VELT_VALIDATION_ERROR("Attempt to convert 'Unknown' composition type from Lumo");
}

// Called for each variable that MakeInterStageVariableInfo describes. Only kUnknown fails.
ResultOrError<InterpolationType> LumoInterpolationTypeToInterpolationType(
    inspector::InterpolationType type) {
    switch (type) {
        case inspector::InterpolationType::kPerspective:
            return InterpolationType::Perspective;
        case inspector::InterpolationType::kLinear:
            return InterpolationType::Linear;
        case inspector::InterpolationType::kFlat:
            return InterpolationType::Flat;
        case inspector::InterpolationType::kUnknown:
            break;
    }
    return VELT_VALIDATION_ERROR("Attempted to convert 'Unknown' interpolation type from Lumo");
}

// kNone is a valid answer here and maps to None; it is kUnknown that fails. The two must not be
// merged, or a variable without a sampling mode would make reflection fail.
ResultOrError<InterpolationSampling> LumoInterpolationSamplingToInterpolationSamplingType(
    inspector::InterpolationSampling sampling) {
    switch (sampling) {
        case inspector::InterpolationSampling::kNone:
            return InterpolationSampling::None;
        case inspector::InterpolationSampling::kCenter:
            return InterpolationSampling::Center;
        case inspector::InterpolationSampling::kCentroid:
            return InterpolationSampling::Centroid;
        case inspector::InterpolationSampling::kSample:
            return InterpolationSampling::Sample;
        case inspector::InterpolationSampling::kFirst:
            return InterpolationSampling::First;
        case inspector::InterpolationSampling::kEither:
            return InterpolationSampling::Either;
        case inspector::InterpolationSampling::kUnknown:
            break;
    }
    return VELT_VALIDATION_ERROR(
        "Attempted to convert 'Unknown' interpolation sampling type from Lumo");
}

// The accepted member types are all 32 bits wide, on which the block size computed in
// ReflectFragmentStage relies.
ResultOrError<PixelLocalMemberType> FromLumoPixelLocalMemberType(
    inspector::PixelLocalMemberType type) {
    switch (type) {
        case inspector::PixelLocalMemberType::kF32:
            return PixelLocalMemberType::F32;
        case inspector::PixelLocalMemberType::kU32:
            return PixelLocalMemberType::U32;
        case inspector::PixelLocalMemberType::kI32:
            return PixelLocalMemberType::I32;
        case inspector::PixelLocalMemberType::kUnknown:
            break;
    }
    return VELT_VALIDATION_ERROR(
        "Attempted to convert 'Unknown' pixel local member type from Lumo");
}

// Accepts exactly the three types that ClassifyResourceType calls Buffer, so the call from
// MakeShaderBindingLayout does not reach the error. A buffer type added to one of the two switches
// must be added to the other.
ResultOrError<wgpu::BufferBindingType> LumoResourceTypeToBufferBindingType(ResourceType type) {
    switch (type) {
        case ResourceType::kUniformBuffer:
            return wgpu::BufferBindingType::Uniform;
        case ResourceType::kStorageBuffer:
            return wgpu::BufferBindingType::Storage;
        case ResourceType::kReadOnlyStorageBuffer:
            return wgpu::BufferBindingType::ReadOnlyStorage;
        case ResourceType::kSampler:
        case ResourceType::kComparisonSampler:
        case ResourceType::kSampledTexture:
        case ResourceType::kMultisampledTexture:
        case ResourceType::kWriteOnlyStorageTexture:
        case ResourceType::kReadOnlyStorageTexture:
        case ResourceType::kReadWriteStorageTexture:
        case ResourceType::kDepthTexture:
        case ResourceType::kDepthMultisampledTexture:
        case ResourceType::kExternalTexture:
        case ResourceType::kInputAttachment:
            break;
    }
    return VELT_VALIDATION_ERROR("Attempted to convert non-buffer resource type");
}

// The counterpart for storage textures: it accepts the three types ClassifyResourceType calls
// StorageTexture and rejects the rest by name.
ResultOrError<wgpu::StorageTextureAccess> LumoResourceTypeToStorageTextureAccess(
    ResourceType type) {
    switch (type) {
        case ResourceType::kWriteOnlyStorageTexture:
            return wgpu::StorageTextureAccess::WriteOnly;
        case ResourceType::kReadOnlyStorageTexture:
            return wgpu::StorageTextureAccess::ReadOnly;
        case ResourceType::kReadWriteStorageTexture:
            return wgpu::StorageTextureAccess::ReadWrite;
        case ResourceType::kUniformBuffer:
        case ResourceType::kStorageBuffer:
        case ResourceType::kReadOnlyStorageBuffer:
        case ResourceType::kSampler:
        case ResourceType::kComparisonSampler:
        case ResourceType::kSampledTexture:
        case ResourceType::kMultisampledTexture:
        case ResourceType::kDepthTexture:
        case ResourceType::kDepthMultisampledTexture:
        case ResourceType::kExternalTexture:
        case ResourceType::kInputAttachment:
            break;
    }
    return VELT_VALIDATION_ERROR("Attempted to convert non-storage texture resource type");
}

// Cannot fail: kNone gives Undefined, which is stored in the binding record like any other
// dimension.
wgpu::TextureViewDimension LumoTextureDimensionToViewDimension(
    inspector::ResourceBinding::TextureDimension dimension) {
    using Dimension = inspector::ResourceBinding::TextureDimension;
    switch (dimension) {
        case Dimension::k1d:
            return wgpu::TextureViewDimension::e1D;
        case Dimension::k2d:
            return wgpu::TextureViewDimension::e2D;
        case Dimension::k2dArray:
            return wgpu::TextureViewDimension::e2DArray;
        case Dimension::k3d:
            return wgpu::TextureViewDimension::e3D;
        case Dimension::kCube:
            return wgpu::TextureViewDimension::Cube;
        case Dimension::kCubeArray:
            return wgpu::TextureViewDimension::CubeArray;
        case Dimension::kNone:
            break;
    }
    return wgpu::TextureViewDimension::Undefined;
}

// An unknown kind gives BindingNotUsed instead of an error. Depth textures do not come through
// here; MakeShaderBindingLayout sets their sample type itself.
wgpu::TextureSampleType LumoSampledKindToSampleType(inspector::ResourceBinding::SampledKind kind) {
    using Kind = inspector::ResourceBinding::SampledKind;
    switch (kind) {
        case Kind::kFloat:
            return wgpu::TextureSampleType::Float;
        case Kind::kUInt:
            return wgpu::TextureSampleType::Uint;
        case Kind::kSInt:
            return wgpu::TextureSampleType::Sint;
        case Kind::kUnknown:
            break;
    }
    return wgpu::TextureSampleType::BindingNotUsed;
}

// A format without a counterpart here gives Undefined, not an error, so a texel format added to
// Lumo must also be added to this switch to be reflected.
wgpu::TextureFormat LumoTexelFormatToTextureFormat(inspector::ResourceBinding::TexelFormat format) {
    using Texel = inspector::ResourceBinding::TexelFormat;
    switch (format) {
        case Texel::kBgra8Unorm:
            return wgpu::TextureFormat::BGRA8Unorm;
        case Texel::kRgba8Unorm:
            return wgpu::TextureFormat::RGBA8Unorm;
        case Texel::kRgba8Snorm:
            return wgpu::TextureFormat::RGBA8Snorm;
        case Texel::kRgba8Uint:
            return wgpu::TextureFormat::RGBA8Uint;
        case Texel::kRgba8Sint:
            return wgpu::TextureFormat::RGBA8Sint;
        case Texel::kRgba16Uint:
            return wgpu::TextureFormat::RGBA16Uint;
        case Texel::kRgba16Sint:
            return wgpu::TextureFormat::RGBA16Sint;
        case Texel::kRgba16Float:
            return wgpu::TextureFormat::RGBA16Float;
        case Texel::kR32Uint:
            return wgpu::TextureFormat::R32Uint;
        case Texel::kR32Sint:
            return wgpu::TextureFormat::R32Sint;
        case Texel::kR32Float:
            return wgpu::TextureFormat::R32Float;
        case Texel::kRg32Uint:
            return wgpu::TextureFormat::RG32Uint;
        case Texel::kRg32Sint:
            return wgpu::TextureFormat::RG32Sint;
        case Texel::kRg32Float:
            return wgpu::TextureFormat::RG32Float;
        case Texel::kRgba32Uint:
            return wgpu::TextureFormat::RGBA32Uint;
        case Texel::kRgba32Sint:
            return wgpu::TextureFormat::RGBA32Sint;
        case Texel::kRgba32Float:
            return wgpu::TextureFormat::RGBA32Float;
        case Texel::kR8Unorm:
            return wgpu::TextureFormat::R8Unorm;
        case Texel::kNone:
            break;
    }
    return wgpu::TextureFormat::Undefined;
}

// The kind of binding a resource type is; never StaticSampler.
BindingInfoType ClassifyResourceType(ResourceType type) {
    switch (type) {
        case ResourceType::kUniformBuffer:
        case ResourceType::kStorageBuffer:
        case ResourceType::kReadOnlyStorageBuffer:
            return BindingInfoType::Buffer;
        case ResourceType::kSampler:
        case ResourceType::kComparisonSampler:
            return BindingInfoType::Sampler;
        case ResourceType::kSampledTexture:
        case ResourceType::kMultisampledTexture:
        case ResourceType::kDepthTexture:
        case ResourceType::kDepthMultisampledTexture:
            return BindingInfoType::Texture;
        case ResourceType::kWriteOnlyStorageTexture:
        case ResourceType::kReadOnlyStorageTexture:
        case ResourceType::kReadWriteStorageTexture:
            return BindingInfoType::StorageTexture;
        case ResourceType::kExternalTexture:
            return BindingInfoType::ExternalTexture;
        case ResourceType::kInputAttachment:
            return BindingInfoType::InputAttachment;
    }
    // An inspector value outside the enum: reported as an unknown binding type.
    return static_cast<BindingInfoType>(0xFFFFFFFF);
}

// Float16 is returned after the switch, so it is also the result for a value outside the enum.
OverrideInfo::Type FromLumoOverrideType(inspector::Override::Type type) {
    switch (type) {
        case inspector::Override::Type::kBool:
            return OverrideInfo::Type::Boolean;
        case inspector::Override::Type::kFloat32:
            return OverrideInfo::Type::Float32;
        case inspector::Override::Type::kUint32:
            return OverrideInfo::Type::Uint32;
        case inspector::Override::Type::kInt32:
            return OverrideInfo::Type::Int32;
        case inspector::Override::Type::kFloat16:
            break;
    }
    return OverrideInfo::Type::Float16;
}

// The key an override is recorded under: `@id(7) override width` gives "7", the same override
// without @id gives "width". The two kinds cannot collide, since a WGSL identifier does not begin
// with a digit.
std::string OverrideKey(const inspector::Override& override, uint16_t id) {
    return override.is_id_specified ? std::to_string(id) : override.name;
}

// Describes one vertex output or fragment input. The first conversion that fails ends it with that
// error, so a record is either complete or not returned. The location is not part of it; the
// callers use it as the index.
ResultOrError<InterStageVariableInfo> MakeInterStageVariableInfo(
    const inspector::StageVariable& variable) {
    InterStageVariableInfo info;
    info.name = variable.variable_name;
    VELT_TRY_ASSIGN(info.baseType,
                    LumoComponentTypeToInterStageComponentType(variable.component_type));
    VELT_TRY_ASSIGN(info.componentCount,
                    LumoCompositionTypeToInterStageComponentCount(variable.composition_type));
    VELT_TRY_ASSIGN(info.interpolationType,
                    LumoInterpolationTypeToInterpolationType(variable.interpolation_type));
    VELT_TRY_ASSIGN(
        info.interpolationSampling,
        LumoInterpolationSamplingToInterpolationSamplingType(variable.interpolation_sampling));
    return info;
}

// Turns one inspector resource into the layout variant that BindingInfoType selects. The helper
// conversions are called only in the branch whose resource types they accept.
ResultOrError<ShaderBindingLayout> MakeShaderBindingLayout(
    const inspector::ResourceBinding& resource) {
    const ResourceType type = resource.resource_type;
    switch (ClassifyResourceType(type)) {
        case BindingInfoType::Buffer: {
            BufferBindingInfo info;
            VELT_TRY_ASSIGN(info.type, LumoResourceTypeToBufferBindingType(type));
            info.minBindingSize = resource.size;
            // WGSL has no way to declare a dynamic offset, so the shader's side of the binding has
            // it off.
            info.hasDynamicOffset = false;
            return ShaderBindingLayout(info);
        }
        case BindingInfoType::Sampler: {
            SamplerBindingInfo info;
            // The WGSL type tells only comparison samplers from the others. It does not say
            // whether a plain sampler filters, so Filtering is recorded for all of those.
            info.type = type == ResourceType::kComparisonSampler
                            ? wgpu::SamplerBindingType::Comparison
                            : wgpu::SamplerBindingType::Filtering;
            return ShaderBindingLayout(info);
        }
        case BindingInfoType::Texture: {
            TextureBindingInfo info;
            info.viewDimension = LumoTextureDimensionToViewDimension(resource.dim);
            // A depth texture is known by its resource type alone; its sampled kind is not
            // consulted. Depth and multisampling are independent, so kDepthMultisampledTexture
            // sets both the Depth sample type and the multisampled flag.
            const bool isDepth = type == ResourceType::kDepthTexture ||
                                 type == ResourceType::kDepthMultisampledTexture;
            info.sampleType = isDepth ? wgpu::TextureSampleType::Depth
                                      : LumoSampledKindToSampleType(resource.sampled_kind);
            info.multisampled = type == ResourceType::kMultisampledTexture ||
                                type == ResourceType::kDepthMultisampledTexture;
            return ShaderBindingLayout(info);
        }
        case BindingInfoType::StorageTexture: {
            StorageTextureBindingInfo info;
            VELT_TRY_ASSIGN(info.access, LumoResourceTypeToStorageTextureAccess(type));
            info.format = LumoTexelFormatToTextureFormat(resource.image_format);
            info.viewDimension = LumoTextureDimensionToViewDimension(resource.dim);
            return ShaderBindingLayout(info);
        }
        case BindingInfoType::ExternalTexture:
            return ShaderBindingLayout(ExternalTextureBindingInfo{});
        case BindingInfoType::InputAttachment: {
            InputAttachmentBindingInfo info;
            info.sampleType = LumoSampledKindToSampleType(resource.sampled_kind);
            return ShaderBindingLayout(info);
        }
        // ClassifyResourceType does not return this value; the case keeps the switch complete over
        // BindingInfoType.
        case BindingInfoType::StaticSampler:
            return VELT_VALIDATION_ERROR("Static samplers not supported in WGSL");
    }
    // Reached with the out-of-enum value ClassifyResourceType returns for a resource type it does
    // not know.
    return VELT_VALIDATION_ERROR("Unknown binding type in Shader");
}

// Fills the override table in two passes: first the overrides this entry point uses, then the
// remaining ones of the module. The order matters, because the second pass skips keys already
// there and so leaves isUsedByEntryPoint true for those of the first.
void ReflectOverrides(inspector::Inspector* lumoInspector,
                      const inspector::EntryPoint& entryPoint,
                      EntryPointMetadata* metadata) {
    const std::map<std::string, lumo::OverrideId> ids = lumoInspector->GetNamedOverrideIds();
    // A name the inspector does not list gets id 0.
    auto idOf = [&](const std::string& name) -> uint16_t {
        auto it = ids.find(name);
        return it != ids.end() ? it->second.value : 0;
    };
    for (const inspector::Override& override : entryPoint.overrides) {
        const uint16_t id = idOf(override.name);
        const std::string key = OverrideKey(override, id);
        metadata->overrides[key] = {id, FromLumoOverrideType(override.type),
                                    override.is_initialized, /*isUsedByEntryPoint=*/true};
        // Only the entry point's own overrides go into these two sets. An unused override without
        // an initializer is therefore in the table but not among the uninitialized ones.
        if (override.is_initialized) {
            metadata->initializedOverrides.insert(key);
        } else {
            metadata->uninitializedOverrides.insert(key);
        }
    }
    // This list covers the whole program, so it contains the entry point's overrides again. Here
    // the key is made from the id the override itself carries.
    for (const inspector::Override& override : lumoInspector->GetOverrides()) {
        const std::string key = OverrideKey(override, override.id.value);
        if (metadata->overrides.count(key) != 0) {
            continue;
        }
        metadata->overrides[key] = {idOf(override.name), FromLumoOverrideType(override.type),
                                    override.is_initialized, /*isUsedByEntryPoint=*/false};
    }
}

// Records vertex inputs, inter-stage outputs and builtin uses. Breaking a limit does not fail
// reflection: the message goes to infringedLimitErrors and the loop carries on, so several
// violations can be collected at once. Only a type that cannot be converted is returned as an
// error.
MaybeError ReflectVertexStage(const CombinedLimits& limits,
                              const inspector::EntryPoint& entryPoint,
                              EntryPointMetadata* metadata) {
    const uint32_t maxVertexAttributes = limits.standard.maxVertexAttributes;
    const uint32_t maxInterStage = limits.standard.maxInterStageShaderVariables;
    for (const inspector::StageVariable& input : entryPoint.input_variables) {
        const uint32_t location = input.location.value_or(0);
        // The location is used as an index just below. The second test keeps it under
        // kReflectionMaxVertexAttributes even when the device's own limit is higher.
        if (location >= maxVertexAttributes || location >= kReflectionMaxVertexAttributes) {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "Vertex input variable \"%s\" has a location (%u) that exceeds the maximum (%u)",
                input.name, location, maxVertexAttributes));
            continue;
        }
        // The type is converted after the limit check, so an input out of range is reported for
        // its location and its type is not looked at.
        VELT_TRY_ASSIGN(metadata->vertexInputBaseTypes[location],
                        LumoComponentTypeToVertexFormatBaseType(input.component_type));
        metadata->usedVertexInputs.set(location);
    }

    uint32_t clipDistanceSlots = 0;
    if (entryPoint.clip_distances_size.has_value()) {
        // Clip distances take inter-stage slots in groups of four, rounded up. An array of 5 is
        // aligned to 8 and takes 8 / 4 = 2 slots; an array of 4 takes one.
        clipDistanceSlots = static_cast<uint32_t>(Align(*entryPoint.clip_distances_size, 4) / 4);
    }
    // A clip_distances array larger than the limit leaves no user location at all.
    const uint32_t userLimit =
        maxInterStage > clipDistanceSlots ? maxInterStage - clipDistanceSlots : 0;
    for (const inspector::StageVariable& output : entryPoint.output_variables) {
        InterStageVariableInfo info;
        // The outputs are converted before their location is checked, so an unknown type fails
        // even for a location out of range.
        VELT_TRY_ASSIGN(info, MakeInterStageVariableInfo(output));
        const uint32_t location = output.location.value_or(0);
        // With a limit of 16 and two clip-distance slots, userLimit is 14: location 13 is recorded
        // and location 14 is refused with "14 = 16 - 2". Since userLimit is at most maxInterStage,
        // the index stays inside the vectors that ReflectEntryPointUsingLumo sized.
        if (location < userLimit) {
            metadata->usedInterStageVariables[location] = true;
            metadata->interStageVariables[location] = std::move(info);
        } else if (clipDistanceSlots == 0) {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "Vertex output variable \"%s\" has a location (%u) that is too large. It should "
                "be less than (%u).",
                output.name, location, userLimit));
        } else {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "Vertex output variable \"%s\" has a location (%u) that is too large. It should "
                "be less than (%u = %u - %u (clip_distances)).",
                output.name, location, userLimit, maxInterStage, clipDistanceSlots));
        }
    }

    // The total counts variables, not the highest location: outputs at locations 0 and 5 with five
    // clip distances make 2 + 2 = 4. Outputs refused above are counted as well, so one shader can
    // get both kinds of message.
    const uint32_t outputCount = static_cast<uint32_t>(entryPoint.output_variables.size());
    metadata->totalInterStageShaderVariables = outputCount + clipDistanceSlots;
    if (metadata->totalInterStageShaderVariables > maxInterStage) {
        const std::string suffix =
            clipDistanceSlots == 0
                ? std::string()
                : " + " + std::to_string(clipDistanceSlots) + " (clip_distances)";
        metadata->infringedLimitErrors.push_back(absl::StrFormat(
            "Total vertex output variables count (%u = %u (user-defined)%s) exceeds the maximum "
            "(%u).",
            metadata->totalInterStageShaderVariables, outputCount, suffix, maxInterStage));
    }
    metadata->usesVertexIndex = entryPoint.vertex_index_used;
    metadata->usesInstanceIndex = entryPoint.instance_index_used;
    return {};
}

// Records inter-stage inputs, color outputs, color inputs and pixel-local members, with limit
// violations collected as in the vertex stage. The inputs are walked twice: here by location and
// further down by color index.
MaybeError ReflectFragmentStage(const CombinedLimits& limits,
                                const inspector::EntryPoint& entryPoint,
                                EntryPointMetadata* metadata) {
    const uint32_t maxInterStage = limits.standard.maxInterStageShaderVariables;
    for (const inspector::StageVariable& input : entryPoint.input_variables) {
        // An input without a location has no inter-stage slot to record; if it has a color index,
        // the second walk picks it up.
        if (!input.location.has_value()) {
            continue;
        }
        InterStageVariableInfo info;
        VELT_TRY_ASSIGN(info, MakeInterStageVariableInfo(input));
        const uint32_t location = *input.location;
        // Skipping the input also keeps the index inside the vectors, which have maxInterStage
        // elements.
        if (location >= maxInterStage) {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "Fragment input variable \"%s\" has a location (%u) that is greater than or "
                "equal to (%u).",
                input.name, location, maxInterStage));
            continue;
        }
        metadata->usedInterStageVariables[location] = true;
        metadata->interStageVariables[location] = std::move(info);
    }

    metadata->usesSampleMaskOutput = entryPoint.output_sample_mask_used;
    metadata->usesSampleIndex = entryPoint.sample_index_used;
    const uint32_t inputCount = static_cast<uint32_t>(entryPoint.input_variables.size());
    std::vector<const char*> builtins;
    if (entryPoint.front_facing_used) {
        builtins.push_back("front_facing");
    }
    if (entryPoint.input_sample_mask_used) {
        builtins.push_back("sample_mask");
    }
    if (entryPoint.sample_index_used) {
        builtins.push_back("sample_index");
    }
    // The builtins share one slot, however many are used.
    const uint32_t total = inputCount + (builtins.empty() ? 0 : 1);
    metadata->usesFragDepth = entryPoint.frag_depth_used;
    metadata->totalInterStageShaderVariables = total;
    // With a limit of 16, fifteen inputs and all three builtins make 15 + 1 = 16 and fit, while
    // sixteen inputs and front_facing alone make 17 and do not.
    if (total > maxInterStage) {
        std::string suffix;
        if (!builtins.empty()) {
            suffix = " + 1 (";
            for (size_t i = 0; i < builtins.size(); ++i) {
                suffix += (i == 0 ? "" : "|");
                suffix += builtins[i];
            }
        }
        metadata->infringedLimitErrors.push_back(absl::StrFormat(
            "Total fragment input variables count (%u = %u (user-defined)%s) exceeds the maximum "
            "(%u).",
            total, inputCount, suffix, maxInterStage));
    }

    const uint32_t maxColorAttachments = limits.standard.maxColorAttachments;
    for (const inspector::StageVariable& output : entryPoint.output_variables) {
        TextureComponentType type;
        VELT_TRY_ASSIGN(type, LumoComponentTypeToTextureComponentType(output.component_type));
        uint32_t componentCount = 0;
        VELT_TRY_ASSIGN(componentCount,
                        LumoCompositionTypeToInterStageComponentCount(output.composition_type));
        const uint32_t location = output.location.value_or(0);
        // Both bounds are needed, as for vertex attributes: the first is what the device allows,
        // the second the range of the per-attachment records indexed below. The message names the
        // device's limit.
        if (location >= maxColorAttachments || location >= kReflectionMaxColorAttachments) {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "Fragment output variable \"%s\" has a location (%u) that exceeds the maximum "
                "(%u).",
                output.name, location, maxColorAttachments));
            continue;
        }
        // The first source of a dual-source pair shares its location with the second, which
        // the record describes.
        if (output.blend_src.has_value() && *output.blend_src == 0) {
            continue;
        }
        // A plain output is stored with blend source 0. For a dual-source pair it is the second
        // output that arrives here, stored with its own source index 1; the mask bit is set once
        // for the shared location.
        metadata->fragmentOutputVariables[location] = {
            type, static_cast<uint8_t>(componentCount),
            static_cast<uint8_t>(output.blend_src.value_or(0))};
        metadata->fragmentOutputMask.set(location);
    }

    // The second walk over the inputs handles those with a color index, which refers to a color
    // attachment and so is checked against maxColorAttachments and not the inter-stage limit.
    for (const inspector::StageVariable& input : entryPoint.input_variables) {
        if (!input.color.has_value()) {
            continue;
        }
        TextureComponentType type;
        VELT_TRY_ASSIGN(type, LumoComponentTypeToTextureComponentType(input.component_type));
        uint32_t componentCount = 0;
        VELT_TRY_ASSIGN(componentCount,
                        LumoCompositionTypeToInterStageComponentCount(input.composition_type));
        const uint32_t index = *input.color;
        if (index >= maxColorAttachments || index >= kReflectionMaxColorAttachments) {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "Fragment input variable \"%s\" has a location (%u) that exceeds the maximum "
                "(%u).",
                input.name, index, maxColorAttachments));
            continue;
        }
        metadata->fragmentInputVariables[index] = {type, static_cast<uint8_t>(componentCount)};
        metadata->fragmentInputMask.set(index);
    }

    // An entry point without pixel-local members leaves these fields at their defaults.
    if (!entryPoint.pixel_local_members.empty()) {
        metadata->usesPixelLocal = true;
        // Every accepted member type takes four bytes, so three members make a block of 12.
        metadata->pixelLocalBlockSize = 4 * entryPoint.pixel_local_members.size();
        metadata->pixelLocalMembers.reserve(entryPoint.pixel_local_members.size());
        for (inspector::PixelLocalMemberType member : entryPoint.pixel_local_members) {
            PixelLocalMemberType type;
            VELT_TRY_ASSIGN(type, FromLumoPixelLocalMemberType(member));
            // The members are kept in the inspector's order, so an element's position times four
            // is its byte offset in the block.
            metadata->pixelLocalMembers.push_back(type);
        }
    }
    return {};
}

// Fills metadata->bindings, one map per group keyed by binding number. Group and binding numbers
// out of range are collected as limit errors and the resource is left out; an unconvertible
// resource or a duplicate ends reflection with an error.
MaybeError ReflectResources(inspector::Inspector* lumoInspector,
                            const inspector::EntryPoint& entryPoint,
                            EntryPointMetadata* metadata) {
    for (const inspector::ResourceBinding& resource :
         lumoInspector->GetResourceBindings(entryPoint.name)) {
        ShaderBindingInfo info;
        info.name = resource.variable_name;
        ResultOrError<ShaderBindingLayout> layout = MakeShaderBindingLayout(resource);
        if (layout.IsError()) {
            return layout.AcquireError();
        }
        info.bindingInfo = layout.AcquireSuccess();

        const uint32_t group = resource.bind_group;
        const uint32_t binding = resource.binding;
        // The group indexes a fixed array of kReflectionMaxBindGroups maps, so a larger one must
        // not get past this check. Resources left out here may still appear in
        // samplerTexturePairs, which CountTextureSamplerCombinations allows for.
        if (group >= kReflectionMaxBindGroups) {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "The entry-point uses a binding with a group decoration (%u) that exceeds "
                "maxBindGroups (%u) - 1.",
                group, kReflectionMaxBindGroups));
            continue;
        }
        if (binding >= kReflectionMaxBindingsPerBindGroup) {
            metadata->infringedLimitErrors.push_back(absl::StrFormat(
                "Binding number (%u) exceeds the maxBindingsPerBindGroup limit (%u).", binding,
                kReflectionMaxBindingsPerBindGroup));
            continue;
        }
        // emplace does not overwrite: when two variables of the entry point share a group and
        // binding, the first record stays and the second is returned as an error.
        const bool inserted = metadata->bindings[group].emplace(binding, std::move(info)).second;
        VELT_INVALID_IF(!inserted,
                        "Entry-point has a duplicate binding for (group:%u, binding:%u).", group,
                        binding);
    }
    return {};
}

// Compatibility mode limits the sampler-texture combinations a stage may use.
uint32_t CountTextureSamplerCombinations(const EntryPointMetadata& metadata) {
    // Pairs with a sampler count one each, external textures more, and a use without a sampler
    // only when its texture has no sampled pair. For example, T1 with samplers S1 and S2, a load
    // from T2 and one external texture with S1 give 2 + 3 * 1 + 1 + 1 = 7. A further load from T1
    // would add nothing.
    uint32_t sampledCount = 0;
    uint32_t externalCount = 0;
    std::set<BindingPoint> sampledTextures;
    std::set<BindingPoint> externalTextures;
    std::vector<BindingPoint> samplerlessUses;
    for (const SamplerTexturePair& pair : metadata.samplerTexturePairs) {
        const BindingPoint texture = pair.texture;
        bool isExternal = false;
        // The pairs come from the inspector unfiltered, so a group that ReflectResources refused
        // can turn up here. The test keeps it from indexing past the bindings array; such a
        // texture is treated as not external.
        if (texture.group < kReflectionMaxBindGroups) {
            const auto& group = metadata.bindings[texture.group];
            auto it = group.find(texture.binding);
            isExternal = it != group.end() &&
                         std::holds_alternative<ExternalTextureBindingInfo>(it->second.bindingInfo);
        }
        // This is tested before the sampler, so an external texture counts as external even when
        // it is used without one.
        if (isExternal) {
            ++externalCount;
            externalTextures.insert(texture);
        } else if (pair.sampler != kPlaceholderBindingPoint) {
            ++sampledCount;
            sampledTextures.insert(texture);
        } else {
            // Whether this use counts depends on pairs that may come later in the list, so it is
            // decided after the loop, when sampledTextures is complete.
            samplerlessUses.push_back(texture);
        }
    }
    uint32_t samplerless = 0;
    for (const BindingPoint& texture : samplerlessUses) {
        if (sampledTextures.count(texture) == 0) {
            ++samplerless;
        }
    }
    // Each external pair adds three and each distinct external texture one more: one external
    // texture used with two samplers makes 3 * 2 + 1 = 7.
    return sampledCount + 3 * externalCount + samplerless +
           static_cast<uint32_t>(externalTextures.size());
}

// Builds the complete record of one entry point. The steps depend on each other: the inter-stage
// vectors are sized before the stage functions index them, and the bindings and sampler pairs are
// filled before the combinations are counted. On an error the partly filled record is discarded.
ResultOrError<std::unique_ptr<EntryPointMetadata>> ReflectEntryPointUsingLumo(
    DeviceBase* device,
    inspector::Inspector* lumoInspector,
    const inspector::EntryPoint& entryPoint) {
    auto metadata = std::make_unique<EntryPointMetadata>();
    ReflectOverrides(lumoInspector, entryPoint, metadata.get());

    switch (entryPoint.stage) {
        case inspector::PipelineStage::kVertex:
            metadata->stage = SingleShaderStage::Vertex;
            break;
        case inspector::PipelineStage::kFragment:
            metadata->stage = SingleShaderStage::Fragment;
            break;
        case inspector::PipelineStage::kCompute:
            metadata->stage = SingleShaderStage::Compute;
            break;
    }
    if (metadata->stage == SingleShaderStage::Compute) {
        metadata->usesNumWorkgroups = entryPoint.num_workgroups_used;
    }
    metadata->usesTextureLoadWithDepthTexture = entryPoint.has_texture_load_with_depth_texture;
    metadata->usesDepthTextureWithNonComparisonSampler =
        entryPoint.has_depth_texture_with_non_comparison_sampler;

    const CombinedLimits& limits = device->GetLimits();
    const uint32_t maxInterStage = limits.standard.maxInterStageShaderVariables;
    // Both vectors get exactly one element per slot the device allows. The stage functions write
    // to them by location and do not grow them, so this must come first. Compute entry points get
    // them too, all unused.
    metadata->usedInterStageVariables.assign(maxInterStage, false);
    metadata->interStageVariables.assign(maxInterStage, InterStageVariableInfo{});
    if (entryPoint.push_constant_size != 0) {
        metadata->immediateDataRangeByteSize = entryPoint.push_constant_size;
    }

    // Compute has no stage variables to reflect and goes straight on to its resources.
    if (metadata->stage == SingleShaderStage::Vertex) {
        VELT_TRY(ReflectVertexStage(limits, entryPoint, metadata.get()));
    } else if (metadata->stage == SingleShaderStage::Fragment) {
        VELT_TRY(ReflectFragmentStage(limits, entryPoint, metadata.get()));
    }

    VELT_TRY(ReflectResources(lumoInspector, entryPoint, metadata.get()));

    // The placeholder passed here is what the inspector reports as the sampler of a texture used
    // without one. CountTextureSamplerCombinations compares against the same constant, so the two
    // must stay in step.
    for (const inspector::SamplerTexturePair& use : lumoInspector->GetSamplerTextureUses(
             entryPoint.name, lumo::BindingPoint{kPlaceholderBindingPoint.group,
                                                 kPlaceholderBindingPoint.binding})) {
        metadata->samplerTexturePairs.push_back(
            {{use.sampler_binding_point.group, use.sampler_binding_point.binding},
             {use.texture_binding_point.group, use.texture_binding_point.binding}});
    }
    for (const inspector::TextureQuery& query : lumoInspector->GetTextureQueries(entryPoint.name)) {
        // The query type is stored as a number: 0 for kTextureNumLevels and 1 for any other query.
        const uint8_t type =
            query.type == inspector::TextureQuery::TextureQueryType::kTextureNumLevels ? 0 : 1;
        metadata->textureQueries.push_back({type, query.group, query.binding});
    }
    metadata->usesSubgroupMatrix = entryPoint.uses_subgroup_matrix;

    // Needs both the pairs and the bindings: a pair alone does not tell whether its texture is
    // external. Outside compatibility mode the field keeps its default.
    if (device->IsCompatibilityMode()) {
        metadata->numTextureSamplerCombinations = CountTextureSamplerCombinations(*metadata);
    }
    return metadata;
}

}  // namespace

// Reflects the whole program through a single inspector and adds one record per entry point to
// `*entryPoints`. It stops at the first entry point that fails, and the records added before it
// stay in the table.
MaybeError ReflectShaderUsingLumo(DeviceBase* device,
                                  const lumo::Program& program,
                                  EntryPointMetadataTable* entryPoints) {
    inspector::Inspector lumoInspector(program);
    std::vector<inspector::EntryPoint> lumoEntryPoints = lumoInspector.GetEntryPoints();
    // The inspector keeps its error instead of returning it, so it is asked only after
    // GetEntryPoints has run and before the list is used.
    VELT_INVALID_IF(lumoInspector.HasError(), "Lumo Reflection failure: Inspector: %s\n",
                    lumoInspector.Error());
    for (const inspector::EntryPoint& entryPoint : lumoEntryPoints) {
        std::unique_ptr<EntryPointMetadata> metadata;
        VELT_TRY_ASSIGN_CONTEXT(metadata,
                                ReflectEntryPointUsingLumo(device, &lumoInspector, entryPoint),
                                "processing entry point \"%s\".", entryPoint.name);
        // try_emplace keeps a record already stored under the name, so the caller should pass a
        // table without older entries.
        entryPoints->try_emplace(entryPoint.name, std::move(metadata));
    }
    return {};
}

// Lists, for each group, the sizes the shader needs for those buffers whose layout gives no
// minimum size. The order is that of the layout's binding indices. With layout buffers A (minimum
// 0), B (minimum 16) and C (minimum 0), and a shader that needs 64 bytes of A and does not use C,
// the group's list is {64, 0}.
std::array<std::vector<uint64_t>, kReflectionMaxBindGroups> ComputeRequiredBufferSizes(
    const EntryPointMetadata& metadata,
    const PipelineLayoutBase* layout) {
    std::array<std::vector<uint64_t>, kReflectionMaxBindGroups> sizes;
    for (uint32_t group = 0; group < kReflectionMaxBindGroups; ++group) {
        // A group the layout does not have keeps an empty list, so the result can still be indexed
        // by group number.
        if (!layout->GetBindGroupLayoutsMask()[group]) {
            continue;
        }
        const BindGroupLayoutInternalBase* bindGroupLayout = layout->GetBindGroupLayout(group);
        std::vector<uint64_t>& groupSizes = sizes[group];
        groupSizes.reserve(bindGroupLayout->GetUnverifiedBufferCount());
        for (BindingIndex index = 0; index < bindGroupLayout->GetBindingCount(); ++index) {
            const BindingInfo& info = bindGroupLayout->GetBindingInfo(index);
            const auto* buffer = std::get_if<BufferBindingInfo>(&info.bindingLayout);
            // Bindings that are not buffers, and buffers with a minimum size in the layout, take
            // no place in the list.
            if (buffer == nullptr || buffer->minBindingSize != 0) {
                continue;
            }
            // A buffer the shader does not use, or uses as something other than a buffer, keeps
            // size 0. It is still appended below, because leaving it out would shift the sizes of
            // the buffers after it.
            uint64_t size = 0;
            const auto& shaderBindings = metadata.bindings[group];
            // The layout is walked by its own index, but the shader's map is keyed by the binding
            // number in the source, so the lookup goes through info.binding.
            auto it = shaderBindings.find(info.binding);
            if (it != shaderBindings.end()) {
                if (const auto* shaderBuffer =
                        std::get_if<BufferBindingInfo>(&it->second.bindingInfo)) {
                    size = shaderBuffer->minBindingSize;
                }
            }
            groupSizes.push_back(size);
        }
    }
    return sizes;
}

}  // namespace velt::native
