// `@invariant`

#include "lumo/lang/wgsl/ast/invariant_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Attribute node without arguments: its presence alone carries the meaning, and Name() gives its
// text.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::InvariantAttribute);

namespace lumo::ast {

InvariantAttribute::InvariantAttribute(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

InvariantAttribute::~InvariantAttribute() = default;

std::string InvariantAttribute::Name() const {
    return "invariant";
}

const InvariantAttribute* InvariantAttribute::Clone(CloneContext& ctx) const {
    // Only the source range is carried over, as the node has no other state to copy.
    return ctx.dst->Create<InvariantAttribute>(source);
}

}  // namespace lumo::ast
