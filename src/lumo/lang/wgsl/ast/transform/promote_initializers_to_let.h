// lumo::ast::transform::PromoteInitializersToLet: moves array and structure constructors used
// inside statements into `let` declarations before those statements.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_PROMOTE_INITIALIZERS_TO_LET_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_PROMOTE_INITIALIZERS_TO_LET_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Each array or structure value constructor used in a statement other than as the whole
/// initializer of a declaration (for a constant expression, only the outermost one of its chain,
/// an identifier of a `const` standing for that constant's constructor) is declared as
/// `let lumo_symbol : T = ...;` before the statement. Returns nothing when none is found.
class PromoteInitializersToLet final : public Castable<PromoteInitializersToLet, Transform> {
  public:
    PromoteInitializersToLet();
    ~PromoteInitializersToLet() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_PROMOTE_INITIALIZERS_TO_LET_H_
