// `@builtin(value)`

#include "lumo/lang/wgsl/ast/builtin_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BuiltinAttribute);

namespace lumo::ast {

BuiltinAttribute::BuiltinAttribute(GenerationID pid,
                                   NodeID nid,
                                   const Source& src,
                                   core::BuiltinValue b)
    : Base(pid, nid, src), builtin(b) {}

BuiltinAttribute::~BuiltinAttribute() = default;

std::string BuiltinAttribute::Name() const {
    return "builtin";
}

}  // namespace lumo::ast
