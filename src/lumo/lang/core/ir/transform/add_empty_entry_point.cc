// core.AddEmptyEntryPoint.
#include "lumo/lang/core/ir/transform/add_empty_entry_point.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/no_value.h"

namespace lumo::core::ir::transform {

// Looks for a function with a pipeline stage and stops at the first one; when the scan ends
// without a find, it builds a compute function through a Builder. Validation comes first, and its
// failure is handed back before anything is added.
Result<SuccessType> AddEmptyEntryPoint(Module& ir) {
    auto valid = ValidateBeforePass(ir, "core.AddEmptyEntryPoint",
                                    Capabilities{Capability::kAllowVectorElementPointer});
    if (valid != Success) {
        return valid;
    }
    for (Function* func : ir.functions) {
        if (func->Stage() != Function::PipelineStage::kUndefined) {
            return Success;
        }
    }
    Builder b(ir);
    Constant* one = b.Constant(core::u32(1));
    Function* fn = b.Function("unused_entry_point", ir.Types().Get<core::type::Void>(),
                              Function::PipelineStage::kCompute);
    fn->SetWorkgroupSize(one, one, one);
    // The return ends the block; without it the new function would have a body with no terminator.
    b.Append(fn->Block(), [&] { b.Return(fn); });
    return Success;
}

}  // namespace lumo::core::ir::transform
