// lumo::ast::transform::SingleEntryPoint: cuts a program down to one entry point and what it uses.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_SINGLE_ENTRY_POINT_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_SINGLE_ENTRY_POINT_H_

#include <string>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Keeps the named entry point, the functions it calls, the module-scope variables and overrides
/// it uses (overrides without `@id` get the identifier the resolver gave them, so that their
/// identifiers do not move), every structure, alias, const, const_assert, enable and diagnostic
/// directive, and drops everything else, `requires` directives included. Arrays sized by a dropped
/// override are dropped too. Always returns a program: a missing Config or an unknown entry point
/// is an error diagnostic on it.
class SingleEntryPoint final : public Castable<SingleEntryPoint, Transform> {
  public:
    /// The input record.
    struct Config final : public Castable<Config, Data> {
        explicit Config(std::string name);
        Config(const Config&);
        Config& operator=(const Config&);
        ~Config() override;

        /// The name of the entry point to keep, compared byte for byte.
        std::string entry_point_name;
    };

    SingleEntryPoint();
    ~SingleEntryPoint() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_SINGLE_ENTRY_POINT_H_
