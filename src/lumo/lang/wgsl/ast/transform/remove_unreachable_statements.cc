// lumo::ast::transform::RemoveUnreachableStatements.

#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"

#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/lang/wgsl/sem/statement.h"

// Removes each statement that the semantic information marks as unreachable, and returns nothing
// when there is none; the reachability analysis itself is done beforehand, by the resolver.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::RemoveUnreachableStatements);

namespace lumo::ast::transform {

RemoveUnreachableStatements::RemoveUnreachableStatements() = default;
RemoveUnreachableStatements::~RemoveUnreachableStatements() = default;

ApplyResult RemoveUnreachableStatements::Apply(const Program& src, const DataMap&, DataMap&) const {
    ProgramRewriteState state(src);
    bool changed = false;
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        // The loop visits nodes of every kind; those without statement information give null here
        // and are passed over.
        auto* stmt = src.Sem().Get<sem::Statement>(node);
        if (stmt != nullptr && !stmt->IsReachable()) {
            Transform::RemoveStatement(state.ctx, stmt->Declaration());
            changed = true;
        }
    }
    if (!changed) {
        return std::nullopt;
    }
    // Removals were only registered so far; cloning applies them.
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
