// Control instructions: exit sets and destruction of nested blocks.
#include "lumo/lang/core/ir/control_instruction.h"

#include "lumo/lang/core/ir/block.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::ControlInstruction);

namespace lumo::core::ir {

ControlInstruction::ControlInstruction(ir::Id id) : Base(id) {
    SetOrderSensitive();
}

ControlInstruction::~ControlInstruction() = default;

void ControlInstruction::Destroy() {
    // Dead and unplaced before the contents go, so walks see a consistent state.
    ClearOperandUsages();
    Instruction::Destroy();
    VisitBlocks([](ir::Block* block) { block->Destroy(); });
}

}  // namespace lumo::core::ir
