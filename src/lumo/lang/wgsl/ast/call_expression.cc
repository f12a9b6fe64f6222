// A call of a function or builtin, or a value constructor or conversion (the target names the type)

#include "lumo/lang/wgsl/ast/call_expression.h"

#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

// Holds a call's target and arguments and copies them into another program. The constructor checks
// every child, and since Clone() creates the copy through that constructor, the cloned children
// are checked as well.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::CallExpression);

namespace lumo::ast {

CallExpression::CallExpression(GenerationID pid,
                               NodeID nid,
                               const Source& src,
                               const IdentifierExpression* tgt,
                               VectorRef<const Expression*> arguments)
    : Base(pid, nid, src), target(tgt), args(std::move(arguments)) {
    // A replacement that makes the target clone to null is stopped here.
    LUMO_ASSERT(target);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(target, generation_id);
    for (auto* arg : args) {
        LUMO_ASSERT(arg);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(arg, generation_id);
    }
}

CallExpression::~CallExpression() = default;

const CallExpression* CallExpression::Clone(CloneContext& ctx) const {
    // Passes the member itself, because list edits are looked up by the address of the source
    // vector; a copy of it would lose them.
    auto arguments = ctx.Clone(args);
    auto* tgt = ctx.Clone(target);
    return ctx.dst->Create<CallExpression>(source, tgt, std::move(arguments));
}

}  // namespace lumo::ast
