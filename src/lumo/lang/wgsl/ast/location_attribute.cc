// `@location(expression)`

#include "lumo/lang/wgsl/ast/location_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::LocationAttribute);

namespace lumo::ast {

LocationAttribute::LocationAttribute(GenerationID pid,
                                     NodeID nid,
                                     const Source& src,
                                     const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

LocationAttribute::~LocationAttribute() = default;

std::string LocationAttribute::Name() const {
    return "location";
}

}  // namespace lumo::ast
