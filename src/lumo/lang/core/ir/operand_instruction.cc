// The type records of the operand-instruction instances.
#include "lumo/lang/core/ir/operand_instruction.h"

// Emits the type record for each operand and result shape listed, while the template's code stays
// in the header. The numbers are inline room, so <2, 0> holds two operands inline and refuses
// results.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<1, 1>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<1, lumo::core::ir::kHeapResults>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<1, 0>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<2, 0>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<2, 1>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<3, 0>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<3, 1>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::OperandInstruction<4, 1>);
