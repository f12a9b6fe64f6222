// A type alias declaration

#include "lumo/lang/wgsl/ast/alias.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

// Implements the alias node: the name goes to the base class, the aliased type stays here, and
// cloning rebuilds both before the node itself.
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

const Alias* Alias::Clone(CloneContext& ctx) const {
    // Separate statements fix the order, name before type; as call arguments their order would be
    // unspecified.
    auto* n = ctx.Clone(name);
    auto* ty = ctx.Clone(type);
    return ctx.dst->Create<Alias>(source, n, ty);
}

}  // namespace lumo::ast
