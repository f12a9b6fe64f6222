// lumo::ast::transform::SubstituteOverride: turns every pipeline-overridable constant into a
// `const` holding the pipeline's value or the override's own initializer.
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_SUBSTITUTE_OVERRIDE_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_SUBSTITUTE_OVERRIDE_H_

#include <cstdint>
#include <unordered_map>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Replaces each `override` by a `const` of the same name and declared type, without its `@id`,
/// initialised with the value the pipeline gives for its identifier (converted to the override's
/// type) or else with its own initializer. After it no override-expression is left. An abstract
/// value indexed by an override-expression is indexed through `__lumo_materialize`, so that the
/// indexing keeps its concrete result type once the index becomes a constant expression.
/// Without a Config the result is the invalid program with "Missing override substitution data";
/// an override with neither value nor initializer gives "Initializer not provided for override,
/// and override not overridden.".
class SubstituteOverride final : public Castable<SubstituteOverride, Transform> {
  public:
    /// The input record: the pipeline's override values.
    struct Config final : public Castable<Config, Data> {
        Config();
        Config(const Config&);
        Config& operator=(const Config&);
        ~Config() override;

        /// From an override identifier to its value. Integer targets truncate toward zero;
        /// values beyond the target's range saturate and NaN gives 0.
        std::unordered_map<uint16_t, double> values;
    };

    SubstituteOverride();
    ~SubstituteOverride() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_SUBSTITUTE_OVERRIDE_H_
