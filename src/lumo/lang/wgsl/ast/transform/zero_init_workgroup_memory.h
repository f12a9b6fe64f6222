// lumo::ast::transform::ZeroInitWorkgroupMemory: makes the zero initialisation of workgroup
// variables explicit, for targets whose shared memory starts undefined.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_ZERO_INIT_WORKGROUP_MEMORY_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_ZERO_INIT_WORKGROUP_MEMORY_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Gives every compute entry point that reaches workgroup variables a leading call of a generated
/// function `lumo_zero_workgroup_memory(local_idx : u32)`, which stores the zero value of each
/// element, spread over the invocations of the workgroup, and ends with `workgroupBarrier()`
/// (WGSL: workgroup variables start as the zero value of their type). The entry point's
/// `local_invocation_index` input is reused, or added as a last parameter. Returns nothing when
/// the program has no workgroup variable. An override-sized workgroup array is an error on the
/// returned program (overrides must have been substituted first).
class ZeroInitWorkgroupMemory final : public Castable<ZeroInitWorkgroupMemory, Transform> {
  public:
    ZeroInitWorkgroupMemory();
    ~ZeroInitWorkgroupMemory() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

  private:
    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_ZERO_INIT_WORKGROUP_MEMORY_H_
