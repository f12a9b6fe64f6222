// `@builtin(value)`

#include "lumo/lang/wgsl/ast/builtin_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Creates and copies the node for a `@builtin(value)` attribute. The node has no child nodes, so
// Clone() only hands its source and value to the destination builder, and edits registered on the
// context have nothing inside it to change.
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

const BuiltinAttribute* BuiltinAttribute::Clone(CloneContext& ctx) const {
    return ctx.dst->Create<BuiltinAttribute>(source, builtin);
}

}  // namespace lumo::ast
