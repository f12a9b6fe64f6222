// hlsl.ShaderIO: each entry point takes its inputs as one structure and returns one structure.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_SHADER_IO_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_SHADER_IO_H_

#include <bitset>
#include <optional>

#include "lumo/lang/core/ir/binding_point.h"
#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// What hlsl.ShaderIO needs of the writer's options.
struct ShaderIOConfig {
    /// The binding of the "lumo_num_workgroups" uniform; when absent, group 1 + the largest
    /// bound group of the module (0 when nothing is bound), binding 0.
    std::optional<core::ir::BindingPoint> num_workgroups_binding_point;
    /// The binding of the "lumo_first_index_offset" uniform; when absent, vertex and instance
    /// indices get no offset.
    std::optional<core::ir::BindingPoint> first_index_offset_binding_point;
    /// Adds a "pos" position input to a fragment entry point that has none (for pixel-local
    /// storage).
    bool add_input_position = false;
    /// Drops the outputs whose location is not in `interstage_locations`.
    bool truncate_interstage_variables = false;
    /// The locations that stay when truncating. Locations 30 and above are always kept.
    std::bitset<30> interstage_locations;
};

/// Rewrites every entry point of @p ir through the shader-IO driver: the inputs become the
/// members of one parameter "inputs" of a structure named "<entry>_inputs", the outputs the
/// members of a returned structure "<entry>_outputs", each ordered by color, location,
/// blend_src, then builtin. Subgroup builtins are read with WaveGetLaneIndex/WaveGetLaneCount,
/// num_workgroups from a uniform; vertex and instance indices get the first-index offsets; the
/// fragment position reaches the inner function as (x, y, z, 1 / w); clip_distances travel as
/// one or two vectors.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> ShaderIO(core::ir::Module& ir, const ShaderIOConfig& config);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_SHADER_IO_H_
