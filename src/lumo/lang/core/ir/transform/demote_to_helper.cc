// core.DemoteToHelper.
#include "lumo/lang/core/ir/transform/demote_to_helper.h"

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

/// True when @p ptr is a pointer into the storage address space.
bool IsStoragePointer(const Value* ptr) {
    auto* p = ptr->Type()->As<core::type::Pointer>();
    return p != nullptr && p->AddressSpace() == core::AddressSpace::kStorage;
}

/// True when @p ir holds a live discard anywhere: without one no function discards.
bool HasAnyDiscard(Module& ir) {
    for (Instruction* inst : ir.InstructionsOf<Discard>()) {
        if (inst->Is<Discard>()) {
            return true;
        }
    }
    return false;
}

class DemoteToHelperState {
  public:
    explicit DemoteToHelperState(Module& module) : ir(module), b(module), ty(module.Types()) {}

    // Works in two phases: the discarding functions are collected while the discards are still in
    // place, and only then are bodies rewritten. Searching during the rewrite would miss functions
    // whose callee had already lost its discard.
    void Process() {
        Vector<Function*, 8> discarding;
        for (Function* func : ir.functions) {
            if (Discards(func)) {
                discarding.Push(func);
            }
        }
        if (discarding.IsEmpty()) {
            return;
        }
        const core::type::Type* bool_ty = ty.Get<core::type::Bool>();
        // The flag lives in the private address space at module scope, so a discard in a callee is
        // seen by its callers after the call returns.
        continue_execution_ =
            b.Var("continue_execution",
                  ty.ptr(core::AddressSpace::kPrivate, bool_ty, core::Access::kReadWrite));
        continue_execution_->SetInitializer(b.Constant(true));
        ir.root_block->Append(continue_execution_);
        for (Function* func : discarding) {
            // A function in this list may already have been rewritten as the callee of an earlier
            // one. A second pass over it would wrap its stores in another guard.
            if (processed_.Add(func)) {
                ProcessBlock(func->Block());
            }
        }
    }

  private:
    // A function counts as discarding when it or something it calls, directly or further down,
    // contains a discard. The answer is remembered, so a function with many callers is searched
    // once. The recursion relies on the call graph having no cycles, as WGSL requires.
    bool Discards(Function* func) {
        if (bool* known = discard_status_.Get(func)) {
            return *known;
        }
        const bool discards = HasDiscard(func->Block());
        discard_status_.Replace(func, discards);
        return discards;
    }

    bool HasDiscard(Block* block) {
        for (Instruction* inst = block->Front(); inst != nullptr; inst = inst->next()) {
            if (inst->Is<Discard>()) {
                return true;
            }
            if (auto* call = inst->As<UserCall>()) {
                if (Discards(call->Target())) {
                    return true;
                }
            }
            if (auto* ctrl = inst->As<ControlInstruction>()) {
                bool found = false;
                ctrl->VisitBlocks([&](Block* nested) {
                    // The visit goes on after a hit, so the flag spares the search of the
                    // remaining nested blocks.
                    if (!found && HasDiscard(nested)) {
                        found = true;
                    }
                });
                if (found) {
                    return true;
                }
            }
        }
        return false;
    }

