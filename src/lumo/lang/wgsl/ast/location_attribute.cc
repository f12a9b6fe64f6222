// `@location(expression)`

#include "lumo/lang/wgsl/ast/location_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Attribute node around one expression argument, which it refers to by pointer and does not
// evaluate. Clone() works bottom up, argument first and then the attribute.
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

const LocationAttribute* LocationAttribute::Clone(CloneContext& ctx) const {
    // Passing the original pointer on instead would leave the new node referring to a child in the
    // source program.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<LocationAttribute>(source, exp);
}

}  // namespace lumo::ast
