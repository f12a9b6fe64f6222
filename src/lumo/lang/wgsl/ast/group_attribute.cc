// `@group(expression)`

#include "lumo/lang/wgsl/ast/group_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the `@group` attribute node, which holds one argument expression and clones it before
// itself.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::GroupAttribute);

namespace lumo::ast {

GroupAttribute::GroupAttribute(GenerationID pid,
                               NodeID nid,
                               const Source& src,
                               const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

GroupAttribute::~GroupAttribute() = default;

// The name comes without the "@".
std::string GroupAttribute::Name() const {
    return "group";
}

const GroupAttribute* GroupAttribute::Clone(CloneContext& ctx) const {
    auto* exp = ctx.Clone(expression);
    // The new node must hold the cloned expression, since the original belongs to the source tree.
    return ctx.dst->Create<GroupAttribute>(source, exp);
}

}  // namespace lumo::ast
