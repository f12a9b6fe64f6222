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

void ReferencedFunctions::ForEachDirectCallee(Function* fn,
                                              const std::function<void(Function*)>& callback) {
    Vector<Block*, 64> blocks;
    blocks.Push(fn->Block());
    while (!blocks.IsEmpty()) {
        Block* block = blocks.Pop();
        if (block == nullptr) {
            continue;
        }
        if (const FunctionSet* callees = block_calls_.Get(block)) {
            for (const auto& callee : *callees) {
                callback(callee.key);
            }
        }
        for (Instruction* inst : *block) {
            if (auto* ctrl = inst->As<ControlInstruction>()) {
                ctrl->VisitBlocks([&](Block* nested) { blocks.Push(nested); });
            }
        }
    }
}

const ReferencedFunctions::FunctionSet& ReferencedFunctions::TransitiveReferences(Function* fn) {
    if (fn == nullptr) {
        return empty_;
    }
    if (const FunctionSet* cached = transitive_references_.Get(fn)) {
        return *cached;
    }
    // One walk over the functions @p fn reaches, with the answer itself as the visited set and an
    // explicit work stack: a call chain is as deep as the program makes it, far deeper than one
    // frame per call allows. Only the asked function's answer is kept: keeping every callee's
    // would hold each function once per caller above it, quadratic in a chain's length. WGSL has
    // no recursion; should @p fn be reached again, the walk still ends, each function visited
    // once.
    FunctionSet result;
    Vector<Function*, 32> work;
    work.Push(fn);
    while (!work.IsEmpty()) {
        ForEachDirectCallee(work.Pop(), [&](Function* callee) {
            if (result.Add(callee)) {
                work.Push(callee);
            }
        });
    }
    return transitive_references_.Add(fn, std::move(result)).entry->value;
}

}  // namespace lumo::core::ir
