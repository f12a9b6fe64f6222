// `@binding(expression)`

#include "lumo/lang/wgsl/ast/binding_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the binding attribute as a fixed name plus one argument expression, which is kept as
// a node and not evaluated here.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BindingAttribute);

namespace lumo::ast {

BindingAttribute::BindingAttribute(GenerationID pid,
                                   NodeID nid,
                                   const Source& src,
                                   const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

BindingAttribute::~BindingAttribute() = default;

std::string BindingAttribute::Name() const {
    return "binding";
}

const BindingAttribute* BindingAttribute::Clone(CloneContext& ctx) const {
    // Passing the old expression on directly would leave the new attribute pointing into the tree
    // being cloned.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<BindingAttribute>(source, exp);
}

}  // namespace lumo::ast
