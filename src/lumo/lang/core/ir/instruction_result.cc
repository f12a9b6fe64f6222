// Instruction results.
#include "lumo/lang/core/ir/instruction_result.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/ice/ice.h"

// Guards that a result is built with a non-null type and dies only once detached, and clones by
// asking the context's module for a new value that shares nothing but the type.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::InstructionResult);

namespace lumo::core::ir {

InstructionResult::InstructionResult(const core::type::Type* type) : type_(type) {
    LUMO_ASSERT(type_ != nullptr);
}

InstructionResult::~InstructionResult() = default;

void InstructionResult::Destroy() {
    LUMO_ASSERT(instruction_ == nullptr);
    Value::Destroy();
}

InstructionResult* InstructionResult::Clone(CloneContext& ctx) {
    return ctx.ir.CreateValue<InstructionResult>(type_);
}

}  // namespace lumo::core::ir
