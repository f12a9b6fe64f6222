// lumo::ast::transform::ExpandCompoundAssignment: turns compound assignments and increment and
// decrement statements into plain assignments.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_EXPAND_COMPOUND_ASSIGNMENT_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_EXPAND_COMPOUND_ASSIGNMENT_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Replaces `lhs op= rhs`, `lhs++` and `lhs--` by `lhs = lhs op rhs` (`1` for the increment and
/// decrement). The left-hand side is evaluated once: unless it is an identifier or a member of
/// one, a pointer to it (or, for a vector component, to the vector, and the component's index) is
/// first held in a `let` placed before the statement, also where a loop header or an else-if has
/// no place for one. Nothing to do when there is no such statement.
class ExpandCompoundAssignment final : public Castable<ExpandCompoundAssignment, Transform> {
  public:
    ExpandCompoundAssignment();
    ~ExpandCompoundAssignment() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_EXPAND_COMPOUND_ASSIGNMENT_H_
