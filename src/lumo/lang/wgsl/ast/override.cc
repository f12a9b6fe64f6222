// An `override` declaration; the initializer may be null

#include "lumo/lang/wgsl/ast/override.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

// Implements the `override` declaration as a thin layer over Variable, which receives all
// constructor arguments unchanged; cloning rebuilds the node from clones of its parts.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Override);

namespace lumo::ast {

Override::Override(GenerationID pid,
                   NodeID nid,
                   const Source& src,
                   const Identifier* n,
                   const IdentifierExpression* ty,
                   const Expression* init,
                   AttributeList attrs)
    : Base(pid, nid, src, n, ty, init, attrs) {}

Override::~Override() = default;

const char* Override::Kind() const {
    return "override";
}

const Override* Override::Clone(CloneContext& ctx) const {
    // Separate statements fix the order in which the parts are cloned, and so their node ids. C++
    // doesn't specify the evaluation order of function arguments, so nesting these calls in Create
    // could number the copies differently between compilers.
    auto* n = ctx.Clone(name);
    auto* ty = ctx.Clone(type);
    auto* init = ctx.Clone(initializer);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<Override>(source, n, ty, init, std::move(attrs));
}

}  // namespace lumo::ast
