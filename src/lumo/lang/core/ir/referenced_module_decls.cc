// Module-scope declarations reached by functions.
#include "lumo/lang/core/ir/referenced_module_decls.h"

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

/// Adds @p decl and, transitively, the producers of its operands to @p list. A constant-
/// expression if also brings the instructions of both its blocks.
void AddWithDependencies(Instruction* decl, ReferencedModuleDecls::DeclList& list) {
    Vector<Instruction*, 32> stack;
    stack.Push(decl);
    while (!stack.IsEmpty()) {
        Instruction* inst = stack.Pop();
        if (!list.Add(inst)) {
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

}  // namespace

ReferencedModuleDecls::ReferencedModuleDecls(Module& ir) : ir_(ir) {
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
            AddWithDependencies(decl, block_decls_.GetOrAddZero(block));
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
            AddWithDependencies(cnt_inst, block_decls_.GetOrAddZero(use.instruction->Block()));
        }
    }
}

ReferencedModuleDecls::~ReferencedModuleDecls() = default;

void ReferencedModuleDecls::GetTransitiveReferences(Block* block, DeclList& result) {
    if (const DeclList* decls = block_decls_.Get(block)) {
        for (Instruction* decl : decls->Values()) {
            result.Add(decl);
        }
    }
    for (Instruction* inst : *block) {
        if (auto* call = inst->As<UserCall>()) {
            for (Instruction* decl : TransitiveReferences(call->Target()).Values()) {
                result.Add(decl);
            }
        } else if (auto* ctrl = inst->As<ControlInstruction>()) {
            ctrl->VisitBlocks([&](Block* nested) { GetTransitiveReferences(nested, result); });
        }
    }
}

const ReferencedModuleDecls::DeclList& ReferencedModuleDecls::TransitiveReferences(Function* func) {
    if (const DeclList* cached = transitive_decls_.Get(func)) {
        return *cached;
    }
    // Entries never move, so the reference stays valid while callees add theirs.
    DeclList& entry = transitive_decls_.GetOrAddZero(func);
    if (func == nullptr) {
        return entry;
    }
    DeclList result;
    GetTransitiveReferences(func->Block(), result);
    if (func->Stage() == Function::PipelineStage::kCompute) {
        LUMO_ASSERT(func->WorkgroupSize().has_value());
        for (Value* size : *func->WorkgroupSize()) {
            if (size->Is<Constant>()) {
                continue;
            }
            Instruction* inst = ProducerOf(size);
            LUMO_ASSERT(inst);
            AddWithDependencies(inst, result);
        }
    }
    entry = std::move(result);
    return entry;
}

}  // namespace lumo::core::ir
