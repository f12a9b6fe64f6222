// A type alias declaration

#include "lumo/lang/wgsl/ast/alias.h"

#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Alias);

namespace lumo::ast {

Alias::Alias(GenerationID pid,
             NodeID nid,
             const Source& src,
             const Identifier* n,
             const IdentifierExpression* subtype)
    : Base(pid, nid, src, n), type(subtype) {
    LUMO_ASSERT(type);
}

Alias::~Alias() = default;

}  // namespace lumo::ast