    // Rewrites one block in place and descends into nested blocks and callees. The guards it
    // creates are not visited again, because the walk continues from the successor read
    // beforehand; otherwise the store moved into a guard would be wrapped once more.
    void ProcessBlock(Block* block) {
        for (Instruction* inst = block->Front(); inst != nullptr;) {
            // Handling may move the instruction into a new if, so its successor is read first.
            Instruction* next = inst->next();
            if (inst->Is<Discard>()) {
                auto* store = b.Store(continue_execution_, false);
                // Unlike discard in the source, the store does not end anything: the instructions
                // after it still run, with their side effects held back by the flag.
                inst->ReplaceWith(store);
                inst->Destroy();
            } else if (auto* call = inst->As<UserCall>()) {
                // Callees are rewritten even when they contain no discard, since they may run
                // after the flag was cleared. Adding to the set before descending keeps each body
                // to one rewrite.
                if (processed_.Add(call->Target())) {
                    ProcessBlock(call->Target()->Block());
                }
            } else if (auto* store = inst->As<Store>()) {
                if (IsStoragePointer(store->To())) {
                    Conditionalize(store);
                }
            } else if (auto* sve = inst->As<StoreVectorElement>()) {
                // `buf.v.x = ...` and `buf.v[i] = ...` write storage as well.
                if (IsStoragePointer(sve->To())) {
                    Conditionalize(sve);
                }
            } else if (auto* builtin = inst->As<CoreBuiltinCall>()) {
                // Builtins without side effects, such as atomicLoad, stay unguarded, so their
                // results remain available to the code that follows.
                if (core::HasSideEffects(builtin->Func())) {
                    Conditionalize(builtin);
                }
            } else if (auto* ret = inst->As<Return>()) {
                // A return in a helper function must hand control back to its caller, so the check
                // is placed only at returns of the fragment entry point itself.
                if (ret->Func()->Stage() == Function::PipelineStage::kFragment) {
                    b.InsertBefore(ret, [&] { GuardReturn(); });
                }
            } else if (auto* ctrl = inst->As<ControlInstruction>()) {
                ctrl->VisitBlocks([&](Block* nested) { ProcessBlock(nested); });
            } else if (inst->Is<BuiltinCall>()) {
                LUMO_UNREACHABLE() << "unexpected non-core instruction";
            }
            inst = next;
        }
    }

    /// Moves @p inst into `if (continue_execution) { inst }`, its result (if any) leaving
    /// through the if.
    void Conditionalize(Instruction* inst) {
        // The flag is loaded afresh for every guarded instruction, because a discard or a call in
        // between may have changed it.
        auto* load = b.Load(continue_execution_);
        If* guard = b.If(load);
        load->InsertBefore(inst);
        // The if takes over the position of the instruction first; this frees the instruction to
        // be appended to the true block.
        inst->ReplaceWith(guard);
        guard->True()->Append(inst);
        auto results = inst->Results();
        LUMO_ASSERT(results.Length() < 2);
        if (results.Length() == 1 && results[0] != nullptr &&
            !results[0]->Type()->Is<core::type::Void>()) {
            InstructionResult* result = b.InstructionResult(results[0]->Type());
            guard->SetResult(result);
            // Later uses must read the result of the if, since the original result is now defined
            // inside the nested block. The order matters: the exit is built afterwards, so it
            // still passes the original value out. In the reverse order the exit would refer to
            // the result of its own if.
            results[0]->ReplaceAllUsesWith(result);
            b.Append(guard->True(), [&] { b.ExitIf(guard, results[0]); });
        } else {
            b.Append(guard->True(), [&] { b.ExitIf(guard); });
        }
    }

    /// if (!continue_execution) { terminate } at the insertion point.
    void GuardReturn() {
        auto* load = b.Load(continue_execution_);
        auto* negated = b.Unary(UnaryOp::kNot, ty.Get<core::type::Bool>(), load);
        If* guard = b.If(negated);
        // The true block ends in terminate_invocation and needs no exit_if; when the flag is still
        // true, control goes on to the return.
        b.Append(guard->True(), [&] { b.TerminateInvocation(); });
    }

    Module& ir;
    Builder b;
    core::type::Manager& ty;
    Var* continue_execution_ = nullptr;
    // Filled by Discards() during the collecting phase, for callees as well as for the functions
    // of the module list.
    Hashmap<Function*, bool, 8> discard_status_;
    // Functions whose body has been rewritten or is being rewritten. Both the loop in Process()
    // and the call case in ProcessBlock() add to it before they descend.
    Hashset<Function*, 8> processed_;
};

}  // namespace

Result<SuccessType> DemoteToHelper(Module& ir) {
    // A validation failure is handed back before anything is changed.
    auto valid = ValidateBeforePass(ir, "core.DemoteToHelper",
                                    Capabilities{Capability::kAllowPointersAndHandlesInStructures,
                                                 Capability::kAllowAnyLetType});
    if (valid != Success) {
        return valid;
    }
    // One walk over the instructions settles most modules, which have no discard, instead of the
    // search of every function's blocks and callees.
    if (HasAnyDiscard(ir)) {
        DemoteToHelperState(ir).Process();
    }
    return Success;
}

}  // namespace lumo::core::ir::transform
