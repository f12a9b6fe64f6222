// core.ValueToLet.
#include "lumo/lang/core/ir/transform/value_to_let.h"

#include <algorithm>
#include <utility>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

/// True for an access whose result is a pointer: such an access is re-evaluated where it is used
/// instead of being bound.
bool IsPointerAccess(const Instruction* inst) {
    if (!inst->Is<Access>()) {
        return false;
    }
    auto results = inst->Results();
    return !results.IsEmpty() && results[0] != nullptr &&
           results[0]->Type()->Is<core::type::Pointer>();
}

class ValueToLetState {
  public:
    ValueToLetState(Module& module, const ValueToLetConfig& config)
        : ir(module), config_(config), b(module) {}

    void Run() {
        // Blocks are taken one by one in creation order, not nested: a value that becomes pending
        // in a block is always consumed later in that same block, and a control instruction
        // stands for the memory its own blocks touch.
        for (Block* block : ir.Blocks()) {
            ProcessBlock(block);
        }
    }

  private:
    void ProcessBlock(Block* block) {
        RemovePointerLets();
        for (Instruction* inst = block->Front(); inst != nullptr; inst = inst->next()) {
            if (inst->Results().Length() >= 2) {
                LUMO_ICE() << "LUMO_ASSERT(inst->Results().Length() < 2)";
            }
            Accesses accesses = inst->MemoryAccesses();

            if (config_.replace_pointer_lets && IsPointerAccess(inst)) {
                // The access will be evaluated where it is used: the values it takes must be
                // evaluated now.
                for (Value* operand : inst->Operands()) {
                    if (IsPending(operand)) {
                        PutPendingInLets();
                        break;
                    }
                }
            }

            for (Value* operand : inst->Operands()) {
                auto* result = operand != nullptr ? operand->As<InstructionResult>() : nullptr;
                if (result != nullptr && pending_.Remove(result) && !inst->IsAnyOf<Var, Let>()) {
                    // The instruction evaluates the pending value it consumes, so for the
                    // ordering it performs that value's access.
                    accesses = Accesses(accesses.Bits() | pending_access_.Bits());
                }
            }

            if (auto* ctrl = inst->As<ControlInstruction>()) {
                // A store or load inside the blocks happens before any later use of a pending
                // value in this block. The blocks are walked in their own turn, so the pending
                // values must be evaluated here, before them, or a printer writing them at their
                // use would read memory the blocks changed.
                Accesses nested = NestedAccesses(ctrl);
                if (nested.Contains(Accesses::kStore) ||
                    (nested.Contains(Accesses::kLoad) &&
                     pending_access_.Contains(Accesses::kStore))) {
                    PutPendingInLets();
                    pending_access_ =
                        nested.Contains(Accesses::kStore) ? Accesses::kStore : Accesses::kLoad;
                }
            }

            if (accesses.Contains(Accesses::kStore)) {
                PutPendingInLets();
                pending_access_ = Accesses::kStore;
                inst = MaybePutInLet(inst, accesses);
            } else if (accesses.Contains(Accesses::kLoad)) {
                if (pending_access_.Contains(Accesses::kStore)) {
                    PutPendingInLets();
                    pending_access_ = Accesses::kLoad;
                }
                inst = MaybePutInLet(inst, accesses);
            }
        }
    }

    bool IsPending(Value* value) {
        auto* result = value != nullptr ? value->As<InstructionResult>() : nullptr;
        return result != nullptr && pending_.Contains(result);
    }

    /// @returns the union of the memory accesses of every instruction in the blocks of @p ctrl,
    /// nested ones included. Computed once per control instruction: this pass adds and removes
    /// only lets, which touch no memory.
    Accesses NestedAccesses(ControlInstruction* ctrl) {
        if (const Accesses* known = nested_accesses_.Get(ctrl)) {
            return *known;
        }
        uint8_t bits = 0;
        ctrl->VisitBlocks([&](Block* block) {
            for (Instruction* inst : *block) {
                bits |= inst->MemoryAccesses().Bits();
                if (auto* inner = inst->As<ControlInstruction>()) {
                    bits |= NestedAccesses(inner).Bits();
                }
            }
        });
        nested_accesses_.Add(ctrl, Accesses(bits));
        return Accesses(bits);
    }

