// A unary operator applied to one operand

#include "lumo/lang/wgsl/ast/unary_op_expression.h"

#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::UnaryOpExpression);

namespace lumo::ast {

UnaryOpExpression::UnaryOpExpression(GenerationID pid,
                                     NodeID nid,
                                     const Source& src,
                                     core::UnaryOp o,
                                     const Expression* e)
    : Base(pid, nid, src), op(o), expr(e) {
    LUMO_ASSERT(expr);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(expr, generation_id);
}

UnaryOpExpression::~UnaryOpExpression() = default;

}  // namespace lumo::ast
