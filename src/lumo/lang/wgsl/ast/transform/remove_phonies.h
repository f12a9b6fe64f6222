// lumo::ast::transform::RemovePhonies: removes phony assignments, keeping their side effects.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_PHONIES_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_PHONIES_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Removes every `_ = e;`: without side-effecting calls it goes, with one it becomes that call
/// (a `let lumo_phony` when the call must be used), with several a call of an empty generated
/// `phony_sink` function that takes them as arguments, in order. Call statements of constant,
/// side-effect-free calls are removed too. Returns nothing when nothing changes.
class RemovePhonies final : public Castable<RemovePhonies, Transform> {
  public:
    RemovePhonies();
    ~RemovePhonies() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_REMOVE_PHONIES_H_
