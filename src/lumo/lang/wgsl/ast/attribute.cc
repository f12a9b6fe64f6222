// Abstract base of the attributes written as `@name` or `@name(...)`, and of internal ones

#include "lumo/lang/wgsl/ast/attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Attribute);

namespace lumo::ast {

Attribute::Attribute(GenerationID pid, NodeID nid, const Source& src) : Base(pid, nid, src) {}

Attribute::~Attribute() = default;

}  // namespace lumo::ast
