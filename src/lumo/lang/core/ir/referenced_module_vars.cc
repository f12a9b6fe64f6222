// The module-scope variables each function uses.
#include "lumo/lang/core/ir/referenced_module_vars.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir {

ReferencedModuleVars::ReferencedModuleVars(Module& ir,
                                           const std::function<bool(const Var*)>& filter)
    : ir_(ir) {
    for (Instruction* inst : *ir_.root_block) {
        auto* var = inst->As<Var>();
        if (var == nullptr || !filter(var)) {
            continue;
        }
        for (const Usage& use : var->Result()->SortedUses()) {
            if (ir::Block* block = use.instruction->Block()) {
                block_to_direct_vars_.GetOrAddZero(block).Add(var);
            }
        }
    }
}

ReferencedModuleVars::~ReferencedModuleVars() = default;

const ReferencedModuleVars::VarSet& ReferencedModuleVars::TransitiveReferences(Function* func) {
    if (const VarSet* done = transitive_references_.Get(func)) {
        return *done;
    }
    // No block uses an accepted variable: every answer is empty, with no walk over the blocks.
    if (block_to_direct_vars_.IsEmpty()) {
        return transitive_references_.Add(func, VarSet{}).entry->value;
    }
    // One walk in instruction order, depth first: a block's own variables, then those of each
    // nested block and callee body where the walk meets it. A callee body met again adds nothing
    // new (all of its variables are in already), nor does one met while it is being walked (only
    // malformed, recursive input); a callee answered by an earlier call adds its answer. The
    // frames are an explicit stack, not one native frame per block and call: call chains are as
    // long as the program makes them.
    struct Frame {
        Block* block;
        /// The next instruction to look at; null before the block's own variables are added.
        Instruction* next;
        bool started;
    };
    VarSet refs;
    Hashset<const Function*, 8> walked;
    walked.Add(func);
    Vector<Frame, 16> stack;
    Vector<Block*, 4> nested;
    stack.Push(Frame{func->Block(), nullptr, false});
    while (!stack.IsEmpty()) {
        Frame& frame = stack.Back();
        if (!frame.started) {
            frame.started = true;
            frame.next = frame.block->Front();
            if (const VarSet* direct = block_to_direct_vars_.Get(frame.block)) {
                for (Var* var : *direct) {
                    refs.Add(var);
                }
            }
        }
        Instruction* inst = frame.next;
        if (inst == nullptr) {
            stack.Pop();
            continue;
        }
        frame.next = inst->next();
        if (auto* ctrl = inst->As<ControlInstruction>()) {
            nested.Clear();
            ctrl->VisitBlocks([&](Block* block) { nested.Push(block); });
            // Pushed last first, so that they are walked in their order.
            for (size_t i = nested.Length(); i > 0; i--) {
                if (nested[i - 1] != nullptr) {
                    stack.Push(Frame{nested[i - 1], nullptr, false});
                }
            }
        } else if (auto* call = inst->As<UserCall>()) {
            Function* target = call->Target();
            if (target == nullptr || !walked.Add(target)) {
                continue;
            }
            if (const VarSet* done = transitive_references_.Get(target)) {
                for (Var* var : *done) {
                    refs.Add(var);
                }
            } else {
                stack.Push(Frame{target->Block(), nullptr, false});
            }
        }
    }
    return transitive_references_.Add(func, std::move(refs)).entry->value;
}

}  // namespace lumo::core::ir
