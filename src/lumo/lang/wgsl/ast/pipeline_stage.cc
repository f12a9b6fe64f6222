// Names of the pipeline stages.

#include "lumo/lang/wgsl/ast/pipeline_stage.h"

namespace lumo::ast {

// Maps a stage to a string literal, so the returned view stays valid for the whole run.
std::string_view PipelineStageName(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::kVertex:
            return "vertex";
        case PipelineStage::kFragment:
            return "fragment";
        case PipelineStage::kCompute:
            return "compute";
        case PipelineStage::kNone:
            return "none";
    }
    // Reached only by a value outside the enumerators, such as a cast 7.
    return "<unknown>";
}

}  // namespace lumo::ast
