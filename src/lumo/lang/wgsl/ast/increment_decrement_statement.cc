// `lhs++;` and `lhs--;`

#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Implements one node for both `lhs++` and `lhs--`, told apart by a flag rather than by separate
// classes.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::IncrementDecrementStatement);

namespace lumo::ast {

IncrementDecrementStatement::IncrementDecrementStatement(GenerationID pid,
                                                         NodeID nid,
                                                         const Source& src,
                                                         const Expression* l,
                                                         bool inc)
    : Base(pid, nid, src), lhs(l), increment(inc) {
    // Only the generation is checked here; nothing in this constructor tests what kind of
    // expression is being updated.
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(lhs, generation_id);
}

IncrementDecrementStatement::~IncrementDecrementStatement() = default;

const IncrementDecrementStatement* IncrementDecrementStatement::Clone(CloneContext& ctx) const {
    auto* l = ctx.Clone(lhs);
    // The flag is a plain value and is passed on unchanged, so a cloned `i--` keeps increment
    // false.
    return ctx.dst->Create<IncrementDecrementStatement>(source, l, increment);
}

}  // namespace lumo::ast
