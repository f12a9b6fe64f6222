// spirv.ShaderIO: entry-point parameters and return values become Input and Output variables.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_SHADER_IO_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_SHADER_IO_H_

#include <optional>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/core/ir/transform/prepare_push_constants.h"
#include "lumo/lang/spirv/writer/common/options.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// What spirv.ShaderIO needs of the writer's options.
struct ShaderIOConfig {
    /// The push constants core.PreparePushConstants laid out for this module.
    const core::ir::transform::PushConstantLayout& push_constant_layout;
    /// Vertex entry points get a point-size output of 1.0.
    bool point_size_output = false;
    /// f16 inputs and outputs travel in f32 variables of the same shape.
    bool f16_io_as_f32 = false;
    /// When present, values written to frag_depth are clamped to the two f32 push constants at
    /// these offsets.
    std::optional<DepthRangeOffsets> frag_depth_clamp_offsets;
};

/// Rewrites every entry point of @p ir through the shader-IO driver: each input and output
/// becomes a module-scope variable in the "__in" or "__out" address space named after the entry
/// point and its builtin, location and blend_src (for example main_loc0_idx1_Output); the new
/// entry point takes no parameters and returns void. The sample mask is an array of one u32;
/// integer builtin inputs of fragment shaders are flat.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> ShaderIO(core::ir::Module& ir, const ShaderIOConfig& config);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_SHADER_IO_H_
