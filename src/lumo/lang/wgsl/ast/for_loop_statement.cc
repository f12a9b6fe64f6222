// `for (initializer; condition; continuing) body`

#include "lumo/lang/wgsl/ast/for_loop_statement.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Implements the for-loop node, whose three header parts may each be absent while the body is
// required. The constructor stores the parts and then asserts that they belong to the same
// generation as the node. Clone copies the children first and builds the new loop from the copies,
// so the same checks run again on the result.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::ForLoopStatement);

namespace lumo::ast {

ForLoopStatement::ForLoopStatement(GenerationID pid,
                                   NodeID nid,
                                   const Source& src,
                                   const Statement* init,
                                   const Expression* cond,
                                   const Statement* cont,
                                   const BlockStatement* b,
                                   AttributeList attrs)
    : Base(pid, nid, src),
      initializer(init),
      condition(cond),
      continuing(cont),
      body(b),
      attributes(attrs) {
    // Only the body is required: in `for (;;) {}` the initializer, condition and continuing are
    // all null, and the checks below let null through.
    LUMO_ASSERT(body);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(initializer, generation_id);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(condition, generation_id);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(continuing, generation_id);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(body, generation_id);
    for (auto* attr : attributes) {
        // A null attribute is rejected here, so code walking the list can dereference its entries.
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

ForLoopStatement::~ForLoopStatement() = default;

const ForLoopStatement* ForLoopStatement::Clone(CloneContext& ctx) const {
    // Cloning in separate statements fixes the order of the copies; C++ leaves the evaluation
    // order of call arguments unspecified.
    auto* init = ctx.Clone(initializer);
    auto* cond = ctx.Clone(condition);
    auto* cont = ctx.Clone(continuing);
    auto* b = ctx.Clone(body);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<ForLoopStatement>(source, init, cond, cont, b, std::move(attrs));
}

}  // namespace lumo::ast
