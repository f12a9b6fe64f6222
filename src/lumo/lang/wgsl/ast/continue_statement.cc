// `continue;`

#include "lumo/lang/wgsl/ast/continue_statement.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::ContinueStatement);

namespace lumo::ast {

ContinueStatement::ContinueStatement(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

ContinueStatement::~ContinueStatement() = default;

}  // namespace lumo::ast
