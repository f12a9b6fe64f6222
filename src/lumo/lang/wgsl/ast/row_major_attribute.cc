// Marks a matrix as row-major; never written in WGSL

#include "lumo/lang/wgsl/ast/row_major_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements an attribute that carries no argument: its type alone holds the meaning, and copying
// it needs nothing but the source.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::RowMajorAttribute);

namespace lumo::ast {

RowMajorAttribute::RowMajorAttribute(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

RowMajorAttribute::~RowMajorAttribute() = default;

std::string RowMajorAttribute::Name() const {
    return "row_major";
}

const RowMajorAttribute* RowMajorAttribute::Clone(CloneContext& ctx) const {
    // There are no children to clone, so ctx serves only to reach the destination builder.
    return ctx.dst->Create<RowMajorAttribute>(source);
}

}  // namespace lumo::ast
