// A binary operator applied to two operands

#include "lumo/lang/wgsl/ast/binary_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Implements the binary operator node: an operator value plus two operand nodes, both checked at
// construction. Cloning copies the operator as it is and rebuilds the operands, then passes all
// three through the checking constructor.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BinaryExpression);

namespace lumo::ast {

BinaryExpression::BinaryExpression(GenerationID pid,
                                   NodeID nid,
                                   const Source& src,
                                   core::BinaryOp o,
                                   const Expression* l,
                                   const Expression* r)
    : Base(pid, nid, src), op(o), lhs(l), rhs(r) {
    // Neither operand is optional, and each must belong to the same generation as this node.
    LUMO_ASSERT(lhs);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(lhs, generation_id);
    LUMO_ASSERT(rhs);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(rhs, generation_id);
}

BinaryExpression::~BinaryExpression() = default;

const BinaryExpression* BinaryExpression::Clone(CloneContext& ctx) const {
    // Left before right, in separate statements, keeps the order of node creation fixed.
    auto* l = ctx.Clone(lhs);
    auto* r = ctx.Clone(rhs);
    return ctx.dst->Create<BinaryExpression>(source, op, l, r);
}

}  // namespace lumo::ast
