// hlsl.PromoteInitializers.
#include "lumo/lang/hlsl/writer/raise/promote_initializers.h"

#include "lumo/lang/core/constant/composite.h"
#include "lumo/lang/core/constant/splat.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

using core::ir::Instruction;
using core::ir::Value;

// Handles one block at a time: first collect the operands to replace, then bind them to lets, then
// split the structure constants of module-scope variables.
struct PromoteInitializersState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    Hashmap<Value*, core::ir::Let*, 8> lets;

    // One operand to replace: the instruction, the operand's index and the value found there.
    struct WorkItem {
        Instruction* user;
        size_t operand;
        Value* value;
    };

    void Run() {
        for (core::ir::Block* block : ir.Blocks()) {
            // A let is shared only by the users of one block: a let in an enclosing block may
            // stand after a nested block's first user.
            lets.Clear();
            ProcessBlock(block, block == ir.root_block);
        }
    }

    void ProcessBlock(core::ir::Block* block, bool is_root) {
        // Collected before anything is inserted, so the walk over the block does not meet the lets
        // and constructs that this pass adds.
        Vector<WorkItem, 4> work;
        for (Instruction* inst : *block) {
            // The value is already bound here; wrapping it would only put one let in front of
            // another.
            if (inst->Is<core::ir::Let>()) {
                continue;
            }
            if (inst->Is<core::ir::Var>() && !is_root) {
                continue;
            }
            auto operands = inst->Operands();
            for (size_t i = 0; i < operands.Length(); i++) {
                Value* v = operands[i];
                // Operands may be null or have no type. Function parameters are neither results
                // nor constants, so a structure parameter stays as it is.
                if (v == nullptr || v->Type() == nullptr ||
                    !v->Type()->IsAnyOf<core::type::Struct, core::type::Array>() ||
                    !v->IsAnyOf<core::ir::InstructionResult, core::ir::Constant>()) {
                    continue;
                }
                work.Push({inst, i, v});
            }
        }

        Vector<core::ir::Construct*, 4> queue;
        // Runs in block order, so the first item for a value is its first user, and the let that
        // LetFor places there stands before the later ones.
        for (auto& item : work) {
            if (auto* res = item.value->As<core::ir::InstructionResult>()) {
                Instruction* producer = res->Instruction();
                if (producer != nullptr && producer->Is<core::ir::Let>()) {
                    continue;
                }
                item.user->SetOperand(item.operand, LetFor(item)->Result());
                continue;
            }
            auto* constant = item.value->As<core::ir::Constant>();
            core::ir::Let* let = LetFor(item);
            item.user->SetOperand(item.operand, let->Result());
            if (is_root && item.user->Is<core::ir::Var>() &&
                constant->Type()->Is<core::type::Struct>()) {
                // The let was made holding the whole constant. Its value is now swapped for a
                // construct, which must stand before the let that uses it.
                auto* construct =
                    b.Construct(constant->Type(), ElementConstants(constant->Value()));
                let->SetValue(construct->Result());
                construct->InsertBefore(let);
                // Adding at the front while Pop takes from the back makes the vector a queue.
                queue.Insert(0, construct);
            }
        }

        // First in, first out: each level of nesting is split after the one that holds it.
        while (!queue.IsEmpty()) {
            core::ir::Construct* outer = queue.Pop();
            auto operands = outer->Operands();
            for (size_t j = outer->FirstArgumentIndex(); j < operands.Length(); j++) {
                // Each operand is still a constant when its turn comes: ElementConstants supplied
                // them all, and a slot is replaced only after it has been read.
                auto* const_val = outer->Operands()[j]->As<core::ir::Constant>();
                LUMO_ASSERT(const_val);
                if (!const_val->Type()->Is<core::type::Struct>()) {
                    continue;
                }
                auto* let = b.Let(const_val->Type());
                auto* inner = b.Construct(const_val->Type(), ElementConstants(const_val->Value()));
                let->SetValue(inner->Result());
                // Gives the order inner, let, outer, so each value is defined before its use.
                // Inserting right before the outer construct also keeps the lets of several
                // members in member order.
                let->InsertBefore(outer);
                inner->InsertBefore(let);
                outer->SetOperand(j, let->Result());
                queue.Insert(0, inner);
            }
        }
    }

    /// @returns the let holding @p item's value in the current block, made before its user.
    core::ir::Let* LetFor(const WorkItem& item) {
        return lets.GetOrAdd(item.value, [&] {
            auto* let = b.Let(item.value->Type());
            let->SetValue(item.value);
            // The name moves to the let made first. A let for the same value in another block
            // finds no name left: the first prints as %v, the second as a number such as %8.
            if (Symbol name = ir.GetName(item.value)) {
                ir.SetName(let->Result(), name);
                ir.ClearName(item.value);
            }
            let->InsertBefore(item.user);
            return let;
        });
    }

    Vector<Value*, 4> ElementConstants(const core::constant::Value* value) {
        Vector<Value*, 4> out;
        // A composite gives its elements in order. A splat stores one element, which is repeated:
        // 9 for a structure of two members gives 9, 9.
        if (auto* composite = value->As<core::constant::Composite>()) {
            for (auto* el : composite->elements) {
                out.Push(ir.GetOrAddConstant(el));
            }
        } else if (auto* splat = value->As<core::constant::Splat>()) {
            for (size_t i = 0; i < splat->NumElements(); i++) {
                out.Push(ir.GetOrAddConstant(splat->el));
            }
        }
        return out;
    }
};

}  // namespace

Result<SuccessType> PromoteInitializers(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(
        ir, "hlsl.PromoteInitializers",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures,
                               core::ir::Capability::kAllowAnyLetType});
    if (valid != Success) {
        return valid;
    }
    PromoteInitializersState{ir}.Run();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
