// Abstract base of the compiler-internal attributes that transforms attach; never written in WGSL

#include "lumo/lang/wgsl/ast/internal_attribute.h"

#include <utility>

#include "lumo/lang/wgsl/ast/identifier_expression.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::InternalAttribute);

namespace lumo::ast {

InternalAttribute::InternalAttribute(GenerationID pid,
                                     NodeID nid,
                                     VectorRef<const IdentifierExpression*> deps)
    : Base(pid, nid, Source{}), dependencies(std::move(deps)) {}

InternalAttribute::~InternalAttribute() = default;

std::string InternalAttribute::Name() const {
    return "internal";
}

}  // namespace lumo::ast
