// lumo::core::ir::Let: a named immutable value.
#ifndef SRC_LUMO_LANG_CORE_IR_LET_H_
#define SRC_LUMO_LANG_CORE_IR_LET_H_

#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::ir {

/// A let: its result is operand 0 under the let's name.
class Let final : public Castable<Let, OperandInstruction<1, 1>> {
  public:
    static constexpr size_t kValueOperandOffset = 0;

    Let(ir::Id id, InstructionResult* result, ir::Value* value);
    ~Let() override;

    std::string KindName() const override;
    Let* Clone(CloneContext& ctx) override;

    ir::Value* Value() const { return Operand(kValueOperandOffset); }
    void SetValue(ir::Value* value) { SetOperand(kValueOperandOffset, value); }
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_LET_H_
