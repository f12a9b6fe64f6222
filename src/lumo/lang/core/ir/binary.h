// lumo::core::ir::Binary and lumo::core::ir::CoreBinary: binary operators.
#ifndef SRC_LUMO_LANG_CORE_IR_BINARY_H_
#define SRC_LUMO_LANG_CORE_IR_BINARY_H_

#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::intrinsic {
struct TableData;
}

namespace lumo::core::ir {

/// A binary operator of some dialect: operand 0 is the left side, operand 1 the right.
class Binary : public Castable<Binary, OperandInstruction<2, 1>> {
  public:
    static constexpr size_t kLhsOperandOffset = 0;
    static constexpr size_t kRhsOperandOffset = 1;

    ~Binary() override;

    std::string KindName() const override;
    /// @returns the intrinsic table of the operator's dialect.
    virtual const core::intrinsic::TableData& IntrinsicTable() const = 0;

    BinaryOp Op() const { return static_cast<BinaryOp>(SmallField()); }
    ir::Value* LHS() const { return Operand(kLhsOperandOffset); }
    ir::Value* RHS() const { return Operand(kRhsOperandOffset); }

  protected:
    Binary(ir::Id id, InstructionResult* result, BinaryOp op, ir::Value* lhs, ir::Value* rhs);
};

/// A binary operator of the core dialect.
class CoreBinary final : public Castable<CoreBinary, Binary> {
  public:
    CoreBinary(ir::Id id, InstructionResult* result, BinaryOp op, ir::Value* lhs, ir::Value* rhs);
    ~CoreBinary() override;

    CoreBinary* Clone(CloneContext& ctx) override;
    const core::intrinsic::TableData& IntrinsicTable() const override;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_BINARY_H_
