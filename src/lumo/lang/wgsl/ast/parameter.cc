// A formal parameter of a function; its initializer is always null

#include "lumo/lang/wgsl/ast/parameter.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

// Implements the function parameter as a Variable whose constructor takes no initializer and hands
// the base a null one; cloning rebuilds it from name, type and attributes.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Parameter);

namespace lumo::ast {

Parameter::Parameter(GenerationID pid,
                     NodeID nid,
                     const Source& src,
                     const Identifier* n,
                     const IdentifierExpression* ty,
                     AttributeList attrs)
    : Base(pid, nid, src, n, ty, nullptr, attrs) {}

Parameter::~Parameter() = default;

const char* Parameter::Kind() const {
    return "parameter";
}

const Parameter* Parameter::Clone(CloneContext& ctx) const {
    // Cloned one statement at a time, so the copies get their node ids in a fixed order; as
    // arguments of one call, their order would be up to the compiler.
    auto* n = ctx.Clone(name);
    auto* ty = ctx.Clone(type);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<Parameter>(source, n, ty, std::move(attrs));
}

}  // namespace lumo::ast
