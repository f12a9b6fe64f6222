// What each entry point reaches, found from the uses of functions and declarations.
#include "lumo/lang/core/ir/entry_point_reach.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/referenced_module_decls.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {
namespace {

using FunctionBodies = Hashmap<const Block*, const Function*, 16>;

/// @returns the function of @p bodies whose body holds @p inst, directly or in blocks nested
/// in it; null for an instruction of the root block (or of blocks nested there) or of no block.
const Function* FunctionHolding(const Instruction* inst, const FunctionBodies& bodies) {
    const Block* block = inst->Block();
    while (block != nullptr) {
        const ControlInstruction* parent = block->Parent();
        if (parent == nullptr) {
            const Function* const* fn = bodies.Get(block);
            return fn != nullptr ? *fn : nullptr;
        }
        block = parent->Block();
    }
    return nullptr;
}

/// @returns the instruction that produces @p value, or null for a constant (or any other value
/// no instruction makes).
Instruction* DeclProducing(Value* value) {
    auto* result = value != nullptr ? value->As<InstructionResult>() : nullptr;
    return result != nullptr ? result->Instruction() : nullptr;
}

}  // namespace

EntryPointReach::EntryPointReach(Module& ir) {
    FunctionBodies bodies;
    for (Function* fn : ir.functions) {
        if (fn->Block() != nullptr) {
            bodies.Add(fn->Block(), fn);
        }
    }
    for (Function* callee : ir.functions) {
        for (const Usage& use : callee->Usages()) {
            // A return names its function; that is no call.
            if (!use.instruction->Is<UserCall>()) {
                continue;
            }
            if (const Function* caller = FunctionHolding(use.instruction, bodies)) {
                callees_.GetOrAddZero(caller).Push(callee);
            }
        }
    }
    for (Instruction* decl : *ir.root_block) {
        auto results = decl->Results();
        if (results.IsEmpty() || results[0] == nullptr) {
            continue;
        }
        LUMO_ASSERT(results.Length() == 1u);
        UsedDecl used{decl, nullptr, {}};
        // Uses by other declarations count through those declarations' dependencies.
        for (const Usage& use : results[0]->Usages()) {
            if (const Function* user = FunctionHolding(use.instruction, bodies)) {
                if (!used.users.Any([&](const Function* f) { return f == user; })) {
                    used.users.Push(user);
                }
            }
        }
        if (used.users.IsEmpty()) {
            continue;
        }
        // A workgroup array sized by an override expression: the size is computed where the
        // array is used, so its users need the expression of the count.
        if (auto* var = decl->As<Var>()) {
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            LUMO_ASSERT(ptr);
            auto* arr = ptr->AddressSpace() == core::AddressSpace::kWorkgroup
                            ? ptr->StoreType()->As<core::type::Array>()
                            : nullptr;
            if (auto* count = arr != nullptr ? arr->Count()->As<type::ValueArrayCount>() : nullptr;
                count && !count->value->Is<Constant>()) {
                used.count = DeclProducing(count->value);
                LUMO_ASSERT(used.count);
            }
        }
        used_decls_.Push(std::move(used));
    }
}

EntryPointReach::~EntryPointReach() = default;

void EntryPointReach::Find(Function* fn, FunctionSet& functions, DeclSet& decls) const {
    functions.Add(fn);
    Vector<const Function*, 16> work;
    work.Push(fn);
    while (!work.IsEmpty()) {
        if (const auto* called = callees_.Get(work.Pop())) {
            for (Function* callee : *called) {
                if (functions.Add(callee)) {
                    work.Push(callee);
                }
            }
        }
    }
    for (const UsedDecl& used : used_decls_) {
        if (used.users.Any([&](const Function* user) { return functions.Contains(user); })) {
            AddDeclWithDependencies(used.decl, decls);
            if (used.count != nullptr) {
                AddDeclWithDependencies(used.count, decls);
            }
        }
    }
    for (const auto& entry : functions) {
        const Function* reached = entry.key;
        if (reached->Stage() != Function::PipelineStage::kCompute) {
            continue;
        }
        LUMO_ASSERT(reached->WorkgroupSize().has_value());
        for (Value* size : *reached->WorkgroupSize()) {
            if (size->Is<Constant>()) {
                continue;
            }
            Instruction* producer = DeclProducing(size);
            LUMO_ASSERT(producer);
            AddDeclWithDependencies(producer, decls);
        }
    }
}

}  // namespace lumo::core::ir
