// lumo::spirv::ir::LoopGuardCheck: the test of a loop guard's counter as one instruction, which
// the printer emits as the SPIR-V of the three core instructions it stands for.
#ifndef SRC_LUMO_LANG_SPIRV_IR_LOOP_GUARD_CHECK_H_
#define SRC_LUMO_LANG_SPIRV_IR_LOOP_GUARD_CHECK_H_

#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::spirv::ir {

/// True once the counter behind operand 0, a pointer to a function variable of vec2<u32>, equals
/// operand 1 (the zero vector) in both halves. It stands for what core.PreventInfiniteLoops would
/// otherwise build at the top of a loop's body, before the exit it guards:
///
///     %v = load %counter
///     %eq = eq %v, %end
///     %done = all %eq
///
/// and the printer writes exactly their words and ids, without the three instructions and two of
/// their results in the module.
class LoopGuardCheck final : public Castable<LoopGuardCheck, core::ir::OperandInstruction<2, 1>> {
  public:
    static constexpr size_t kCounterOperandOffset = 0;
    static constexpr size_t kEndOperandOffset = 1;

    /// @p result is of type bool.
    LoopGuardCheck(core::ir::Id id,
                   core::ir::InstructionResult* result,
                   core::ir::Value* counter,
                   core::ir::Value* end);
    ~LoopGuardCheck() override;

    std::string KindName() const override;
    /// A check of the remapped operands with a fresh id and the cloned result; it is in no block.
    LoopGuardCheck* Clone(core::ir::CloneContext& ctx) override;
    core::ir::Accesses MemoryAccesses() const override;

    core::ir::Value* Counter() const { return Operand(kCounterOperandOffset); }
    core::ir::Value* End() const { return Operand(kEndOperandOffset); }
};

}  // namespace lumo::spirv::ir

#endif  // SRC_LUMO_LANG_SPIRV_IR_LOOP_GUARD_CHECK_H_
