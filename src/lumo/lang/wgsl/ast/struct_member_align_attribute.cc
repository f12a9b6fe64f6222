// `@align(expression)` on a structure member

#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the alignment attribute, which keeps its argument as an unevaluated expression node.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StructMemberAlignAttribute);

namespace lumo::ast {

StructMemberAlignAttribute::StructMemberAlignAttribute(GenerationID pid,
                                                       NodeID nid,
                                                       const Source& src,
                                                       const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

StructMemberAlignAttribute::~StructMemberAlignAttribute() = default;

// The bare word without the `@` or the argument, so `@align(16)` gives "align".
std::string StructMemberAlignAttribute::Name() const {
    return "align";
}

const StructMemberAlignAttribute* StructMemberAlignAttribute::Clone(CloneContext& ctx) const {
    // The argument is a node of its own, so the copy must refer to its clone and not to the node
    // in the old tree.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<StructMemberAlignAttribute>(source, exp);
}

}  // namespace lumo::ast
