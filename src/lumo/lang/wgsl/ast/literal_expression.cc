// Abstract base of the bool, integer and float literals

#include "lumo/lang/wgsl/ast/literal_expression.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::LiteralExpression);

namespace lumo::ast {

LiteralExpression::LiteralExpression(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

LiteralExpression::~LiteralExpression() = default;

}  // namespace lumo::ast
