// `continue;`

#include "lumo/lang/wgsl/ast/continue_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Represents `continue;` as a node that has a source position but no children.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::ContinueStatement);

namespace lumo::ast {

ContinueStatement::ContinueStatement(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

ContinueStatement::~ContinueStatement() = default;

const ContinueStatement* ContinueStatement::Clone(CloneContext& ctx) const {
    // Only the source is passed on; Create supplies the generation and node ids of the copy.
    return ctx.dst->Create<ContinueStatement>(source);
}

}  // namespace lumo::ast
