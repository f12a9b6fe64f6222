// Module-scope declarations reached by functions.
#include "lumo/lang/core/ir/referenced_module_decls.h"

#include <functional>

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

namespace {

/// @returns the instruction that produces @p value, or null for any other kind of value.
Instruction* ProducerOf(Value* value) {
    if (auto* result = value != nullptr ? value->As<InstructionResult>() : nullptr) {
        return result->Instruction();
    }
    return nullptr;
}

/// Calls @p callback with the target of every user call in @p fn's body and its nested blocks.
void ForEachUserCallTarget(Function* fn, const std::function<void(Function*)>& callback) {
    Vector<Block*, 32> blocks;
    blocks.Push(fn->Block());
    while (!blocks.IsEmpty()) {
        Block* block = blocks.Pop();
        for (Instruction* inst : *block) {
            if (auto* call = inst->As<UserCall>()) {
                callback(call->Target());
            } else if (auto* ctrl = inst->As<ControlInstruction>()) {
                ctrl->VisitBlocks([&](Block* nested) { blocks.Push(nested); });
            }
        }
    }
}

}  // namespace

ReferencedModuleDecls::ReferencedModuleDecls(Module& ir) {
    for (Instruction* decl : *ir.root_block) {
        auto results = decl->Results();
        if (results.IsEmpty() || results[0] == nullptr) {
            continue;
        }
        LUMO_ASSERT(results.Length() == 1u);
        for (const Usage& use : results[0]->SortedUses()) {
            Block* block = use.instruction->Block();
            // Uses by other declarations are found through those declarations' dependencies.
            if (block == ir.root_block) {
                continue;
            }
            AddDeclWithDependencies(decl, block_decls_.GetOrAddZero(block));
        }

        auto* var = decl->As<Var>();
        if (var == nullptr) {
            continue;
        }
        auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
        LUMO_ASSERT(ptr);
        if (ptr->AddressSpace() != core::AddressSpace::kWorkgroup) {
            continue;
        }
        auto* arr = ptr->StoreType()->As<core::type::Array>();
        auto* count = arr != nullptr ? arr->Count()->As<type::ValueArrayCount>() : nullptr;
        if (count == nullptr || count->value->Is<Constant>()) {
            continue;
        }
        // The array's size is computed where the array is used, so every user needs the
        // expression of the count, even a user in the root block.
        Instruction* cnt_inst = ProducerOf(count->value);
        LUMO_ASSERT(cnt_inst);
        for (const Usage& use : var->Result()->SortedUses()) {
            AddDeclWithDependencies(cnt_inst, block_decls_.GetOrAddZero(use.instruction->Block()));
        }
    }
}

ReferencedModuleDecls::~ReferencedModuleDecls() = default;

void ReferencedModuleDecls::GetTransitiveReferences(Block* block, DeclList& result) {
    // A walk in the order of the blocks' instructions, nested blocks where their control
    // instruction stands, kept on an explicit stack: each entry is a block and the next of its
    // instructions to visit. Callees are answered from the cache, which TransitiveReferences
    // fills before it calls this.
    struct Cursor {
        Block* block;
        Instruction* next;
        bool opened;
    };
    Vector<Cursor, 32> stack;
    stack.Push(Cursor{block, nullptr, false});
    while (!stack.IsEmpty()) {
        Cursor& top = stack.Back();
        if (!top.opened) {
            top.opened = true;
            top.next = top.block->Front();
            if (const DeclList* decls = block_decls_.Get(top.block)) {
                for (Instruction* decl : decls->Values()) {
                    result.Add(decl);
                }
            }
        }
        Instruction* inst = top.next;
        if (inst == nullptr) {
            stack.Pop();
            continue;
        }
        top.next = inst->next();
        if (auto* call = inst->As<UserCall>()) {
            if (const DeclList* callee = transitive_decls_.Get(call->Target())) {
                for (Instruction* decl : callee->Values()) {
                    result.Add(decl);
                }
            }
        } else if (auto* ctrl = inst->As<ControlInstruction>()) {
            // Pushed in reverse, so the first block is walked first.
            Vector<Block*, 4> nested;
            ctrl->VisitBlocks([&](Block* b) { nested.Push(b); });
            for (size_t i = nested.Length(); i > 0; --i) {
                stack.Push(Cursor{nested[i - 1], nullptr, false});
            }
        }
    }
}

const ReferencedModuleDecls::DeclList& ReferencedModuleDecls::TransitiveReferences(Function* func) {
    if (const DeclList* cached = transitive_decls_.Get(func)) {
        return *cached;
    }
    if (func == nullptr) {
        return transitive_decls_.GetOrAddZero(func);
    }
    // Callees first, with an explicit stack rather than one frame per call: call chains are as
    // long as the program makes them. A function is expanded (its uncached callees pushed) on
    // its first visit and computed on its second. WGSL has no recursion; a function met again
    // while it is being expanded adds nothing, so malformed input still ends.
    struct Item {
        Function* fn;
        bool expanded;
    };
    Vector<Item, 32> stack;
    Hashset<const Function*, 16> expanding;
    stack.Push(Item{func, false});
    while (!stack.IsEmpty()) {
        Function* current = stack.Back().fn;
        if (transitive_decls_.Contains(current)) {
            stack.Pop();
            continue;
        }
        if (current == nullptr) {
            stack.Pop();
            transitive_decls_.GetOrAddZero(current);
            continue;
        }
        if (!stack.Back().expanded) {
            stack.Back().expanded = true;
            expanding.Add(current);
            ForEachUserCallTarget(current, [&](Function* callee) {
                if (!transitive_decls_.Contains(callee) && !expanding.Contains(callee)) {
                    stack.Push(Item{callee, false});
                }
            });
            continue;
        }
        stack.Pop();
        DeclList result;
        GetTransitiveReferences(current->Block(), result);
        if (current->Stage() == Function::PipelineStage::kCompute) {
            LUMO_ASSERT(current->WorkgroupSize().has_value());
            for (Value* size : *current->WorkgroupSize()) {
                if (size->Is<Constant>()) {
                    continue;
                }
                Instruction* inst = ProducerOf(size);
                LUMO_ASSERT(inst);
                AddDeclWithDependencies(inst, result);
            }
        }
        transitive_decls_.Add(current, std::move(result));
    }
    return *transitive_decls_.Get(func);
}

template <typename SET>
void AddDeclWithDependencies(Instruction* decl, SET& decls) {
    Vector<Instruction*, 32> stack;
    stack.Push(decl);
    while (!stack.IsEmpty()) {
        Instruction* inst = stack.Pop();
        if (!decls.Add(inst)) {
            continue;
        }
        for (Value* operand : inst->Operands()) {
            if (Instruction* producer = ProducerOf(operand)) {
                stack.Push(producer);
            }
        }
        if (auto* cei = inst->As<ConstExprIf>()) {
            for (Instruction* nested : *cei->True()) {
                stack.Push(nested);
            }
            for (Instruction* nested : *cei->False()) {
                stack.Push(nested);
            }
        }
    }
}

template void AddDeclWithDependencies(Instruction*, ReferencedModuleDecls::DeclList&);
template void AddDeclWithDependencies(Instruction*, Hashset<const Instruction*, 32>&);

}  // namespace lumo::core::ir
