// `@vertex`, `@fragment` or `@compute`

#ifndef LUMO_LANG_WGSL_AST_STAGE_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_STAGE_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"

namespace lumo::ast {

/// `@vertex`, `@fragment` or `@compute`.
class StageAttribute final : public Castable<StageAttribute, Attribute> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = StageAttribute;

    StageAttribute(GenerationID pid, NodeID nid, const Source& src, PipelineStage s);
    ~StageAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const StageAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The stage.
    const PipelineStage stage;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STAGE_ATTRIBUTE_H_
