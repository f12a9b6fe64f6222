// lumo::spirv::ir::LiteralOperand: a constant that SPIR-V takes as a literal number, not an id.
#ifndef SRC_LUMO_LANG_SPIRV_IR_LITERAL_OPERAND_H_
#define SRC_LUMO_LANG_SPIRV_IR_LITERAL_OPERAND_H_

#include "lumo/lang/core/ir/constant.h"

namespace lumo::spirv::ir {

/// A constant among a dialect call's arguments that stands for a literal operand (such as an
/// image-operands mask): the printer writes its integer value in place of an id and emits no
/// constant instruction for it. Cloning gives the literal itself.
class LiteralOperand final : public Castable<LiteralOperand, core::ir::Constant> {
  public:
    explicit LiteralOperand(const core::constant::Value* value);
    ~LiteralOperand() override;
    LiteralOperand* Clone(core::ir::CloneContext& ctx) override;
};

}  // namespace lumo::spirv::ir

#endif  // SRC_LUMO_LANG_SPIRV_IR_LITERAL_OPERAND_H_
