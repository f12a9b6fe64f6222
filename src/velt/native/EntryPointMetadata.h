// The reflection record of one shader entry point: everything pipeline validation, default
// pipeline layouts and the backends need to know about it, collected once from Lumo's inspector
// when the shader module is created. Pipelines never look at shader code.
#ifndef VELT_NATIVE_ENTRYPOINTMETADATA_H_
#define VELT_NATIVE_ENTRYPOINTMETADATA_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "velt/native/BindingInfo.h"
#include "velt/native/ErrorData.h"
#include "velt/native/Format.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class PipelineLayoutBase;

// The caps that size the record (the internal caps of bind groups, vertex attributes and color
// attachments); the device limits never exceed them.
inline constexpr uint32_t kReflectionMaxBindGroups = 4;
inline constexpr uint32_t kReflectionMaxVertexAttributes = 30;
inline constexpr uint32_t kReflectionMaxColorAttachments = 8;
// Binding numbers lie below it.
inline constexpr uint32_t kReflectionMaxBindingsPerBindGroup = 1000;

struct BindingPoint {
    uint32_t group = 0;
    uint32_t binding = 0;

    bool operator==(const BindingPoint& other) const {
        return group == other.group && binding == other.binding;
    }
    bool operator!=(const BindingPoint& other) const { return !(*this == other); }
    bool operator<(const BindingPoint& other) const {
        return group < other.group || (group == other.group && binding < other.binding);
    }
};

// Stands for the sampler of a texture use that has none (textureLoad and the like).
inline constexpr BindingPoint kPlaceholderBindingPoint = {0xFFFFFFFF, 0xFFFFFFFF};

enum class InterStageComponentType : uint32_t { I32 = 0, U32 = 1, F32 = 2, F16 = 3 };
enum class VertexFormatBaseType : uint32_t { Float = 0, Uint = 1, Sint = 2 };
enum class InterpolationType : uint32_t { Perspective = 0, Linear = 1, Flat = 2 };
enum class InterpolationSampling : uint32_t {
    None = 0,
    Center = 1,
    Centroid = 2,
    Sample = 3,
    First = 4,
    Either = 5,
};
enum class PixelLocalMemberType : uint32_t { I32 = 0, U32 = 1, F32 = 2 };

// One resource that an entry point uses.
struct ShaderBindingInfo {
    // The resource variable's name.
    std::string name;
    ShaderBindingLayout bindingInfo;
};

struct SamplerTexturePair {
    // kPlaceholderBindingPoint for a use without sampler.
    BindingPoint sampler;
    BindingPoint texture;
};

struct TextureMetadataQuery {
    // 0: the level count (textureNumLevels), 1: the sample count (textureNumSamples).
    uint8_t type = 0;
    uint32_t group = 0;
    uint32_t binding = 0;
};

struct FragmentRenderAttachmentInfo {
    TextureComponentType type = TextureComponentType::Float;
    uint8_t componentCount = 0;
    // 1 for an output with @blend_src(1), else 0.
    uint8_t blendSrc = 0;
};

struct FragmentInputVariableInfo {
    TextureComponentType type = TextureComponentType::Float;
    uint8_t componentCount = 0;
};

struct InterStageVariableInfo {
    // The stage variable's variable name (the member's own name for a structure member).
    std::string name;
    InterStageComponentType baseType = InterStageComponentType::I32;
    uint32_t componentCount = 0;
    InterpolationType interpolationType = InterpolationType::Perspective;
    InterpolationSampling interpolationSampling = InterpolationSampling::None;
};

struct OverrideInfo {
    enum class Type : uint32_t { Boolean = 0, Float32 = 1, Uint32 = 2, Int32 = 3, Float16 = 4 };

    uint16_t id = 0;
    Type type = Type::Boolean;
    bool isInitialized = false;
    bool isUsedByEntryPoint = false;
};

struct EntryPointMetadata {
    using Override = OverrideInfo;
    using BindingGroupInfoMap = std::unordered_map<BindingNumber, ShaderBindingInfo>;

    // One text per limit the entry point exceeds, in the order the checks ran. The offending
    // item is left out of the record; only a pipeline using the entry point fails.
    std::vector<std::string> infringedLimitErrors;
    std::array<BindingGroupInfoMap, kReflectionMaxBindGroups> bindings;
    // In the inspector's order.
    std::vector<SamplerTexturePair> samplerTexturePairs;
    std::vector<TextureMetadataQuery> textureQueries;
    std::array<VertexFormatBaseType, kReflectionMaxVertexAttributes> vertexInputBaseTypes = {};
    std::bitset<kReflectionMaxVertexAttributes> usedVertexInputs;
    std::array<FragmentRenderAttachmentInfo, kReflectionMaxColorAttachments>
        fragmentOutputVariables = {};
    std::bitset<kReflectionMaxColorAttachments> fragmentOutputMask;
    // Framebuffer fetch inputs, by @color index.
    std::array<FragmentInputVariableInfo, kReflectionMaxColorAttachments> fragmentInputVariables =
        {};
    std::bitset<kReflectionMaxColorAttachments> fragmentInputMask;
    // Both maxInterStageShaderVariables long.
    std::vector<bool> usedInterStageVariables;
    std::vector<InterStageVariableInfo> interStageVariables;
    uint32_t totalInterStageShaderVariables = 0;
    SingleShaderStage stage = SingleShaderStage::Vertex;
    // Every pipeline-overridable constant of the module, keyed by the decimal text of its @id when
    // it has one, else by its name.
    std::map<std::string, Override> overrides;
    // The constants this entry point uses, split by whether they have an initializer.
    std::set<std::string> uninitializedOverrides;
    std::set<std::string> initializedOverrides;
    bool usesPixelLocal = false;
    uint64_t pixelLocalBlockSize = 0;
    std::vector<PixelLocalMemberType> pixelLocalMembers;
    bool usesFragDepth = false;
    bool usesInstanceIndex = false;
    bool usesNumWorkgroups = false;
    bool usesSampleMaskOutput = false;
    bool usesSampleIndex = false;
    bool usesVertexIndex = false;
    bool usesTextureLoadWithDepthTexture = false;
    bool usesDepthTextureWithNonComparisonSampler = false;
    bool usesSubgroupMatrix = false;
    uint32_t immediateDataRangeByteSize = 0;
    // Compatibility mode only, otherwise 0.
    uint32_t numTextureSamplerCombinations = 0;
};

// For each bind group, the minimum buffer sizes the entry point needs for the layout's buffer
// bindings that declare no minimum binding size, in the layout's binding order (0 where the shader
// does not use the binding as a buffer).
std::array<std::vector<uint64_t>, kReflectionMaxBindGroups> ComputeRequiredBufferSizes(
    const EntryPointMetadata& metadata,
    const PipelineLayoutBase* layout);

}  // namespace velt::native

#endif  // VELT_NATIVE_ENTRYPOINTMETADATA_H_
