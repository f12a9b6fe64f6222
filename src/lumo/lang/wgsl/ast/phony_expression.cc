// The `_` on the left of a phony assignment

#include "lumo/lang/wgsl/ast/phony_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the childless node for `_`: a clone takes just the source range from the original,
// while Create supplies the generation and node id.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::PhonyExpression);

namespace lumo::ast {

PhonyExpression::PhonyExpression(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

PhonyExpression::~PhonyExpression() = default;

const PhonyExpression* PhonyExpression::Clone(CloneContext& ctx) const {
    return ctx.dst->Create<PhonyExpression>(source);
}

}  // namespace lumo::ast
