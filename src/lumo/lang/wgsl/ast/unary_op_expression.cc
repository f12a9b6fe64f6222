// A unary operator applied to one operand

#include "lumo/lang/wgsl/ast/unary_op_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies the syntax tree node that pairs one operator with one operand expression.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::UnaryOpExpression);

namespace lumo::ast {

UnaryOpExpression::UnaryOpExpression(GenerationID pid,
                                     NodeID nid,
                                     const Source& src,
                                     core::UnaryOp o,
                                     const Expression* e)
    : Base(pid, nid, src), op(o), expr(e) {
    // An operand is mandatory: a node with a null one breaks the rule that Clone relies on.
    LUMO_ASSERT(expr);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(expr, generation_id);
}

UnaryOpExpression::~UnaryOpExpression() = default;

const UnaryOpExpression* UnaryOpExpression::Clone(CloneContext& ctx) const {
    // The operand is cloned first because the new node must point at the copy, not at this tree's
    // expression.
    auto* e = ctx.Clone(expr);
    return ctx.dst->Create<UnaryOpExpression>(source, op, e);
}

}  // namespace lumo::ast
