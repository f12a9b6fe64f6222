// lumo::ast::transform::RemoveContinueInSwitch: rewrites `continue` statements that sit in a
// `switch` inside a loop.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_CONTINUE_IN_SWITCH_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_CONTINUE_IN_SWITCH_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Each such `continue` becomes `lumo_continue = true; break;` (one flag per loop, reset at the
/// start of every iteration); after each affected switch `if (lumo_continue)` breaks out of the
/// next enclosing switch or continues the loop. Returns nothing when no `continue` needs it.
class RemoveContinueInSwitch final : public Castable<RemoveContinueInSwitch, Transform> {
  public:
    RemoveContinueInSwitch();
    ~RemoveContinueInSwitch() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_CONTINUE_IN_SWITCH_H_
