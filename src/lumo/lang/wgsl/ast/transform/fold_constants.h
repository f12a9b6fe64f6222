// lumo::ast::transform::FoldConstants: spells out every value the resolver computed at
// shader-creation time.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_FOLD_CONSTANTS_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_FOLD_CONSTANTS_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Replaces each maximal expression with a constant value by literals (suffixed wherever the type
/// is concrete) or a constructor call of literals. Composites of abstract numbers are kept as
/// written. Always returns a new program.
class FoldConstants final : public Castable<FoldConstants, Transform> {
  public:
    FoldConstants();
    ~FoldConstants() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_FOLD_CONSTANTS_H_
