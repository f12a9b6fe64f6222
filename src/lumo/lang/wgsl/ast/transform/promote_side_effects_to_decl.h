// lumo::ast::transform::PromoteSideEffectsToDecl: spells out the evaluation order of expressions
// with side effects as a sequence of declarations.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_PROMOTE_SIDE_EFFECTS_TO_DECL_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_PROMOTE_SIDE_EFFECTS_TO_DECL_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Inside every statement with side-effecting expressions, each operand that WGSL evaluates before
/// a side effect is first evaluated into a `let` placed before the statement (also before a loop
/// condition, a for-loop header statement or an else-if condition), and each `&&` or `||` whose
/// operands have side effects becomes a `var` and an `if`. Constants, read-only variables,
/// textures, samplers and address-of expressions are never moved. Runs two inner transforms (one
/// that makes room for the declarations, one that places them) through its own Manager, and
/// always returns a program.
class PromoteSideEffectsToDecl final : public Castable<PromoteSideEffectsToDecl, Transform> {
  public:
    PromoteSideEffectsToDecl();
    ~PromoteSideEffectsToDecl() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_PROMOTE_SIDE_EFFECTS_TO_DECL_H_
