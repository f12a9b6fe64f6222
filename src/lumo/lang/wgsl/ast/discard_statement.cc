// `discard;`

#include "lumo/lang/wgsl/ast/discard_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Represents `discard;` as a node that has a source position but no children.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::DiscardStatement);

namespace lumo::ast {

DiscardStatement::DiscardStatement(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

DiscardStatement::~DiscardStatement() = default;

const DiscardStatement* DiscardStatement::Clone(CloneContext& ctx) const {
    // Nothing needs cloning first; Create adds fresh ids to the source given here.
    return ctx.dst->Create<DiscardStatement>(source);
}

}  // namespace lumo::ast
