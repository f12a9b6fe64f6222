// A function call used as a statement

#include "lumo/lang/wgsl/ast/call_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Wraps a call expression as a statement. Clone() copies the call first, then builds the new
// statement around the result.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::CallStatement);

namespace lumo::ast {

CallStatement::CallStatement(GenerationID pid,
                             NodeID nid,
                             const Source& src,
                             const CallExpression* call)
    : Base(pid, nid, src), expr(call) {
    // The call is mandatory, so a null replacement registered for it fails here when the statement
    // is cloned.
    LUMO_ASSERT(expr);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(expr, generation_id);
}

CallStatement::~CallStatement() = default;

const CallStatement* CallStatement::Clone(CloneContext& ctx) const {
    auto* call = ctx.Clone(expr);
    return ctx.dst->Create<CallStatement>(source, call);
}

}  // namespace lumo::ast
