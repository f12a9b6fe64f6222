// lumo::ast::transform::AddEmptyEntryPoint: gives a program without entry point an empty compute
// entry point, so that a writer always has one to emit.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_ADD_EMPTY_ENTRY_POINT_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_ADD_EMPTY_ENTRY_POINT_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Adds `@compute @workgroup_size(1i) fn unused_entry_point() {}` (the name made fresh) as the
/// first declaration after the directives of a program that has no entry point; nothing to do
/// otherwise.
class AddEmptyEntryPoint final : public Castable<AddEmptyEntryPoint, Transform> {
  public:
    AddEmptyEntryPoint();
    ~AddEmptyEntryPoint() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_ADD_EMPTY_ENTRY_POINT_H_
