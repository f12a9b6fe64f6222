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
    // Callees first, with an explicit stack: a chain of calls is as deep as the program makes it,
    // far deeper than the thread's stack allows one frame per call. A function is expanded (its
    // uncached callees pushed) on its first visit and computed on its second, when every callee
    // has its set. WGSL has no recursion; a function met again while it is being expanded adds
    // nothing, so malformed input still ends.
    struct Item {
        Function* fn;
        bool expanded;
    };
    Vector<Item, 32> stack;
    Hashset<const Function*, 16> expanding;
    stack.Push(Item{fn, false});
    while (!stack.IsEmpty()) {
        Function* current = stack.Back().fn;
        if (transitive_references_.Contains(current)) {
            stack.Pop();
            continue;
        }
        if (!stack.Back().expanded) {
            stack.Back().expanded = true;
            expanding.Add(current);
            ForEachDirectCallee(current, [&](Function* callee) {
                if (!transitive_references_.Contains(callee) && !expanding.Contains(callee)) {
                    stack.Push(Item{callee, false});
                }
            });
            continue;
        }
        stack.Pop();
        FunctionSet result;
        ForEachDirectCallee(current, [&](Function* callee) {
            result.Add(callee);
            if (const FunctionSet* indirect = transitive_references_.Get(callee)) {
                for (const auto& entry : *indirect) {
                    result.Add(entry.key);
                }
            }
        });
        transitive_references_.Add(current, std::move(result));
    }
    return *transitive_references_.Get(fn);
}

}  // namespace lumo::core::ir
