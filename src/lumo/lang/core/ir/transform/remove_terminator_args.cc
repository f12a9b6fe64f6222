// core.RemoveTerminatorArgs.
#include "lumo/lang/core/ir/transform/remove_terminator_args.h"

#include <algorithm>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

class RemoveTerminatorArgsState {
  public:
    explicit RemoveTerminatorArgsState(Module& module)
        : ir(module), b(module), ty(module.Types()) {}

    void Run() {
        // The walk also meets the variables, loads and stores made here; none of them needs work.
        for (Instruction* inst : ir.Instructions()) {
            if (auto* i = inst->As<If>()) {
                ProcessControl(i);
            } else if (auto* loop = inst->As<Loop>()) {
                ProcessControl(loop);
                ProcessBlockParams(loop->Body(), loop->Initializer()->Front());
                // Read after the body's loads went in: the continuing block's variables must be
                // declared in the body, which encloses the continuing block.
                ProcessBlockParams(loop->Continuing(), loop->Body()->Front());
            } else if (auto* s = inst->As<Switch>()) {
                ProcessControl(s);
            }
            RemoveArgs();
        }
    }

  private:
    /// @returns a new unnamed function variable for values of type @p store, placed nowhere.
    Var* MakeVar(const core::type::Type* store) {
        return b.Var(ty.ptr(core::AddressSpace::kFunction, store, core::Access::kReadWrite));
    }

    /// @returns value @p index of @p values ("LUMO_ASSERT(i < Length())" past the end).
    static Value* At(Slice<Value*> values, size_t index) {
        if (index >= values.Length()) {
            LUMO_ICE() << "LUMO_ASSERT(i < Length())";
        }
        return values[index];
    }

    /// Stores @p value into @p var right before @p branch; nothing for an empty slot.
    void StoreBefore(Terminator* branch, Var* var, Value* value) {
        if (value != nullptr) {
            b.Store(var, value)->InsertBefore(branch);
        }
    }

    void ProcessControl(ControlInstruction* ctrl) {
        // The exit set is unordered; sorted by id the new stores are numbered in program order.
        Vector<Exit*, 8> exits;
        for (Exit* exit : ctrl->Exits()) {
            exits.Push(exit);
        }
        std::sort(exits.begin(), exits.end(),
                  [](const Exit* x, const Exit* y) { return x->Id() < y->Id(); });

        Vector<InstructionResult*, 4> results(ctrl->Results());
        for (size_t i = 0; i < results.Length(); i++) {
            InstructionResult* result = results[i];
            if (result == nullptr) {
                continue;
            }
            Var* var = MakeVar(result->Type());
            var->InsertBefore(ctrl);
            for (Exit* exit : exits) {
                if (auto* break_if = exit->As<BreakIf>()) {
                    StoreBefore(exit, var, At(break_if->ExitValues(), i));
                } else {
                    StoreBefore(exit, var, At(exit->Args(), i));
                }
            }
            // The load adopts the result, so its users read the load without any change.
            auto* load = ir.CreateInstruction<Load>(result, var->Result());
            load->InsertAfter(ctrl);
        }
        for (Exit* exit : exits) {
            terminators_.Push(exit);
        }
        ctrl->SetResults(VectorRef<InstructionResult*>{});
    }

    void ProcessBlockParams(MultiInBlock* block, Instruction* place) {
        // A destroyed branch stays in the block's list (it is never pruned) and can no longer be
        // stored before: only the live ones still enter the block.
        Vector<Terminator*, 4> branches;
        for (Terminator* branch : block->InboundBranches()) {
            if (branch->Alive()) {
                branches.Push(branch);
            }
        }
        Vector<BlockParam*, 4> params(block->Params());
        for (size_t i = 0; i < params.Length(); i++) {
            BlockParam* param = params[i];
            LUMO_ASSERT(place);
            Var* var = MakeVar(param->Type());
            var->InsertBefore(place);
            for (Terminator* branch : branches) {
                if (auto* break_if = branch->As<BreakIf>()) {
                    StoreBefore(branch, var, At(break_if->NextIterValues(), i));
                } else {
                    StoreBefore(branch, var, At(branch->Args(), i));
                }
            }
            Load* load = b.Load(var);
            block->Prepend(load);
            param->ReplaceAllUsesWith(load->Result());
        }
        for (Terminator* branch : branches) {
            terminators_.Push(branch);
        }
        block->SetParams(VectorRef<BlockParam*>{});
    }

    /// Empties the argument lists of the collected terminators; a BreakIf keeps its condition.
    void RemoveArgs() {
        for (Terminator* t : terminators_) {
            if (auto* break_if = t->As<BreakIf>()) {
                Value* condition = break_if->Condition();
                break_if->SetOperands(Vector<Value*, 1>{condition});
            } else {
                t->SetOperands(VectorRef<Value*>{});
            }
        }
        terminators_.Clear();
    }

    Module& ir;
    Builder b;
    core::type::Manager& ty;
    Vector<Terminator*, 8> terminators_;
};

}  // namespace

Result<SuccessType> RemoveTerminatorArgs(Module& ir) {
    auto valid = ValidateBeforePass(
        ir, "core.RemoveTerminatorArgs",
        Capabilities{Capability::kAllow8BitIntegers, Capability::kAllow64BitIntegers,
                     Capability::kAllowPointersAndHandlesInStructures,
                     Capability::kAllowVectorElementPointer, Capability::kAllowOverrides,
                     Capability::kAllowClipDistancesOnF32, Capability::kAllowAnyLetType,
                     Capability::kAllowModuleScopeLets, Capability::kAllowDuplicateBindings});
    if (valid != Success) {
        return valid;
    }
    RemoveTerminatorArgsState(ir).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
