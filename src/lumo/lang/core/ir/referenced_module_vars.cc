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

void ReferencedModuleVars::ForEachDependency(Block* block,
                                             const std::function<void(Block*)>& callback) {
    for (Instruction* inst : *block) {
        if (auto* ctrl = inst->As<ControlInstruction>()) {
            ctrl->VisitBlocks([&](ir::Block* nested) { callback(nested); });
        } else if (auto* call = inst->As<UserCall>()) {
            if (Function* target = call->Target()) {
                callback(target->Block());
            }
        }
    }
}

const ReferencedModuleVars::VarSet& ReferencedModuleVars::BlockReferences(Block* block) {
    if (const VarSet* done = block_to_transitive_.Get(block)) {
        return *done;
    }
    // A block's answer needs those of its nested blocks and of its callees' bodies first. They
    // are found with an explicit stack, not one frame per block and call: call chains are as
    // long as the program makes them. A block is expanded on its first visit and computed on its
    // second; a block met again while it is being expanded (only malformed, recursive input)
    // adds nothing.
    struct Item {
        Block* block;
        bool expanded;
    };
    Vector<Item, 32> stack;
    Hashset<const Block*, 32> expanding;
    stack.Push(Item{block, false});
    while (!stack.IsEmpty()) {
        Block* current = stack.Back().block;
        if (current == nullptr || block_to_transitive_.Contains(current)) {
            stack.Pop();
            continue;
        }
        if (!stack.Back().expanded) {
            stack.Back().expanded = true;
            expanding.Add(current);
            ForEachDependency(current, [&](Block* dependency) {
                if (dependency != nullptr && !block_to_transitive_.Contains(dependency) &&
                    !expanding.Contains(dependency)) {
                    stack.Push(Item{dependency, false});
                }
            });
            continue;
        }
        stack.Pop();
        VarSet refs;
        if (const VarSet* direct = block_to_direct_vars_.Get(current)) {
            for (Var* var : *direct) {
                refs.Add(var);
            }
        }
        ForEachDependency(current, [&](Block* dependency) {
            if (const VarSet* done =
                    dependency != nullptr ? block_to_transitive_.Get(dependency) : nullptr) {
                for (Var* var : *done) {
                    refs.Add(var);
                }
            }
        });
        block_to_transitive_.Add(current, std::move(refs));
    }
    return *block_to_transitive_.Get(block);
}

const ReferencedModuleVars::VarSet& ReferencedModuleVars::TransitiveReferences(Function* func) {
    if (const VarSet* done = transitive_references_.Get(func)) {
        return *done;
    }
    // No block uses an accepted variable: every answer is empty, with no walk over the blocks.
    if (block_to_direct_vars_.IsEmpty()) {
        return transitive_references_.Add(func, VarSet{}).entry->value;
    }
    VarSet refs;
    for (Var* var : BlockReferences(func->Block())) {
        refs.Add(var);
    }
    return transitive_references_.Replace(func, std::move(refs)).entry->value;
}

}  // namespace lumo::core::ir
