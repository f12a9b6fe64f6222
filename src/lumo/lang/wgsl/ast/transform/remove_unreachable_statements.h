// lumo::ast::transform::RemoveUnreachableStatements: deletes the statements that the resolver
// found unreachable.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_UNREACHABLE_STATEMENTS_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_UNREACHABLE_STATEMENTS_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Removes every statement the resolver marked unreachable (every statement of a list after one
/// whose behaviours lack "Next"); a removed compound statement goes whole. Nothing to do when
/// every statement is reachable.
class RemoveUnreachableStatements final : public Castable<RemoveUnreachableStatements, Transform> {
  public:
    RemoveUnreachableStatements();
    ~RemoveUnreachableStatements() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_UNREACHABLE_STATEMENTS_H_
