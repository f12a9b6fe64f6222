// A name used as a value or as a type

#include "lumo/lang/wgsl/ast/identifier_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/utils/ice/ice.h"

// Implements the expression node that wraps an identifier, requiring it at construction and
// cloning it before the wrapper.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::IdentifierExpression);

namespace lumo::ast {

IdentifierExpression::IdentifierExpression(GenerationID pid,
                                           NodeID nid,
                                           const Source& src,
                                           const Identifier* ident)
    : Base(pid, nid, src), identifier(ident) {
    LUMO_ASSERT(identifier != nullptr);
    // Uses the strict form of the generation check, without IF_VALID, which fits because the line
    // above has already ruled out null.
    LUMO_ASSERT_GENERATION_IDS_EQUAL(identifier, generation_id);
}

IdentifierExpression::~IdentifierExpression() = default;

const IdentifierExpression* IdentifierExpression::Clone(CloneContext& ctx) const {
    // The identifier goes first because the new node's constructor asserts on it.
    auto* ident = ctx.Clone(identifier);
    return ctx.dst->Create<IdentifierExpression>(source, ident);
}

}  // namespace lumo::ast
