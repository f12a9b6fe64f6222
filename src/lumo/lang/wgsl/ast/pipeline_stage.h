// The pipeline stage of an entry point.

#ifndef LUMO_LANG_WGSL_AST_PIPELINE_STAGE_H_
#define LUMO_LANG_WGSL_AST_PIPELINE_STAGE_H_

#include <cstdint>
#include <string_view>

namespace lumo::ast {

/// The stage of an entry point; kNone for a function that is no entry point.
enum class PipelineStage : uint8_t {
    kVertex = 0,
    kFragment = 1,
    kCompute = 2,
    kNone = 3,
};

/// @returns "vertex", "fragment", "compute" or "none", and "<unknown>" for any other value.
std::string_view PipelineStageName(PipelineStage stage);

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_PIPELINE_STAGE_H_
