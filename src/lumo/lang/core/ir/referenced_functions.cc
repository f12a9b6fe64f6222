// Function reachability through user calls.
#include "lumo/lang/core/ir/referenced_functions.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/return.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

ReferencedFunctions::ReferencedFunctions(Module& ir) {
    for (Function* func : ir.functions) {
        for (const Usage& use : func->SortedUses()) {
            if (use.instruction->Is<UserCall>()) {
                block_calls_.GetOrAddZero(use.instruction->Block()).Add(func);
                continue;
            }
            // A return names its function as operand 0; that is no call.
            LUMO_ASSERT(use.instruction->Is<Return>());
        }
    }
}

ReferencedFunctions::~ReferencedFunctions() = default;

const ReferencedFunctions::FunctionSet& ReferencedFunctions::TransitiveReferences(Function* fn) {
    if (fn == nullptr) {
        return empty_;
    }
    if (const FunctionSet* cached = transitive_references_.Get(fn)) {
        return *cached;
    }
    // The entry exists before its set is computed; entries never move, so the reference stays
    // valid while callees add theirs.
    FunctionSet& entry = transitive_references_.GetOrAddZero(fn);
    FunctionSet result;
    Vector<Block*, 64> blocks;
    blocks.Push(fn->Block());
    while (!blocks.IsEmpty()) {
        Block* block = blocks.Pop();
        if (block == nullptr) {
            continue;
        }
        if (const FunctionSet* callees = block_calls_.Get(block)) {
            for (const auto& callee : *callees) {
                result.Add(callee.key);
                for (const auto& indirect : TransitiveReferences(callee.key)) {
                    result.Add(indirect.key);
                }
            }
        }
        for (Instruction* inst : *block) {
            if (auto* ctrl = inst->As<ControlInstruction>()) {
                ctrl->VisitBlocks([&](Block* nested) { blocks.Push(nested); });
            }
        }
    }
    entry = std::move(result);
    return entry;
}

}  // namespace lumo::core::ir
