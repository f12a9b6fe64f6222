// `break;`

#include "lumo/lang/wgsl/ast/break_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Builds and copies the break node, which holds nothing beyond its source, so a clone is a new
// node made from that source alone.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BreakStatement);

namespace lumo::ast {

BreakStatement::BreakStatement(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

BreakStatement::~BreakStatement() = default;

const BreakStatement* BreakStatement::Clone(CloneContext& ctx) const {
    return ctx.dst->Create<BreakStatement>(source);
}

}  // namespace lumo::ast
