// The pass validation hook.
#include "lumo/lang/core/ir/validator.h"

namespace lumo::core::ir {

Result<SuccessType> ValidateBeforePass(const Module&, const char*, Capabilities) {
    return Success;
}

}  // namespace lumo::core::ir
