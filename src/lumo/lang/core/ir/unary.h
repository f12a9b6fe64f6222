// lumo::core::ir::Unary and lumo::core::ir::CoreUnary: unary operators.
#ifndef SRC_LUMO_LANG_CORE_IR_UNARY_H_
#define SRC_LUMO_LANG_CORE_IR_UNARY_H_

#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::intrinsic {
struct TableData;
}

namespace lumo::core::ir {

/// A unary operator of some dialect: operand 0 is the operand.
class Unary : public Castable<Unary, OperandInstruction<1, 1>> {
  public:
    static constexpr size_t kValueOperandOffset = 0;

    ~Unary() override;

    std::string KindName() const override;
    /// @returns the intrinsic table of the operator's dialect.
    virtual const core::intrinsic::TableData& IntrinsicTable() const = 0;

    UnaryOp Op() const { return static_cast<UnaryOp>(SmallField()); }
    ir::Value* Val() const { return Operand(kValueOperandOffset); }

  protected:
    Unary(ir::Id id, InstructionResult* result, UnaryOp op, ir::Value* value);
};

/// A unary operator of the core dialect.
class CoreUnary final : public Castable<CoreUnary, Unary> {
  public:
    CoreUnary(ir::Id id, InstructionResult* result, UnaryOp op, ir::Value* value);
    ~CoreUnary() override;

    CoreUnary* Clone(CloneContext& ctx) override;
    const core::intrinsic::TableData& IntrinsicTable() const override;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_UNARY_H_
