// The explicit byte offset of a structure member; never written in WGSL

#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the offset attribute, which holds its byte offset as an expression node and not as a
// number.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StructMemberOffsetAttribute);

namespace lumo::ast {

StructMemberOffsetAttribute::StructMemberOffsetAttribute(GenerationID pid,
                                                         NodeID nid,
                                                         const Source& src,
                                                         const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

StructMemberOffsetAttribute::~StructMemberOffsetAttribute() = default;

// Gives a name although the attribute has no WGSL spelling, so it can still be referred to in
// text.
std::string StructMemberOffsetAttribute::Name() const {
    return "offset";
}

const StructMemberOffsetAttribute* StructMemberOffsetAttribute::Clone(CloneContext& ctx) const {
    // Cloned before the attribute is created, because the new node receives the argument's pointer
    // in its constructor.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<StructMemberOffsetAttribute>(source, exp);
}

}  // namespace lumo::ast
