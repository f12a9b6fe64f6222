// Control instructions: exit sets and destruction of nested blocks.
#include "lumo/lang/core/ir/control_instruction.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/clone_context.h"

// Keeps the exit list of a construct in step with the index stored in each exit, and tears down or
// clones what the construct owns. Membership tests trust those indices, so both list edits update
// them.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::ControlInstruction);

namespace lumo::core::ir {

void ControlInstruction::AddExit(Exit* exit) {
    if (Exits().Contains(exit)) {
        return;
    }
    // The length before the push is the new exit's index: with two exits present, the third gets
    // 2.
    exit->SetExitIndex(static_cast<uint32_t>(exits_.Length(ListsWord())));
    exits_.Push(ListsWord(), exit);
}

void ControlInstruction::RemoveExit(Exit* exit) {
    if (!Exits().Contains(exit)) {
        return;
    }
    const uint32_t index = exit->ExitIndex();
    Exit*& place = exits_.At(ListsWord(), index);
    // Removing A from A, B, C puts C at index 0 and shortens the list to two. When the last exit
    // itself is removed, it is written onto its own place and then popped.
    Exit* last = exits_.At(ListsWord(), exits_.Length(ListsWord()) - 1);
    place = last;
    last->SetExitIndex(index);
    exits_.Pop(ListsWord());
}

ControlInstruction::ControlInstruction(ir::Id id) : Base(id) {
    SetOrderSensitive();
}

ControlInstruction::~ControlInstruction() {
    exits_.Release(ListsWord());
}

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
