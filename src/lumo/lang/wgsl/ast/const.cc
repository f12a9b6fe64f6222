// A `const` declaration; its initializer is never null

#include "lumo/lang/wgsl/ast/const.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

// Adds to the shared variable node the keyword `const` and the rule that an initializer must be
// present; the base class stores all the parts.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Const);

namespace lumo::ast {

Const::Const(GenerationID pid,
             NodeID nid,
             const Source& src,
             const Identifier* n,
             const IdentifierExpression* ty,
             const Expression* init,
             AttributeList attrs)
    : Base(pid, nid, src, n, ty, init, attrs) {
    // Runs after the base is built, so it guards the finished node; the type has no such check
    // here.
    LUMO_ASSERT(init != nullptr);
}

Const::~Const() = default;

const char* Const::Kind() const {
    return "const";
}

const Const* Const::Clone(CloneContext& ctx) const {
    // Children are copied one statement at a time, which keeps the order of creation in the
    // destination fixed.
    auto* n = ctx.Clone(name);
    auto* ty = ctx.Clone(type);
    auto* init = ctx.Clone(initializer);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<Const>(source, n, ty, init, std::move(attrs));
}

}  // namespace lumo::ast
