// `lhs = rhs;`, also the phony `_ = rhs;`

#include "lumo/lang/wgsl/ast/assignment_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Implements the assignment node, which ties a target to a value; construction checks both sides,
// and cloning goes back through that same constructor, so a copy meets the same checks.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::AssignmentStatement);

namespace lumo::ast {

AssignmentStatement::AssignmentStatement(GenerationID pid,
                                         NodeID nid,
                                         const Source& src,
                                         const Expression* l,
                                         const Expression* r)
    : Base(pid, nid, src), lhs(l), rhs(r) {
    // Each side is checked for null before its generation id is compared with this node's.
    LUMO_ASSERT(lhs);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(lhs, generation_id);
    LUMO_ASSERT(rhs);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(rhs, generation_id);
}

AssignmentStatement::~AssignmentStatement() = default;

const AssignmentStatement* AssignmentStatement::Clone(CloneContext& ctx) const {
    // The left side is cloned in its own statement so that its nodes are created before those of
    // the right side.
    auto* l = ctx.Clone(lhs);
    auto* r = ctx.Clone(rhs);
    return ctx.dst->Create<AssignmentStatement>(source, l, r);
}

}  // namespace lumo::ast
