// `while condition body`

#include "lumo/lang/wgsl/ast/while_statement.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Builds and clones the syntax tree node of a `while` loop. The constructor stores the condition,
// body and attributes and then asserts that they exist and share the node's generation; Clone
// copies them through the context.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::WhileStatement);

namespace lumo::ast {

WhileStatement::WhileStatement(GenerationID pid,
                               NodeID nid,
                               const Source& src,
                               const Expression* cond,
                               const BlockStatement* b,
                               VectorRef<const Attribute*> attrs)
    : Base(pid, nid, src), condition(cond), body(b), attributes(std::move(attrs)) {
    LUMO_ASSERT(cond);
    LUMO_ASSERT(body);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(condition, generation_id);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(body, generation_id);
    // An empty list passes; each attribute present must be non-null and of this generation.
    for (auto* attr : attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

WhileStatement::~WhileStatement() = default;

const WhileStatement* WhileStatement::Clone(CloneContext& ctx) const {
    // The children are cloned before the node is created, because the new node's constructor
    // compares their generation with its own and the originals belong to the source.
    auto* cond = ctx.Clone(condition);
    auto* b = ctx.Clone(body);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<WhileStatement>(source, cond, b, std::move(attrs));
}

}  // namespace lumo::ast
