// spirv.RemoveUnreachableInLoopContinuing.
#include "lumo/lang/spirv/writer/raise/remove_unreachable_in_loop_continuing.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Instruction;

struct RemoveUnreachableInLoopContinuingState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};

    void Run() {
        for (Instruction* inst : ir.Instructions()) {
            auto* unreachable = inst->As<core::ir::Unreachable>();
            if (unreachable == nullptr || unreachable->Block() == nullptr) {
                continue;
            }
            if (InContinuing(unreachable)) {
                Replace(unreachable);
            }
        }
    }

    static bool InContinuing(Instruction* inst) {
        core::ir::Block* block = inst->Block();
        core::ir::ControlInstruction* parent = block->Parent();
        while (parent != nullptr) {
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
        unreachable->ReplaceWith(exit);
        unreachable->Destroy();
    }
};

}  // namespace

Result<SuccessType> RemoveUnreachableInLoopContinuing(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.RemoveUnreachableInLoopContinuing", {});
    if (valid != Success) {
        return valid;
    }
    RemoveUnreachableInLoopContinuingState{ir}.Run();
    return Success;
}

}  // namespace lumo::spirv::writer::raise
