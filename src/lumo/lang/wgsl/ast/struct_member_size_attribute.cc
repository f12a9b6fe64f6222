// `@size(expression)` on a structure member

#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the size attribute, whose argument stays an expression node, so no number can be read
// from it here.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StructMemberSizeAttribute);

namespace lumo::ast {

StructMemberSizeAttribute::StructMemberSizeAttribute(GenerationID pid,
                                                     NodeID nid,
                                                     const Source& src,
                                                     const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

StructMemberSizeAttribute::~StructMemberSizeAttribute() = default;

// The name is the same whatever the argument: `@size(16)` and `@size(32)` both give "size".
std::string StructMemberSizeAttribute::Name() const {
    return "size";
}

const StructMemberSizeAttribute* StructMemberSizeAttribute::Clone(CloneContext& ctx) const {
    // Passing the old pointer on instead would leave the copy tied to a node of the source tree.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<StructMemberSizeAttribute>(source, exp);
}

}  // namespace lumo::ast
