// `lhs op= rhs;`

#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Holds an update such as `a += b` as one node: `a` in lhs, `b` in rhs and the bare operator kAdd
// in op, with no separate binary expression.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::CompoundAssignmentStatement);

namespace lumo::ast {

CompoundAssignmentStatement::CompoundAssignmentStatement(GenerationID pid,
                                                         NodeID nid,
                                                         const Source& src,
                                                         const Expression* l,
                                                         const Expression* r,
                                                         core::BinaryOp o)
    : Base(pid, nid, src), lhs(l), rhs(r), op(o) {
    // Each operand is checked for null before its generation is compared. The IF_VALID form lets
    // an operand or a statement of the invalid generation through.
    LUMO_ASSERT(lhs);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(lhs, generation_id);
    LUMO_ASSERT(rhs);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(rhs, generation_id);
}

CompoundAssignmentStatement::~CompoundAssignmentStatement() = default;

const CompoundAssignmentStatement* CompoundAssignmentStatement::Clone(CloneContext& ctx) const {
    // Separate statements fix the copying order, left before right; as call arguments their order
    // would be unspecified.
    auto* l = ctx.Clone(lhs);
    auto* r = ctx.Clone(rhs);
    return ctx.dst->Create<CompoundAssignmentStatement>(source, l, r, op);
}

}  // namespace lumo::ast
