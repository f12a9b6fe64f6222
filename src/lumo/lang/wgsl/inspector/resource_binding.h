// lumo::inspector::ResourceBinding, SamplerTexturePair and TextureQuery: the resources an entry
// point binds and how it uses its textures.

#ifndef LUMO_LANG_WGSL_INSPECTOR_RESOURCE_BINDING_H_
#define LUMO_LANG_WGSL_INSPECTOR_RESOURCE_BINDING_H_

#include <cstdint>
#include <optional>
#include <string>

#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::core {
enum class TexelFormat : uint8_t;
}  // namespace lumo::core

namespace lumo::core::type {
class Type;
enum class TextureDimension : uint8_t;
}  // namespace lumo::core::type

namespace lumo::inspector {

/// One buffer, sampler, texture, external texture or input attachment that an entry point
/// reaches. Fields that do not belong to the record's kind are zero.
struct ResourceBinding {
    /// The kind of resource; the values are part of the interface.
    enum class ResourceType : uint32_t {
        kUniformBuffer = 0,
        kStorageBuffer = 1,
        kReadOnlyStorageBuffer = 2,
        kSampler = 3,
        kComparisonSampler = 4,
        kSampledTexture = 5,
        kMultisampledTexture = 6,
        kWriteOnlyStorageTexture = 7,
        kReadOnlyStorageTexture = 8,
        kReadWriteStorageTexture = 9,
        kDepthTexture = 10,
        kDepthMultisampledTexture = 11,
        kExternalTexture = 12,
        kInputAttachment = 13,
    };

    /// The same numbers as the core texture dimensions.
    enum class TextureDimension : uint8_t {
        k1d = 0,
        k2d = 1,
        k2dArray = 2,
        k3d = 3,
        kCube = 4,
        kCubeArray = 5,
        kNone = 6,
    };

    /// The channel kind of a texture or input attachment.
    enum class SampledKind : uint8_t {
        kFloat = 0,
        kUInt = 1,
        kSInt = 2,
        kUnknown = 3,
    };

    /// Storage texel formats. The order is the interface's own, not the core enum's (which
    /// begins with "undefined" and sorts by name).
    enum class TexelFormat : uint8_t {
        kBgra8Unorm = 0,
        kRgba8Unorm = 1,
        kRgba8Snorm = 2,
        kRgba8Uint = 3,
        kRgba8Sint = 4,
        kRgba16Uint = 5,
        kRgba16Sint = 6,
        kRgba16Float = 7,
        kR32Uint = 8,
        kR32Sint = 9,
        kR32Float = 10,
        kRg32Uint = 11,
        kRg32Sint = 12,
        kRg32Float = 13,
        kRgba32Uint = 14,
        kRgba32Sint = 15,
        kRgba32Float = 16,
        kR8Unorm = 17,
        kNone = 18,
    };

    ResourceType resource_type = ResourceType::kUniformBuffer;
    /// The variable's `@group`.
    uint32_t bind_group = 0;
    /// The variable's `@binding`.
    uint32_t binding = 0;
    /// Input attachments only: the variable's `@input_attachment_index`.
    uint32_t input_attachment_index = 0;
    /// Buffers only: the byte size of the store type.
    uint64_t size = 0;
    /// The element count of a binding array; absent for any other variable.
    std::optional<uint32_t> array_size;
    /// Buffers only: `size`, or for a structure its size without trailing padding.
    uint64_t size_no_padding = 0;
    /// Textures and input attachments only.
    TextureDimension dim = TextureDimension::kNone;
    /// Sampled, multisampled and storage textures and input attachments only.
    SampledKind sampled_kind = SampledKind::kUnknown;
    /// Storage textures only.
    TexelFormat image_format = TexelFormat::kNone;
    /// The module-scope variable's declared name.
    std::string variable_name;
};

/// A sampler and a texture that a texture builtin uses together. For a builtin without sampler,
/// the caller's placeholder stands in the sampler's place.
struct SamplerTexturePair {
    BindingPoint sampler_binding_point;
    BindingPoint texture_binding_point;

    bool operator==(const SamplerTexturePair& other) const {
        return sampler_binding_point == other.sampler_binding_point &&
               texture_binding_point == other.texture_binding_point;
    }
    bool operator!=(const SamplerTexturePair& other) const { return !(*this == other); }
    uint64_t HashCode() const {
        return (sampler_binding_point.HashCode() * 31) ^ texture_binding_point.HashCode();
    }
};

/// A texture whose number of mip levels or samples the shader asks for.
struct TextureQuery {
    enum class TextureQueryType : uint8_t {
        kTextureNumLevels = 0,
        kTextureNumSamples = 1,
    };

    TextureQueryType type = TextureQueryType::kTextureNumLevels;
    uint32_t group = 0;
    uint32_t binding = 0;
};

/// The reported dimension of a core texture dimension; a value outside the enum gives kNone.
ResourceBinding::TextureDimension TextureDimensionOf(core::type::TextureDimension dim);

/// The reported kind of a channel type: arrays, matrices and vectors give their element's kind
/// (one level); f32, u32, i32 give kFloat, kUInt, kSInt; null and anything else give kUnknown.
ResourceBinding::SampledKind SampledKindOf(const core::type::Type* type);

/// The reported format of a core texel format; "undefined" and values outside the enum give kNone.
ResourceBinding::TexelFormat TexelFormatOf(core::TexelFormat format);

}  // namespace lumo::inspector

#endif  // LUMO_LANG_WGSL_INSPECTOR_RESOURCE_BINDING_H_
