// lumo::inspector::EntryPoint and lumo::inspector::StageVariable: what the inspector reports
// about one entry point and its user-defined inputs and outputs.

#ifndef LUMO_LANG_WGSL_INSPECTOR_ENTRY_POINT_H_
#define LUMO_LANG_WGSL_INSPECTOR_ENTRY_POINT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumo/lang/wgsl/inspector/override.h"

namespace lumo::inspector {

// The numeric values of these enums are part of the interface: Velt converts them one by one.

/// The pipeline stage of an entry point.
enum class PipelineStage : uint32_t {
    kVertex = 0,
    kFragment = 1,
    kCompute = 2,
};

/// The scalar component of a stage variable.
enum class ComponentType : uint8_t {
    kF32 = 0,
    kU32 = 1,
    kI32 = 2,
    kF16 = 3,
    kUnknown = 4,
};

/// Scalar, or the width of a vector.
enum class CompositionType : uint8_t {
    kScalar = 0,
    kVec2 = 1,
    kVec3 = 2,
    kVec4 = 3,
    kUnknown = 4,
};

/// The interpolation type of `@interpolate`.
enum class InterpolationType : uint8_t {
    kPerspective = 0,
    kLinear = 1,
    kFlat = 2,
    kUnknown = 3,
};

/// The interpolation sampling of `@interpolate`.
enum class InterpolationSampling : uint8_t {
    kNone = 0,
    kCenter = 1,
    kCentroid = 2,
    kSample = 3,
    kFirst = 4,
    kEither = 5,
    kUnknown = 6,
};

/// The type of one member of a fragment entry point's pixel-local structure.
enum class PixelLocalMemberType : uint8_t {
    kF32 = 0,
    kU32 = 1,
    kI32 = 2,
    kUnknown = 3,
};

/// One user-defined input or output of scalar or vector type. Structures are flattened: each
/// member becomes its own variable.
struct StageVariable {
    /// The dotted path: "<retval>" or the parameter name, then "." and the member name for each
    /// structure level.
    std::string name;
    /// The innermost declared name (parameter or member); empty for a non-structure return value.
    std::string variable_name;
    /// The value of `@location`.
    std::optional<uint32_t> location;
    /// The value of `@color` (fragment inputs read through framebuffer fetch).
    std::optional<uint32_t> color;
    /// The value of `@blend_src` (fragment output structure members).
    std::optional<uint32_t> blend_src;
    ComponentType component_type = ComponentType::kUnknown;
    CompositionType composition_type = CompositionType::kUnknown;
    InterpolationType interpolation_type = InterpolationType::kUnknown;
    InterpolationSampling interpolation_sampling = InterpolationSampling::kUnknown;
};

/// A constant workgroup size.
struct WorkgroupSize {
    uint32_t x = 1;
    uint32_t y = 1;
    uint32_t z = 1;
};

/// One entry point as the inspector reflects it.
struct EntryPoint {
    /// The entry-point function's declared name.
    std::string name;
    /// Meaningful only in a record built for an entry point (not after a failed lookup).
    PipelineStage stage = PipelineStage::kVertex;
    /// Compute only, and only when all three dimensions are constant (none given by an override).
    std::optional<WorkgroupSize> workgroup_size;
    /// Bytes of workgroup memory (compute only): each variable rounded up to 16 bytes. A total
    /// that does not fit in 32 bits is 0xffffffff, so that it fails every device limit.
    uint32_t workgroup_storage_size = 0;
    /// Bytes of push-constant memory, not rounded; saturates at 0xffffffff like the above.
    uint32_t push_constant_size = 0;
    /// User-defined inputs, flattened, in parameter and member order.
    std::vector<StageVariable> input_variables;
    /// User-defined outputs, flattened, in member order.
    std::vector<StageVariable> output_variables;
    /// The overrides the entry point references, directly or through the functions it calls.
    std::vector<Override> overrides;
    /// Fragment only: the member types of its pixel-local structure.
    std::vector<PixelLocalMemberType> pixel_local_members;
    bool input_sample_mask_used = false;
    bool output_sample_mask_used = false;
    bool front_facing_used = false;
    bool sample_index_used = false;
    bool num_workgroups_used = false;
    bool frag_depth_used = false;
    bool vertex_index_used = false;
    bool instance_index_used = false;
    /// textureLoad on a depth texture.
    bool has_texture_load_with_depth_texture = false;
    /// textureGather, textureSample or textureSampleLevel on a depth texture.
    bool has_depth_texture_with_non_comparison_sampler = false;
    /// Compute only: the entry point or a function it calls uses a subgroup matrix type.
    bool uses_subgroup_matrix = false;
    /// The element count of the `@builtin(clip_distances)` output array.
    std::optional<uint32_t> clip_distances_size;
};

}  // namespace lumo::inspector

#endif  // LUMO_LANG_WGSL_INSPECTOR_ENTRY_POINT_H_
