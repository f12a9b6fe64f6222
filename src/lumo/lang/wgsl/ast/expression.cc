// Abstract base of every expression, type expressions included

#include "lumo/lang/wgsl/ast/expression.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Expression);

namespace lumo::ast {

Expression::~Expression() = default;

}  // namespace lumo::ast
