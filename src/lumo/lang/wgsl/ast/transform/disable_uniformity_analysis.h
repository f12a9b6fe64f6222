// lumo::ast::transform::DisableUniformityAnalysis: makes a program enable
// "quorvex_disable_uniformity_analysis", so that later resolutions skip the uniformity analysis.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_DISABLE_UNIFORMITY_ANALYSIS_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_DISABLE_UNIFORMITY_ANALYSIS_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Puts `enable quorvex_disable_uniformity_analysis;` first in a program that does not enable the
/// extension yet; nothing to do for one that does.
class DisableUniformityAnalysis final : public Castable<DisableUniformityAnalysis, Transform> {
  public:
    DisableUniformityAnalysis();
    ~DisableUniformityAnalysis() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_DISABLE_UNIFORMITY_ANALYSIS_H_
