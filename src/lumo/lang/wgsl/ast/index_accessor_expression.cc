// `object[index]`

#include "lumo/lang/wgsl/ast/index_accessor_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Implements the `object[index]` node, where the base class holds the object and this class adds
// the index.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::IndexAccessorExpression);

namespace lumo::ast {

IndexAccessorExpression::IndexAccessorExpression(GenerationID pid,
                                                 NodeID nid,
                                                 const Source& src,
                                                 const Expression* obj,
                                                 const Expression* idx)
    : Base(pid, nid, src, obj), index(idx) {
    // The object is handed to Base, so only the index is checked here.
    LUMO_ASSERT(idx);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(idx, generation_id);
}

IndexAccessorExpression::~IndexAccessorExpression() = default;

const IndexAccessorExpression* IndexAccessorExpression::Clone(CloneContext& ctx) const {
    // For `a[i][j]` the object is itself the accessor `a[i]`, so cloning it copies the inner
    // accessor before the outer one is created.
    auto* obj = ctx.Clone(object);
    auto* idx = ctx.Clone(index);
    return ctx.dst->Create<IndexAccessorExpression>(source, obj, idx);
}

}  // namespace lumo::ast
