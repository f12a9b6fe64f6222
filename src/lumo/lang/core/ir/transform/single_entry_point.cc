// core.SingleEntryPoint.
#include "lumo/lang/core/ir/transform/single_entry_point.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

// What the entry point reaches is found from the uses of the functions and declarations, each
// use's block followed out to the function body that holds it, rather than by a walk of every
// instruction of every function: a module copied for one entry point holds only what it
// reaches, so such a walk would visit all of it to remove nothing.

/// The listed functions by their bodies.
using Bodies = Hashmap<const Block*, Function*, 16>;

Bodies BodiesOf(Module& ir) {
    Bodies bodies;
    for (Function* fn : ir.functions) {
        if (fn->Block() != nullptr) {
            bodies.Add(fn->Block(), fn);
        }
    }
    return bodies;
}

/// @returns the function of @p bodies whose body holds @p inst, directly or in blocks nested
/// in it; null for an instruction of the root block (or of blocks nested there) or of no block.
Function* FunctionOf(const Instruction* inst, const Bodies& bodies) {
    const Block* block = inst->Block();
    while (block != nullptr) {
        const ControlInstruction* parent = block->Parent();
        if (parent == nullptr) {
            Function* const* fn = bodies.Get(block);
            return fn != nullptr ? *fn : nullptr;
        }
        block = parent->Block();
    }
    return nullptr;
}

Function* FindEntryPoint(Module& ir, std::string_view name) {
    Function* found = nullptr;
    for (Function* func : ir.functions) {
        if (!func->IsEntryPoint() || ir.GetName(func).NameView() != name) {
            continue;
        }
        if (found != nullptr) {
            LUMO_ICE() << "multiple entry points named '" << name << "' were found";
        }
        found = func;
    }
    if (found == nullptr) {
        LUMO_ICE() << "entry point '" << name << "' not found";
    }
    return found;
}

void RemoveUnreachableFunctions(Module& ir, Function* entry_point) {
    // A module of the entry point alone (a copy made for it, say) has nothing to remove.
    if (ir.functions.Length() == 1) {
        return;
    }
    const Bodies bodies = BodiesOf(ir);
    // The calls between listed functions, by caller, from each function's uses.
    Hashmap<const Function*, Vector<Function*, 4>, 16> callees;
    for (Function* callee : ir.functions) {
        for (const Usage& use : callee->Usages()) {
            if (!use.instruction->Is<UserCall>()) {
                continue;  // A return names its function; that is no call.
            }
            if (Function* caller = FunctionOf(use.instruction, bodies)) {
                callees.GetOrAddZero(caller).Push(callee);
            }
        }
    }
    Hashset<const Function*, 16> reached;
    reached.Add(entry_point);
    Vector<const Function*, 16> work;
    work.Push(entry_point);
    while (!work.IsEmpty()) {
        if (const auto* called = callees.Get(work.Pop())) {
            for (Function* callee : *called) {
                if (reached.Add(callee)) {
                    work.Push(callee);
                }
            }
        }
    }
    if (reached.Count() == ir.functions.Length()) {
        return;
    }
    for (size_t i = 0; i < ir.functions.Length();) {
        Function* func = ir.functions[i];
        if (reached.Contains(func)) {
            i++;
            continue;
        }
        // Destroying the body drops its uses, including its calls of functions that stay.
        func->Destroy();
        ir.functions.Erase(i);
    }
}

/// The root-block instructions the remaining functions need.
class NeededDecls {
  public:
    bool Contains(const Instruction* inst) const { return needed_.Contains(inst); }

    /// Adds @p decl and, transitively, the producers of its operands. A constant-expression if
    /// also brings the instructions of both its blocks.
    void Add(Instruction* decl) {
        stack_.Push(decl);
        while (!stack_.IsEmpty()) {
            Instruction* inst = stack_.Pop();
            if (!needed_.Add(inst)) {
                continue;
            }
            for (Value* operand : inst->Operands()) {
                if (auto* result = operand != nullptr ? operand->As<InstructionResult>() : nullptr;
                    result && result->Instruction() != nullptr) {
                    stack_.Push(result->Instruction());
                }
            }
            if (auto* cei = inst->As<ConstExprIf>()) {
                for (Instruction* nested : *cei->True()) {
                    stack_.Push(nested);
                }
                for (Instruction* nested : *cei->False()) {
                    stack_.Push(nested);
                }
            }
        }
    }

    /// Adds the producer of @p value, with its dependencies, unless it is a constant.
    void AddProducerOf(Value* value) {
        if (value == nullptr || value->Is<Constant>()) {
            return;
        }
        auto* result = value->As<InstructionResult>();
        LUMO_ASSERT(result && result->Instruction());
        Add(result->Instruction());
    }

  private:
    Hashset<const Instruction*, 32> needed_;
    Vector<Instruction*, 32> stack_;
};

void RemoveUnreferencedDecls(Module& ir, std::string_view name) {
    // Every function left is the entry point or one it calls, so a use in any of them counts.
    const Bodies bodies = BodiesOf(ir);
    auto used_by_functions = [&](const Value* value) {
        for (const Usage& use : value->Usages()) {
            if (FunctionOf(use.instruction, bodies) != nullptr) {
                return true;
            }
        }
        return false;
    };
    NeededDecls needed;
    for (Instruction* decl : *ir.root_block) {
        auto results = decl->Results();
        if (results.IsEmpty() || results[0] == nullptr) {
            continue;
        }
        LUMO_ASSERT(results.Length() == 1u);
        // Uses by other declarations count through those declarations' dependencies.
        if (!used_by_functions(results[0])) {
            continue;
        }
        needed.Add(decl);
        // A workgroup array sized by an override expression: the size is computed where the
        // array is used, so its users need the expression of the count.
        if (auto* var = decl->As<Var>()) {
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            LUMO_ASSERT(ptr);
            auto* arr = ptr->AddressSpace() == core::AddressSpace::kWorkgroup
                            ? ptr->StoreType()->As<core::type::Array>()
                            : nullptr;
            if (auto* count =
                    arr != nullptr ? arr->Count()->As<type::ValueArrayCount>() : nullptr) {
                needed.AddProducerOf(count->value);
            }
        }
    }
    for (Function* fn : ir.functions) {
        if (fn->Stage() == Function::PipelineStage::kCompute) {
            LUMO_ASSERT(fn->WorkgroupSize().has_value());
            for (Value* size : *fn->WorkgroupSize()) {
                needed.AddProducerOf(size);
            }
        }
    }
    // Backwards: a declaration goes before the earlier declarations it uses, so a chain of
    // unreferenced declarations disappears in one walk.
    for (Instruction* inst = ir.root_block->Back(); inst != nullptr;) {
        Instruction* prev = inst->prev();
        if (!needed.Contains(inst)) {
            auto res = inst->Results();
            LUMO_ASSERT(res.Length() == 1u);
            if (res[0]->IsUsed()) {
                LUMO_ICE() << " Unexpected usages remain when applying single entry point IR for  '"
                           << name << "' ";
            }
            inst->Destroy();
        }
        inst = prev;
    }
}

}  // namespace

Result<SuccessType> SingleEntryPoint(Module& ir, std::string_view entry_point_name) {
    auto valid =
        ValidateBeforePass(ir, "core.SingleEntryPoint", Capabilities{Capability::kAllowOverrides});
    if (valid != Success) {
        return valid;
    }
    Function* entry_point = FindEntryPoint(ir, entry_point_name);
    RemoveUnreachableFunctions(ir, entry_point);
    RemoveUnreferencedDecls(ir, entry_point_name);
    return Success;
}

}  // namespace lumo::core::ir::transform
