// `@id(expression)`

#include "lumo/lang/wgsl/ast/id_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the `@id` attribute node, a name plus one argument expression that Clone copies
// first.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::IdAttribute);

namespace lumo::ast {

IdAttribute::IdAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

IdAttribute::~IdAttribute() = default;

std::string IdAttribute::Name() const {
    return "id";
}

const IdAttribute* IdAttribute::Clone(CloneContext& ctx) const {
    auto* exp = ctx.Clone(expression);
    // Passing the member `expression` instead of `exp` would tie the copy to the source tree.
    return ctx.dst->Create<IdAttribute>(source, exp);
}

}  // namespace lumo::ast
