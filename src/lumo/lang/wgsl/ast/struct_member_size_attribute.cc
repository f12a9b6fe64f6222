// `@size(expression)` on a structure member

#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StructMemberSizeAttribute);

namespace lumo::ast {

StructMemberSizeAttribute::StructMemberSizeAttribute(GenerationID pid,
                                                     NodeID nid,
                                                     const Source& src,
                                                     const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

StructMemberSizeAttribute::~StructMemberSizeAttribute() = default;

std::string StructMemberSizeAttribute::Name() const {
    return "size";
}

}  // namespace lumo::ast
