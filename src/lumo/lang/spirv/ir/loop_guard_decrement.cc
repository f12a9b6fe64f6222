// lumo::spirv::ir::LoopGuardDecrement: the decrement of a loop guard's counter as one instruction.
#include "lumo/lang/spirv/ir/loop_guard_decrement.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Builds and copies the decrement of a loop guard's counter, which has no result and acts only
// through the memory behind its one operand.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::ir::LoopGuardDecrement);

namespace lumo::spirv::ir {

LoopGuardDecrement::LoopGuardDecrement(core::ir::Id id,
                                       core::ir::Value* counter,
                                       Symbol low_inc,
                                       Symbol carry)
    : Base(id), low_inc_(low_inc), carry_(carry) {
    // With no result, nothing in the value graph ties the decrement to the checks that read the
    // counter; the order of instructions alone does.
    SetOrderSensitive();
    AddOperand(kCounterOperandOffset, counter);
}

LoopGuardDecrement::~LoopGuardDecrement() = default;

std::string LoopGuardDecrement::KindName() const {
    return "spirv.loop_guard_decrement";
}

LoopGuardDecrement* LoopGuardDecrement::Clone(core::ir::CloneContext& ctx) {
    return ctx.ir.CreateInstruction<LoopGuardDecrement>(ctx.Remap(Counter()), Symbol(), Symbol());
}

core::ir::Accesses LoopGuardDecrement::MemoryAccesses() const {
    // The new count is computed from the old one, so the load is declared beside the store.
    return core::ir::Accesses(core::ir::Accesses::kLoad | core::ir::Accesses::kStore);
}

}  // namespace lumo::spirv::ir
