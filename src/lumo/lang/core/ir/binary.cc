// Binary operators.
#include "lumo/lang/core/ir/binary.h"

#include "lumo/lang/core/intrinsic/core_table.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Implements binary operators in two layers: the base stores the operator and both sides for any
// dialect, while the core class adds what depends on the concrete type, namely copying and the
// intrinsic table.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Binary);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::CoreBinary);

namespace lumo::core::ir {

Binary::Binary(ir::Id id, InstructionResult* result, BinaryOp op, ir::Value* lhs, ir::Value* rhs)
    : Base(id) {
    // The operator is kept in a byte (Instruction::SmallField).
    LUMO_ASSERT(static_cast<uint32_t>(op) <= 0xffu);
    // Op() casts this byte back to the enum, so a value of 256 would return as 0 without the
    // assertion above.
    SetSmallField(static_cast<uint8_t>(op));
    AddOperand(kLhsOperandOffset, lhs);
    AddOperand(kRhsOperandOffset, rhs);
    AddResult(result);
}

Binary::~Binary() = default;

std::string Binary::KindName() const {
    return "binary";
}

CoreBinary::CoreBinary(ir::Id id,
                       InstructionResult* result,
                       BinaryOp op,
                       ir::Value* lhs,
                       ir::Value* rhs)
    : Base(id, result, op, lhs, rhs) {}

CoreBinary::~CoreBinary() = default;

// The operator is plain data and is passed on as it is; the result is cloned and the two sides are
// remapped, keeping left and right in place for operators such as subtraction.
CoreBinary* CoreBinary::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    return ctx.ir.CreateInstruction<CoreBinary>(new_result, Op(), ctx.Remap(LHS()),
                                                ctx.Remap(RHS()));
}

const core::intrinsic::TableData& CoreBinary::IntrinsicTable() const {
    return core::intrinsic::dialect::kData;
}

}  // namespace lumo::core::ir
