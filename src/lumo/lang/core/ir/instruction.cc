// The instruction skeleton: identity, placement and destruction.
#include "lumo/lang/core/ir/instruction.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/utils/ice/ice.h"

// Handles an instruction's place in a block and the end of its life. The placement methods check
// their preconditions and leave the linking to the block, while destruction unlinks, ends the
// results and sets the dead flag last.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Instruction);

namespace lumo::core::ir {

Instruction::Instruction(ir::Id id) : id_(id) {}

Instruction::~Instruction() = default;

Accesses Instruction::MemoryAccesses() const {
    return {};
}

void Instruction::Destroy() {
    LUMO_ASSERT(Alive());
    if (block_ != nullptr) {
        block_->Remove(this);
    }
    for (InstructionResult* result : Results()) {
        if (result == nullptr) {
            continue;
        }
        // The link back is cleared first, so a result being destroyed no longer names this
        // instruction.
        result->SetInstruction(nullptr);
        result->Destroy();
    }
    // The object stays in memory with Alive() false, so a second Destroy() fails the assertion at
    // the top.
    flags_ |= kDead;
}

InstructionResult* Instruction::DetachResult() {
    // Read before the list is emptied, which would lose the pointer.
    InstructionResult* result = Result();
    SetResults(VectorRef<InstructionResult*>{});
    return result;
}

void Instruction::InsertBefore(Instruction* before) {
    LUMO_ASSERT(before);
    LUMO_ASSERT(before->Block() != nullptr);
    before->Block()->InsertBefore(before, this);
}

void Instruction::InsertAfter(Instruction* after) {
    LUMO_ASSERT(after);
    LUMO_ASSERT(after->Block() != nullptr);
    after->Block()->InsertAfter(after, this);
}

void Instruction::ReplaceWith(Instruction* replacement) {
    LUMO_ASSERT(replacement);
    LUMO_ASSERT(Block() != nullptr);
    Block()->Replace(this, replacement);
}

void Instruction::Remove() {
    LUMO_ASSERT(Block() != nullptr);
    Block()->Remove(this);
}

}  // namespace lumo::core::ir
