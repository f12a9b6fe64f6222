// lumo::ast::transform::DirectVariableAccess: removes pointer parameters from user functions by
// specialising each function for the access shapes its callers pass.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_DIRECT_VARIABLE_ACCESS_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_DIRECT_VARIABLE_ACCESS_H_

#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Clones every function that takes pointer parameters into one variant per distinct combination
/// of access shapes (a root variable and its chain of member accesses and indexings) that its
/// callers pass. In a variant, a pointer parameter rooted at a storage, uniform or workgroup
/// variable disappears and accesses through it name the variable directly; one rooted at a
/// private or function variable (only when the switches ask for it) becomes a pointer to the
/// whole root variable. The chain's indices travel as an extra `array<u32, N>` parameter, typed
/// by an alias named after the shape. A function whose first pointer parameter points into
/// storage, uniform or workgroup memory and that no caller needs is removed. Nothing to do when no
/// function has a pointer parameter.
class DirectVariableAccess final : public Castable<DirectVariableAccess, Transform> {
  public:
    /// Which address spaces beyond storage, uniform and workgroup are transformed.
    struct SpaceSwitches {
        bool include_private = false;
        bool include_function = false;
    };

    /// The optional input record; without it both switches are off.
    struct Config final : public Castable<Config, Data> {
        explicit Config(const SpaceSwitches& s);
        ~Config() override;

        SpaceSwitches switches;
    };

    DirectVariableAccess();
    ~DirectVariableAccess() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_DIRECT_VARIABLE_ACCESS_H_
