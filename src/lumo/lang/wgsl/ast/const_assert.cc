// A `const_assert`, at module scope or as a statement

#include "lumo/lang/wgsl/ast/const_assert.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Wraps the condition of a `const_assert` in a node; evaluating it is not done here.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::ConstAssert);

namespace lumo::ast {

ConstAssert::ConstAssert(GenerationID pid, NodeID nid, const Source& src, const Expression* cond)
    : Base(pid, nid, src), condition(cond) {
    // Null is rejected before the generation check, which accepts a condition of the invalid
    // generation.
    LUMO_ASSERT(cond);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(cond, generation_id);
}

ConstAssert::~ConstAssert() = default;

const ConstAssert* ConstAssert::Clone(CloneContext& ctx) const {
    // The copy must refer to a condition owned by the destination, so that is cloned first.
    auto* cond = ctx.Clone(condition);
    return ctx.dst->Create<ConstAssert>(source, cond);
}

}  // namespace lumo::ast
