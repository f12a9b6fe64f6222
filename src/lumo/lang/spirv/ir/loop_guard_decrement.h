// lumo::spirv::ir::LoopGuardDecrement: the decrement of a loop guard's counter as one instruction,
// which the printer emits as the SPIR-V of the eight core instructions it stands for.
#ifndef SRC_LUMO_LANG_SPIRV_IR_LOOP_GUARD_DECREMENT_H_
#define SRC_LUMO_LANG_SPIRV_IR_LOOP_GUARD_DECREMENT_H_

#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::spirv::ir {

/// Decrements the 64-bit counter behind operand 0, a pointer to a function variable of
/// vec2<u32> (low half, high half), borrowing from the high half when the low half wraps. It
/// stands for what core.PreventInfiniteLoops would otherwise build at the top of a loop's
/// continuing block:
///
///     %low = load_vector_element %counter, 0u
///     %lumo_low_inc = sub %low, 1u
///     store_vector_element %counter, 0u, %lumo_low_inc
///     %wrapped = eq %lumo_low_inc, 4294967295u
///     %lumo_carry = convert<u32> %wrapped
///     %high = load_vector_element %counter, 1u
///     %high_inc = sub %high, %lumo_carry
///     store_vector_element %counter, 1u, %high_inc
///
/// and the printer writes exactly their words, ids and names, without the eight instructions and
/// six results (about a kilobyte a loop) in the module. The names of the two named values are
/// kept here; an invalid symbol is no name, as for a copy (a copied result has no name).
class LoopGuardDecrement final
    : public Castable<LoopGuardDecrement, core::ir::OperandInstruction<1, 0>> {
  public:
    static constexpr size_t kCounterOperandOffset = 0;

    LoopGuardDecrement(core::ir::Id id, core::ir::Value* counter, Symbol low_inc, Symbol carry);
    ~LoopGuardDecrement() override;

    std::string KindName() const override;
    /// A decrement of the remapped counter with a fresh id and no names; it is in no block.
    LoopGuardDecrement* Clone(core::ir::CloneContext& ctx) override;
    core::ir::Accesses MemoryAccesses() const override;

    core::ir::Value* Counter() const { return Operand(kCounterOperandOffset); }
    /// The name of the low half after the decrement, or an invalid symbol.
    Symbol LowIncName() const { return low_inc_; }
    /// The name of the borrow (0 or 1), or an invalid symbol.
    Symbol CarryName() const { return carry_; }

  private:
    Symbol low_inc_;
    Symbol carry_;
};

}  // namespace lumo::spirv::ir

#endif  // SRC_LUMO_LANG_SPIRV_IR_LOOP_GUARD_DECREMENT_H_
