// A `var` declaration, at module or function scope

#include "lumo/lang/wgsl/ast/var.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Var);

namespace lumo::ast {

Var::Var(GenerationID pid,
         NodeID nid,
         const Source& src,
         const Identifier* n,
         const IdentifierExpression* ty,
         const Expression* address_space,
         const Expression* access,
         const Expression* init,
         VectorRef<const Attribute*> attrs)
    : Base(pid, nid, src, n, ty, init, std::move(attrs)),
      declared_address_space(address_space),
      declared_access(access) {}

Var::~Var() = default;

const char* Var::Kind() const {
    return "var";
}

}  // namespace lumo::ast
