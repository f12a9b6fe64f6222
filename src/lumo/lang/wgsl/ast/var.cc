// A `var` declaration, at module or function scope

#include "lumo/lang/wgsl/ast/var.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies `var` nodes. The shared parts of a declaration go to the Variable base, which
// checks the name; only the address space and access mode are held here.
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
         AttributeList attrs)
    : Base(pid, nid, src, n, ty, init, attrs),
      declared_address_space(address_space),
      declared_access(access) {}

Var::~Var() = default;

const char* Var::Kind() const {
    return "var";
}

// Optional parts reach the context as null: `var x = 1;` has no type, address space or access
// mode. Separate statements fix the cloning order, which C++ would leave unspecified among call
// arguments.
const Var* Var::Clone(CloneContext& ctx) const {
    auto* n = ctx.Clone(name);
    auto* ty = ctx.Clone(type);
    auto* address_space = ctx.Clone(declared_address_space);
    auto* access = ctx.Clone(declared_access);
    auto* init = ctx.Clone(initializer);
    auto attrs = ctx.Clone(attributes);
    // Address space, access mode and initializer share one pointer type, so swapping them would
    // still compile.
    return ctx.dst->Create<Var>(source, n, ty, address_space, access, init, std::move(attrs));
}

}  // namespace lumo::ast
