// `@id(expression)`

#include "lumo/lang/wgsl/ast/id_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::IdAttribute);

namespace lumo::ast {

IdAttribute::IdAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

IdAttribute::~IdAttribute() = default;

std::string IdAttribute::Name() const {
    return "id";
}

}  // namespace lumo::ast
