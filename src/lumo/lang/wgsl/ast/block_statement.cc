// A braced list of statements; every body is one

#include "lumo/lang/wgsl/ast/block_statement.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies the node of a braced statement list, checking on construction that each
// statement and attribute is non-null and matches the node's generation.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BlockStatement);

namespace lumo::ast {

BlockStatement::BlockStatement(GenerationID pid,
                               NodeID nid,
                               const Source& src,
                               VectorRef<const Statement*> stmts,
                               AttributeList attrs)
    : Base(pid, nid, src), statements(std::move(stmts)), attributes(attrs) {
    for (auto* stmt : statements) {
        LUMO_ASSERT(stmt);
        // This catches a child made by a builder of another generation, whose arena this node does
        // not share.
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(stmt, generation_id);
    }
    for (auto* attr : attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

BlockStatement::~BlockStatement() = default;

const BlockStatement* BlockStatement::Clone(CloneContext& ctx) const {
    // The children are cloned first so that they exist before the block that points to them.
    auto stmts = ctx.Clone(statements);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<BlockStatement>(source, std::move(stmts), std::move(attrs));
}

}  // namespace lumo::ast
