// spirv.RemoveUnreachableInLoopContinuing.
#include "lumo/lang/spirv/writer/raise/remove_unreachable_in_loop_continuing.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/ir/unreachable.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Instruction;

// Works in two phases: it first collects the unreachables, then replaces those inside a continuing
// block. No instruction is created or destroyed while the module's blocks are being walked.
struct RemoveUnreachableInLoopContinuingState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};

    void Run() {
        // A terminator ends its block, so the blocks' last instructions are all the candidates:
        // far fewer to look at than every instruction. Taken in creation order, as a walk over
        // the instructions meets them (a replacement makes no unreachable).
        Vector<core::ir::Unreachable*, 4> unreachables;
        for (core::ir::Block* block : ir.Blocks()) {
            // Back() needs at least one instruction, and blocks may be empty, such as the
            // initializer of a loop that has none.
            if (block->IsEmpty()) {
                continue;
            }
            if (auto* unreachable = block->Back()->As<core::ir::Unreachable>()) {
                unreachables.Push(unreachable);
            }
        }
        // Block order can differ from creation order. New exits take their ids in the order of
        // this list, so sorting by id keeps the numbering in dumps independent of how the blocks
        // are stored.
        unreachables.Sort([](const core::ir::Unreachable* a, const core::ir::Unreachable* b) {
            return a->Id() < b->Id();
        });
        for (core::ir::Unreachable* unreachable : unreachables) {
            if (InContinuing(unreachable)) {
                Replace(unreachable);
            }
        }
    }

    // Climbs from the instruction through the blocks that enclose it. For an unreachable in the
    // true block of an if inside a continuing block, the first step sees the if and finds no
    // match; the next compares the block holding the if with the loop's continuing block and
    // returns true.
    static bool InContinuing(Instruction* inst) {
        core::ir::Block* block = inst->Block();
        core::ir::ControlInstruction* parent = block->Parent();
        while (parent != nullptr) {
            // Being inside a loop is not enough: from its body or initializer the climb goes on,
            // since an outer loop may still hold this one in its continuing block.
            if (auto* loop = parent->As<core::ir::Loop>(); loop && loop->Continuing() == block) {
                return true;
            }
            block = parent->Block();
            if (block == nullptr) {
                return false;
            }
            parent = block->Parent();
        }
        return false;
    }

    // Called only after InContinuing returned true, so the block has a parent. The exit leaves
    // this innermost parent, which need not be the loop whose continuing block was found.
    void Replace(core::ir::Unreachable* unreachable) {
        core::ir::ControlInstruction* parent = unreachable->Block()->Parent();
        // A null exit value stands for an undefined value.
        Vector<core::ir::Value*, 4> values;
        values.Resize(parent->Results().Length(), nullptr);
        Instruction* exit = nullptr;
        if (auto* i = parent->As<core::ir::If>()) {
            exit = ir.CreateInstruction<core::ir::ExitIf>(i, values);
        } else if (auto* l = parent->As<core::ir::Loop>()) {
            exit = ir.CreateInstruction<core::ir::ExitLoop>(l, values);
        } else if (auto* s = parent->As<core::ir::Switch>()) {
            exit = ir.CreateInstruction<core::ir::ExitSwitch>(s, values);
        }
        // The exit takes the unreachable's place before that is destroyed, so the block ends in a
        // terminator again.
        unreachable->ReplaceWith(exit);
        unreachable->Destroy();
    }
};

}  // namespace

Result<SuccessType> RemoveUnreachableInLoopContinuing(core::ir::Module& ir) {
    // Validation comes before any change, so a module that fails it is returned untouched.
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.RemoveUnreachableInLoopContinuing", {});
    if (valid != Success) {
        return valid;
    }
    RemoveUnreachableInLoopContinuingState{ir}.Run();
    return Success;
}

}  // namespace lumo::spirv::writer::raise
