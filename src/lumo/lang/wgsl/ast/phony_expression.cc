// The `_` on the left of a phony assignment

#include "lumo/lang/wgsl/ast/phony_expression.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::PhonyExpression);

namespace lumo::ast {

PhonyExpression::PhonyExpression(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

PhonyExpression::~PhonyExpression() = default;

}  // namespace lumo::ast
