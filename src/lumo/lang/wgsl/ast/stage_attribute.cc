// `@vertex`, `@fragment` or `@compute`

#include "lumo/lang/wgsl/ast/stage_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the attribute whose one class covers the three entry point stages, told apart by the
// stored stage.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StageAttribute);

namespace lumo::ast {

StageAttribute::StageAttribute(GenerationID pid, NodeID nid, const Source& src, PipelineStage s)
    : Base(pid, nid, src), stage(s) {}

StageAttribute::~StageAttribute() = default;

std::string StageAttribute::Name() const {
    switch (stage) {
        case PipelineStage::kVertex:
            return "vertex";
        case PipelineStage::kFragment:
            return "fragment";
        case PipelineStage::kCompute:
            return "compute";
        case PipelineStage::kNone:
            // Leaves the switch for the generic name below, whereas PipelineStageName() gives
            // "none" for this value.
            break;
    }
    return "stage";
}

const StageAttribute* StageAttribute::Clone(CloneContext& ctx) const {
    // The stage is a plain enum value and is passed on as it is.
    return ctx.dst->Create<StageAttribute>(source, stage);
}

}  // namespace lumo::ast
