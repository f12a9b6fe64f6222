// `discard;`

#include "lumo/lang/wgsl/ast/discard_statement.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::DiscardStatement);

namespace lumo::ast {

DiscardStatement::DiscardStatement(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

DiscardStatement::~DiscardStatement() = default;

}  // namespace lumo::ast
