// Terminators and exits.
#include "lumo/lang/core/ir/terminator.h"

#include "lumo/lang/core/ir/control_instruction.h"

// Keeps an exit and the exit set of its control instruction in step. When the link changes, the
// old target drops the exit before the new one takes it, and Destroy cuts the link before the
// operands and the instruction go.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Terminator);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Exit);

namespace lumo::core::ir {

Terminator::Terminator(ir::Id id) : Base(id) {}

Terminator::~Terminator() = default;

size_t Terminator::FirstArgumentIndex() const {
    return 0;
}

Exit::Exit(ir::Id id) : Base(id) {}

Exit::~Exit() = default;

void Exit::Destroy() {
    if (control_instruction_ != nullptr) {
        control_instruction_->RemoveExit(this);
        control_instruction_ = nullptr;
    }
    ClearOperandUsages();
    Instruction::Destroy();
}

void Exit::SetControlInstruction(ir::ControlInstruction* target) {
    // Returning early leaves the exit's place in the set alone.
    if (target == control_instruction_) {
        return;
    }
    if (control_instruction_ != nullptr) {
        control_instruction_->RemoveExit(this);
    }
    control_instruction_ = target;
    if (target != nullptr) {
        target->AddExit(this);
    }
}

}  // namespace lumo::core::ir
