// `switch condition` and its braced list of clauses

#include "lumo/lang/wgsl/ast/switch_statement.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies switch statements. The constructor checks the condition, the clauses and both
// attribute lists, and Clone() rebuilds the node through that same constructor.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::SwitchStatement);

namespace lumo::ast {

SwitchStatement::SwitchStatement(GenerationID pid,
                                 NodeID nid,
                                 const Source& src,
                                 const Expression* cond,
                                 VectorRef<const CaseStatement*> clauses,
                                 VectorRef<const Attribute*> attrs,
                                 VectorRef<const Attribute*> body_attrs)
    : Base(pid, nid, src),
      condition(cond),
      body(std::move(clauses)),
      attributes(std::move(attrs)),
      body_attributes(std::move(body_attrs)) {
    // The condition is the one required child; it is checked for null before its generation is
    // compared.
    LUMO_ASSERT(condition);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(condition, generation_id);
    // A switch without clauses is accepted at this level, as the tests build one; only null
    // entries are refused.
    for (auto* stmt : body) {
        LUMO_ASSERT(stmt);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(stmt, generation_id);
    }
    for (auto* attr : attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
    // Kept apart from the list above because these attributes belong to the braces, not to the
    // statement.
    for (auto* attr : body_attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

SwitchStatement::~SwitchStatement() = default;

const SwitchStatement* SwitchStatement::Clone(CloneContext& ctx) const {
    auto* cond = ctx.Clone(condition);
    auto clauses = ctx.Clone(body);
    auto attrs = ctx.Clone(attributes);
    auto body_attrs = ctx.Clone(body_attributes);
    // Both attribute lists have the same type, so swapping them would still compile; their order
    // must match the constructor's.
    return ctx.dst->Create<SwitchStatement>(source, cond, std::move(clauses), std::move(attrs),
                                            std::move(body_attrs));
}

}  // namespace lumo::ast
