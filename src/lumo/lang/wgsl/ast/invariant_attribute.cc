// `@invariant`

#include "lumo/lang/wgsl/ast/invariant_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::InvariantAttribute);

namespace lumo::ast {

InvariantAttribute::InvariantAttribute(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

InvariantAttribute::~InvariantAttribute() = default;

std::string InvariantAttribute::Name() const {
    return "invariant";
}

}  // namespace lumo::ast
