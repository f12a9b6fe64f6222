// `@group(expression)`

#include "lumo/lang/wgsl/ast/group_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::GroupAttribute);

namespace lumo::ast {

GroupAttribute::GroupAttribute(GenerationID pid,
                               NodeID nid,
                               const Source& src,
                               const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

GroupAttribute::~GroupAttribute() = default;

std::string GroupAttribute::Name() const {
    return "group";
}

}  // namespace lumo::ast
