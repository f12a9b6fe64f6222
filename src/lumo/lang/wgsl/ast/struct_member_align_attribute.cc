// `@align(expression)` on a structure member

#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StructMemberAlignAttribute);

namespace lumo::ast {

StructMemberAlignAttribute::StructMemberAlignAttribute(GenerationID pid,
                                                       NodeID nid,
                                                       const Source& src,
                                                       const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

StructMemberAlignAttribute::~StructMemberAlignAttribute() = default;

std::string StructMemberAlignAttribute::Name() const {
    return "align";
}

}  // namespace lumo::ast
