// A `true` or `false` literal

#include "lumo/lang/wgsl/ast/bool_literal_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Builds and copies the node of a boolean literal; it has no children, so a clone needs only the
// source and the value.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BoolLiteralExpression);

namespace lumo::ast {

BoolLiteralExpression::BoolLiteralExpression(GenerationID pid,
                                             NodeID nid,
                                             const Source& src,
                                             bool value)
    : Base(pid, nid, src), value(value) {}

BoolLiteralExpression::~BoolLiteralExpression() = default;

const BoolLiteralExpression* BoolLiteralExpression::Clone(CloneContext& ctx) const {
    // The context serves only for its destination builder, whose Create gives the copy new ids.
    return ctx.dst->Create<BoolLiteralExpression>(source, value);
}

}  // namespace lumo::ast
