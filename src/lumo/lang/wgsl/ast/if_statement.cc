// `if condition body`, with an optional else part

#include "lumo/lang/wgsl/ast/if_statement.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Implements the if-statement node. An else-if chain is a linked list: each else_statement may be
// another IfStatement, and a final BlockStatement or null ends it. The constructor enforces that
// shape, and Clone follows it by cloning the else part like any other child.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::IfStatement);

namespace lumo::ast {

IfStatement::IfStatement(GenerationID pid,
                         NodeID nid,
                         const Source& src,
                         const Expression* cond,
                         const BlockStatement* b,
                         const Statement* else_stmt,
                         VectorRef<const Attribute*> attrs)
    : Base(pid, nid, src),
      condition(cond),
      body(b),
      else_statement(else_stmt),
      attributes(std::move(attrs)) {
    LUMO_ASSERT(condition);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(condition, generation_id);
    LUMO_ASSERT(body);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(body, generation_id);
    // Null means there is no else, so the type test below must not run on it.
    if (else_statement) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(else_statement, generation_id);
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument in two.
        LUMO_ASSERT((else_statement->IsAnyOf<IfStatement, BlockStatement>()));
    }
    for (auto* attr : attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

IfStatement::~IfStatement() = default;

const IfStatement* IfStatement::Clone(CloneContext& ctx) const {
    auto* cond = ctx.Clone(condition);
    auto* b = ctx.Clone(body);
    // For `if a {} else if b {} else {}` this copies the nested if, whose own Clone then copies
    // the last block.
    auto* el = ctx.Clone(else_statement);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<IfStatement>(source, cond, b, el, std::move(attrs));
}

}  // namespace lumo::ast