    /// Decides for the result of @p inst, which performs @p accesses. @returns the instruction
    /// the walk continues after: the new let, or @p inst.
    Instruction* MaybePutInLet(Instruction* inst, Accesses accesses) {
        auto results = inst->Results();
        if (results.IsEmpty() || results[0] == nullptr) {
            return inst;
        }
        InstructionResult* result = results[0];
        switch (result->Usages().Count()) {
            case 0:
                if (!accesses.Contains(Accesses::kStore)) {
                    return inst;
                }
                // A call with an unused result is a call statement.
                if (inst->Is<Call>() && !inst->IsAnyOf<Construct, Convert>()) {
                    return inst;
                }
                return PutInLet(result);
            case 1: {
                const Usage& use = result->Usages()[0];
                if (use.instruction->Block() == inst->Block()) {
                    pending_.Add(result);
                    return inst;
                }
                return PutInLet(result);
            }
            default:
                return PutInLet(result);
        }
    }

    /// Binds @p result to a new let right after its instruction. @returns the let, or the
    /// instruction itself when it is not bound (a pointer access under replace_pointer_lets).
    Instruction* PutInLet(InstructionResult* result) {
        Instruction* inst = result->Instruction();
        if (config_.replace_pointer_lets && IsPointerAccess(inst)) {
            return inst;
        }
        Let* let = b.Let(result->Type());
        result->ReplaceAllUsesWith(let->Result());
        let->SetValue(result);
        let->InsertAfter(inst);
        if (Symbol name = ir.GetName(result); name.IsValid()) {
            ir.SetName(let->Result(), name);
            ir.ClearName(result);
        }
        if (let->Result()->Type()->Is<core::type::Pointer>()) {
            new_pointer_lets_.Push(let);
        }
        return let;
    }

    void PutPendingInLets() {
        if (pending_.IsEmpty()) {
            return;
        }
        // Each let goes right after its own instruction, so the order changes only the lets'
        // ids: program order keeps them deterministic.
        Vector<InstructionResult*, 32> pending;
        for (const auto& entry : pending_) {
            pending.Push(entry.key);
        }
        std::sort(pending.begin(), pending.end(),
                  [](const InstructionResult* x, const InstructionResult* y) {
                      return x->Instruction()->Id() < y->Instruction()->Id();
                  });
        pending_.Clear();
        for (InstructionResult* result : pending) {
            PutInLet(result);
        }
    }

    /// Removes every let of a pointer. The first call walks the module; later calls only see the
    /// lets this pass made since, the only lets that can appear during the run, so the module is
    /// walked once however many blocks there are.
    void RemovePointerLets() {
        if (!config_.replace_pointer_lets) {
            return;
        }
        if (!pointer_lets_removed_) {
            pointer_lets_removed_ = true;
            for (Instruction* inst : ir.Instructions()) {
                if (auto* let = inst->As<Let>()) {
                    RemovePointerLet(let);
                }
            }
        }
        Vector<Let*, 4> lets = std::move(new_pointer_lets_);
        new_pointer_lets_.Clear();
        for (Let* let : lets) {
            if (let->Alive()) {
                RemovePointerLet(let);
            }
        }
    }

    void RemovePointerLet(Let* let) {
        InstructionResult* result = let->Result();
        if (!result->Type()->Is<core::type::Pointer>()) {
            return;
        }
        result->ReplaceAllUsesWith(let->Value());
        let->SetValue(nullptr);
        let->Destroy();
    }

    Module& ir;
    const ValueToLetConfig& config_;
    Builder b;
    /// Single-use results whose use comes later in their own block and that may stay values.
    Hashset<InstructionResult*, 32> pending_;
    /// The memory access the pending values perform.
    Accesses pending_access_ = Accesses::kLoad;
    Hashmap<ControlInstruction*, Accesses, 8> nested_accesses_;
    bool pointer_lets_removed_ = false;
    Vector<Let*, 4> new_pointer_lets_;
};

}  // namespace

Result<SuccessType> ValueToLet(Module& ir, const ValueToLetConfig& config) {
    auto valid = ValidateBeforePass(
        ir, "core.ValueToLet",
        Capabilities{Capability::kAllow8BitIntegers, Capability::kAllow64BitIntegers,
                     Capability::kAllowPointersAndHandlesInStructures,
                     Capability::kAllowVectorElementPointer, Capability::kAllowClipDistancesOnF32,
                     Capability::kAllowAnyLetType, Capability::kAllowModuleScopeLets,
                     Capability::kAllowDuplicateBindings});
    if (valid != Success) {
        return valid;
    }
    ValueToLetState(ir, config).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
