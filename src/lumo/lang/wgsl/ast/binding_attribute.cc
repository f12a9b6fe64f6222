// `@binding(expression)`

#include "lumo/lang/wgsl/ast/binding_attribute.h"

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

}  // namespace lumo::ast
