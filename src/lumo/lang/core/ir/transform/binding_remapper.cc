// core.BindingRemapper.
#include "lumo/lang/core/ir/transform/binding_remapper.h"

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/ir/var.h"

namespace lumo::core::ir::transform {

// Walks the root block once and overwrites the binding point of each variable whose current one is
// in the map.
Result<SuccessType> BindingRemapper(
    Module& ir,
    const std::unordered_map<BindingPoint, BindingPoint>& remapping) {
    auto valid = ValidateBeforePass(ir, "core.BindingRemapper", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    if (remapping.empty()) {
        return Success;
    }
    for (Instruction* inst = ir.root_block->Front(); inst != nullptr; inst = inst->next()) {
        auto* var = inst->As<Var>();
        if (var == nullptr || !var->Alive() || !var->BindingPoint().has_value()) {
            continue;
        }
        // A variable is visited once and changes just its own binding point, so a swap of {0,0}
        // and {0,1} needs no temporary.
        if (auto it = remapping.find(*var->BindingPoint()); it != remapping.end()) {
            var->SetBindingPoint(it->second.group, it->second.binding);
        }
    }
    return Success;
}

}  // namespace lumo::core::ir::transform
