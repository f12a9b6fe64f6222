// lumo::spirv::ir::LoopGuardCheck: the test of a loop guard's counter as one instruction.
#include "lumo/lang/spirv/ir/loop_guard_check.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/module.h"

// Builds and copies the exit test of a loop guard, an instruction with two operands, one result
// and a load as its declared memory effect.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::ir::LoopGuardCheck);

namespace lumo::spirv::ir {

LoopGuardCheck::LoopGuardCheck(core::ir::Id id,
                               core::ir::InstructionResult* result,
                               core::ir::Value* counter,
                               core::ir::Value* end)
    : Base(id) {
    // What the check reads depends on which stores to the counter ran before it, so it must not be
    // treated as a pure comparison.
    SetOrderSensitive();
    AddOperand(kCounterOperandOffset, counter);
    AddOperand(kEndOperandOffset, end);
    AddResult(result);
}

LoopGuardCheck::~LoopGuardCheck() = default;

std::string LoopGuardCheck::KindName() const {
    return "spirv.loop_guard_check";
}

LoopGuardCheck* LoopGuardCheck::Clone(core::ir::CloneContext& ctx) {
    // The copy needs a result of its own, while an operand the context has no replacement for
    // stays as it is.
    auto* new_result = ctx.Clone(Result());
    return ctx.ir.CreateInstruction<LoopGuardCheck>(new_result, ctx.Remap(Counter()),
                                                    ctx.Remap(End()));
}

core::ir::Accesses LoopGuardCheck::MemoryAccesses() const {
    return core::ir::Accesses(core::ir::Accesses::kLoad);
}

}  // namespace lumo::spirv::ir
