// lumo::ast::transform::Unshadow: renames every function-scope declaration and parameter that
// shadows another declaration.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_UNSHADOW_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_UNSHADOW_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Gives each shadowing `var`, `let`, `const` and parameter a fresh name (its old name, an
/// underscore and the next free counter value, drawn in module order) and renames its uses, so
/// that no local name hides a declaration of an enclosing scope. Module-scope declarations keep
/// their names. Nothing to do when nothing shadows.
class Unshadow final : public Castable<Unshadow, Transform> {
  public:
    Unshadow();
    ~Unshadow() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_UNSHADOW_H_
