// `break if condition;`

#include "lumo/lang/wgsl/ast/break_if_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies the break-if node, whose one child, the condition, must be non-null and match
// the node's generation.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BreakIfStatement);

namespace lumo::ast {

BreakIfStatement::BreakIfStatement(GenerationID pid,
                                   NodeID nid,
                                   const Source& src,
                                   const Expression* cond)
    : Base(pid, nid, src), condition(cond) {
    LUMO_ASSERT(condition);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(condition, generation_id);
}

BreakIfStatement::~BreakIfStatement() = default;

const BreakIfStatement* BreakIfStatement::Clone(CloneContext& ctx) const {
    // The condition is cloned before the statement is created, since the constructor checks it
    // against the generation of the destination.
    auto* cond = ctx.Clone(condition);
    return ctx.dst->Create<BreakIfStatement>(source, cond);
}

}  // namespace lumo::ast
