// The module-scope variables each function uses.
#include "lumo/lang/core/ir/referenced_module_vars.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"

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

const ReferencedModuleVars::VarSet& ReferencedModuleVars::BlockReferences(Block* block) {
    if (const VarSet* done = block_to_transitive_.Get(block)) {
        return *done;
    }
    VarSet refs;
    if (const VarSet* direct = block_to_direct_vars_.Get(block)) {
        for (Var* var : *direct) {
            refs.Add(var);
        }
    }
    for (Instruction* inst : *block) {
        if (auto* ctrl = inst->As<ControlInstruction>()) {
            ctrl->VisitBlocks([&](ir::Block* nested) {
                for (Var* var : BlockReferences(nested)) {
                    refs.Add(var);
                }
            });
        } else if (auto* call = inst->As<UserCall>()) {
            if (Function* target = call->Target()) {
                for (Var* var : TransitiveReferences(target)) {
                    refs.Add(var);
                }
            }
        }
    }
    return block_to_transitive_.Replace(block, std::move(refs)).entry->value;
}

const ReferencedModuleVars::VarSet& ReferencedModuleVars::TransitiveReferences(Function* func) {
    if (const VarSet* done = transitive_references_.Get(func)) {
        return *done;
    }
    VarSet refs;
    for (Var* var : BlockReferences(func->Block())) {
        refs.Add(var);
    }
    return transitive_references_.Replace(func, std::move(refs)).entry->value;
}

}  // namespace lumo::core::ir
