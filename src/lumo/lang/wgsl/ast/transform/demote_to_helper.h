// lumo::ast::transform::DemoteToHelper: implements `discard` as demotion to a helper invocation.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_DEMOTE_TO_HELPER_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_DEMOTE_TO_HELPER_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Turns every `discard` into setting the private flag `lumo_discarded`, masks storage writes,
/// `textureStore` and atomic read-modify-writes in the entry points that discard (and the
/// functions they call) with that flag, and discards for real where such an entry point returns.
/// Returns nothing when no entry point discards.
class DemoteToHelper final : public Castable<DemoteToHelper, Transform> {
  public:
    DemoteToHelper();
    ~DemoteToHelper() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_DEMOTE_TO_HELPER_H_
