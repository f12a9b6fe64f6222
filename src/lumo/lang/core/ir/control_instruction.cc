// Control instructions: exit sets and destruction of nested blocks.
#include "lumo/lang/core/ir/control_instruction.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/clone_context.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::ControlInstruction);

namespace lumo::core::ir {

void ControlInstruction::ExitSet::Add(Exit* exit) {
    if (Contains(exit)) {
        return;
    }
    exit->SetExitIndex(static_cast<uint32_t>(Count()));
    exits_.Push(state_, exit);
}

void ControlInstruction::ExitSet::Remove(Exit* exit) {
    if (!Contains(exit)) {
        return;
    }
    const uint32_t index = exit->ExitIndex();
    Exit* last = exits_.At(state_, Count() - 1);
    exits_.At(state_, index) = last;
    last->SetExitIndex(index);
    exits_.Pop(state_);
}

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

void ControlInstruction::CloneResultsInto(CloneContext& ctx, ControlInstruction* copy) {
    Vector<InstructionResult*, 1> results;
    for (InstructionResult* result : ResultSlice()) {
        results.Push(ctx.Clone(result));
    }
    copy->SetResults(std::move(results));
}

}  // namespace lumo::core::ir
