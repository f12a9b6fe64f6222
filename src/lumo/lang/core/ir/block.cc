// Blocks: linking, unlinking and copying of instruction lists.
#include "lumo/lang/core/ir/block.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/terminator.h"
#include "lumo/utils/ice/ice.h"

// Keeps a block's instructions in a doubly linked list whose links live in the instructions
// themselves, with the block holding the two ends and a count. An instruction belongs to at most
// one block: linking asserts that it has none, and unlinking clears its block and links, so moving
// one means removing it first. Every edit must keep the neighbours' links, the ends and the count
// in step.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Block);

namespace lumo::core::ir {

Block::Block() = default;

Block::~Block() = default;

Block* Block::Clone(CloneContext&) {
    LUMO_UNREACHABLE() << "blocks must be cloned with CloneInto";
    return nullptr;
}

// Appends copies to the end of the given block, leaving what it already holds in place.
void Block::CloneInto(CloneContext& ctx, Block* out) {
    for (Instruction* inst : *this) {
        Instruction* copy = inst->Clone(ctx);
        auto results_in = inst->Results();
        auto results_out = copy->Results();
        LUMO_ASSERT(results_out.Length() == results_in.Length());
        for (size_t i = 0; i < results_in.Length(); i++) {
            // Recorded before the next instruction is cloned, so that a later operand using this
            // result is remapped to the copy.
            ctx.Replace(results_in[i], results_out[i]);
        }
        out->Append(copy);
    }
}

// Looks at the last instruction only; the result is null when that is of another kind.
ir::Terminator* Block::Terminator() const {
    return lumo::As<ir::Terminator>(instructions_.last);
}

Instruction* Block::Append(Instruction* inst) {
    LUMO_ASSERT(inst);
    LUMO_ASSERT(inst->Block() == nullptr);
    inst->block_ = this;
    inst->prev_ = instructions_.last;
    inst->next_ = nullptr;
    // In an empty block the new instruction becomes both first and last.
    if (instructions_.last != nullptr) {
        instructions_.last->next_ = inst;
    } else {
        instructions_.first = inst;
    }
    instructions_.last = inst;
    instructions_.count++;
    return inst;
}

Instruction* Block::Prepend(Instruction* inst) {
    LUMO_ASSERT(inst);
    LUMO_ASSERT(inst->Block() == nullptr);
    inst->block_ = this;
    inst->prev_ = nullptr;
    inst->next_ = instructions_.first;
    if (instructions_.first != nullptr) {
        instructions_.first->prev_ = inst;
    } else {
        instructions_.last = inst;
    }
    instructions_.first = inst;
    instructions_.count++;
    return inst;
}

void Block::InsertBefore(Instruction* before, Instruction* inst) {
    LUMO_ASSERT(before);
    LUMO_ASSERT(inst);
    LUMO_ASSERT(before->Block() == this);
    LUMO_ASSERT(inst->Block() == nullptr);
    inst->block_ = this;
    inst->next_ = before;
    // Read the old predecessor before it is overwritten below. Inserting B before C in A, C gives
    // B the predecessor A, then links A to B and C back to B.
    inst->prev_ = before->prev_;
    if (before->prev_ != nullptr) {
        before->prev_->next_ = inst;
    } else {
        instructions_.first = inst;
    }
    before->prev_ = inst;
    instructions_.count++;
}

void Block::InsertAfter(Instruction* after, Instruction* inst) {
    LUMO_ASSERT(after);
    LUMO_ASSERT(inst);
    LUMO_ASSERT(after->Block() == this);
    LUMO_ASSERT(inst->Block() == nullptr);
    inst->block_ = this;
    inst->prev_ = after;
    inst->next_ = after->next_;
    if (after->next_ != nullptr) {
        after->next_->prev_ = inst;
    } else {
        instructions_.last = inst;
    }
    after->next_ = inst;
    instructions_.count++;
}

// Takes over the target's position, so the count doesn't change. Only the list is edited: uses of
// the target's results are not redirected here.
void Block::Replace(Instruction* target, Instruction* inst) {
    LUMO_ASSERT(target);
    LUMO_ASSERT(inst);
    LUMO_ASSERT(target->Block() == this);
    LUMO_ASSERT(inst->Block() == nullptr);
    inst->block_ = this;
    inst->prev_ = target->prev_;
    inst->next_ = target->next_;
    if (target->prev_ != nullptr) {
        target->prev_->next_ = inst;
    } else {
        instructions_.first = inst;
    }
    if (target->next_ != nullptr) {
        target->next_->prev_ = inst;
    } else {
        instructions_.last = inst;
    }
    target->prev_ = nullptr;
    target->next_ = nullptr;
    target->block_ = nullptr;
}

// Unlinks without destroying, so the instruction can be inserted again. Its next link is cleared,
// so a caller walking the list must fetch the successor first.
void Block::Remove(Instruction* inst) {
    LUMO_ASSERT(inst);
    LUMO_ASSERT(inst->Block() == this);
    if (inst->prev_ != nullptr) {
        inst->prev_->next_ = inst->next_;
    } else {
        instructions_.first = inst->next_;
    }
    if (inst->next_ != nullptr) {
        inst->next_->prev_ = inst->prev_;
    } else {
        instructions_.last = inst->prev_;
    }
    inst->prev_ = nullptr;
    inst->next_ = nullptr;
    inst->block_ = nullptr;
    instructions_.count--;
}

// Relies on each instruction's Destroy to unlink it from the block; otherwise the first entry
// would never change and the loop wouldn't end.
void Block::Destroy() {
    while (instructions_.first != nullptr) {
        instructions_.first->Destroy();
    }
}

}  // namespace lumo::core::ir
