// `break;`

#include "lumo/lang/wgsl/ast/break_statement.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BreakStatement);

namespace lumo::ast {

BreakStatement::BreakStatement(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

BreakStatement::~BreakStatement() = default;

}  // namespace lumo::ast
