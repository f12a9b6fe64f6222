// Unary operators.
#include "lumo/lang/core/ir/unary.h"

#include "lumo/lang/core/intrinsic/core_table.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Implements unary operators as one operand, one result and an operator code held in the
// instruction's small field; the base constructor fills all three, and CoreUnary adds cloning and
// its dialect's intrinsic table.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Unary);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::CoreUnary);

namespace lumo::core::ir {

Unary::Unary(ir::Id id, InstructionResult* result, UnaryOp op, ir::Value* value)
    : Base(id) {
    // The operator is kept in a byte (Instruction::SmallField).
    LUMO_ASSERT(static_cast<uint32_t>(op) <= 0xffu);
    // Op() casts this byte back to UnaryOp, so a larger code would be cut short: 256 would read
    // back as 0.
    SetSmallField(static_cast<uint8_t>(op));
    AddOperand(kValueOperandOffset, value);
    AddResult(result);
}

Unary::~Unary() = default;

std::string Unary::KindName() const {
    return "unary";
}

CoreUnary::CoreUnary(ir::Id id, InstructionResult* result, UnaryOp op, ir::Value* value)
    : Base(id, result, op, value) {}

CoreUnary::~CoreUnary() = default;

CoreUnary* CoreUnary::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    // The constructor takes the result, so its clone must exist by now.
    return ctx.ir.CreateInstruction<CoreUnary>(new_result, Op(), ctx.Remap(Val()));
}

const core::intrinsic::TableData& CoreUnary::IntrinsicTable() const {
    return core::intrinsic::dialect::kData;
}

}  // namespace lumo::core::ir
