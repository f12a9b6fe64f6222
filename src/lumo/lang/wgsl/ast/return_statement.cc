// `return;` and `return value;`

#include "lumo/lang/wgsl/ast/return_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies return nodes, with the value as the one optional child.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::ReturnStatement);

namespace lumo::ast {

ReturnStatement::ReturnStatement(GenerationID pid,
                                 NodeID nid,
                                 const Source& src,
                                 const Expression* val)
    : Base(pid, nid, src), value(val) {
    // A null value is not asserted against, because Clone() uses this constructor for a return
    // without value too.
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(value, generation_id);
}

ReturnStatement::~ReturnStatement() = default;

ReturnStatement::ReturnStatement(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src), value(nullptr) {}

const ReturnStatement* ReturnStatement::Clone(CloneContext& ctx) const {
    // The value is cloned first, since the copy takes its child pointer at construction.
    auto* v = ctx.Clone(value);
    return ctx.dst->Create<ReturnStatement>(source, v);
}

}  // namespace lumo::ast
