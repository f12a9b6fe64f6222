// spirv.MergeReturn.
#include "lumo/lang/spirv/writer/raise/merge_return.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Block;
using core::ir::ControlInstruction;
using core::ir::Instruction;
using core::ir::Value;

// Gives a function that returns from inside control instructions a single return at the end of its
// body; entry points are skipped. ProcessFunction collects the controls that hold a return and
// creates a flag that starts as true and, for a non-void function, a variable for the result.
// ProcessBlock then walks the body recursively: a nested return becomes stores to those variables
// plus an exit, and code after a returning control moves into a guard if that tests the flag. The
// fields describe one function, so each needs a fresh state with fn set first.
struct MergeReturnState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    core::ir::Function* fn = nullptr;
    core::ir::Var* continue_execution = nullptr;
    core::ir::Var* return_value = nullptr;
    // The return that ends the body itself, or null when the body ends otherwise, for example in
    // an unreachable after an if whose branches both return.
    core::ir::Return* final_return = nullptr;
    Hashset<ControlInstruction*, 8> returning_controls;
    /// Every guard if made for this function.
    Hashset<core::ir::If*, 8> all_guards;

    void ProcessFunction() {
        if (fn->IsEntryPoint()) {
            return;
        }
        fn->ForEachUse([&](core::ir::Usage use) {
            auto* ret = use.instruction->As<core::ir::Return>();
            if (ret == nullptr || ret->Block() == nullptr) {
                return;
            }
            for (ControlInstruction* ctrl = ret->Block()->Parent(); ctrl != nullptr;) {
                // When ctrl is already in the set, an earlier climb has added its ancestors too,
                // so this one can stop.
                if (!returning_controls.Add(ctrl)) {
                    break;
                }
                Block* holder = ctrl->Block();
                ctrl = holder != nullptr ? holder->Parent() : nullptr;
            }
        });
        if (returning_controls.IsEmpty()) {
            return;
        }

        Block* body = fn->Block();
        continue_execution = ir.CreateInstruction<core::ir::Var>(b.InstructionResult(ty.ptr(
            core::AddressSpace::kFunction, ty.Get<core::type::Bool>(), core::Access::kReadWrite)));
        continue_execution->SetInitializer(b.Constant(true));
        ir.SetName(continue_execution->Result(), "continue_execution");
        body->Prepend(continue_execution);
        if (!fn->ReturnType()->Is<core::type::Void>()) {
            return_value = ir.CreateInstruction<core::ir::Var>(
                b.InstructionResult(ty.ptr(core::AddressSpace::kFunction, fn->ReturnType())));
            ir.SetName(return_value->Result(), "return_value");
            body->Prepend(return_value);
        }
        final_return = body->Terminator() ? body->Terminator()->As<core::ir::Return>() : nullptr;

        ProcessBlock(body);

        // ProcessBlock has removed the unreachable that ended the body. The former nested returns
        // now arrive here and need a common return.
        if (final_return == nullptr) {
            if (return_value != nullptr) {
                auto* load = ir.CreateInstruction<core::ir::Load>(
                    b.InstructionResult(fn->ReturnType()), return_value->Result());
                body->Append(load);
                body->Append(ir.CreateInstruction<core::ir::Return>(fn, load->Result()));
            } else {
                body->Append(ir.CreateInstruction<core::ir::Return>(fn));
            }
        }
        // Only InsertGuardIf loads the flag. A void body such as if (c) { return; } return; gets
        // no guard, which leaves the flag with stores and no reader.
        continue_execution->DestroyIfOnlyStoredTo();
    }

    void ProcessBlock(Block* block) {
        Vector<core::ir::If*, 4> guard_ifs;
        core::ir::If* guard = nullptr;
        for (Instruction* inst = block->Front(); inst != nullptr;) {
            // Saved up front because inst may move into a guard. It also makes the walk step over
            // the load and the if that InsertGuardIf puts after inst.
            Instruction* next = inst->next();
            if (auto* ret = inst->As<core::ir::Return>()) {
                if (ret == final_return) {
                    RewriteFinalReturn(ret, guard);
                } else {
                    RewriteNestedReturn(ret, guard);
                }
                break;
            }
            if (inst->Is<core::ir::Unreachable>()) {
                // Once nested returns have become exits, control can get here, so the instruction
                // no longer holds true.
                inst->Destroy();
                break;
            }
            if (guard != nullptr) {
                inst->Remove();
                guard->True()->Append(inst);
            }
            if (auto* ctrl = inst->As<ControlInstruction>();
                ctrl && returning_controls.Contains(ctrl)) {
                ctrl->VisitBlocks([&](Block* inner) { ProcessBlock(inner); });
                // No guard is made before an exit or before a final return without a value. A
                // final return with a value needs one, since storing it would overwrite the result
                // of a nested return.
                if (next != nullptr && !next->Is<core::ir::Exit>() &&
                    !next->Is<core::ir::Unreachable>() &&
                    (next != final_return || final_return->Value() != nullptr)) {
                    // ctrl may itself have moved into the previous guard, and then the new guard
                    // nests inside that one: after two returning ifs in a row, the code behind the
                    // second runs only if neither returned.
                    guard = InsertGuardIf(ctrl);
                    guard_ifs.Push(guard);
                }
            }
            inst = next;
        }

        if (guard != nullptr) {
            Block* guarded = guard->True();
            // This exit moved in with the guarded code and may still name the if around the block,
            // although the guard is now the nearest one. So exit_if outer, x becomes exit_if
            // guard, x, the guard gets a result for x, and the loop below adds an exit to outer
            // that carries that result.
            if (auto* exit_if = guarded->Terminator()
                                    ? guarded->Terminator()->As<core::ir::ExitIf>()
                                    : nullptr) {
                ControlInstruction* old_target = exit_if->ControlInstruction();
                exit_if->SetControlInstruction(guard);
                if (old_target != guard && !exit_if->Args().IsEmpty()) {
                    NewResultsLike(guard, exit_if->Args(), old_target);
                }
            } else if (guarded->Terminator() == nullptr) {
                guarded->Append(ir.CreateInstruction<core::ir::ExitIf>(guard));
            }
            // Works from the innermost guard outwards, so that an outer guard has its results
            // before its own exit is built from them.
            while (!guard_ifs.IsEmpty()) {
                core::ir::If* g = guard_ifs.Back();
                guard_ifs.Pop();
                Block* holder = g->Block();
                ControlInstruction* parent = holder->Parent();
                if (holder->Terminator() != nullptr || parent == nullptr) {
                    continue;
                }
                Vector<Value*, 4> values;
                for (auto* result : g->Results()) {
                    values.Push(result);
                }
                // An outer guard of the same block passes the inner guard's results on, so the
                // values the block's exit carried reach the block's own parent.
                if (auto* outer = parent->As<core::ir::If>(); outer && all_guards.Contains(outer) &&
                                                              outer->Results().IsEmpty() &&
                                                              !values.IsEmpty()) {
                    NewResultsLike(outer, values, g);
                }
                holder->Append(BuildExit(parent, values));
            }
        }

        // Closes, for example, a block that lost its unreachable and has no guard. The function
        // body has no parent and is ended by ProcessFunction.
        if (!block->IsEmpty() && block->Terminator() == nullptr && block->Parent() != nullptr) {
            AppendParentExit(block);
        }
    }

    /// Gives @p ctrl one new result per value of @p values, typed as the value or, for an
    /// undefined value, as the result at the same place of @p types_from.
    void NewResultsLike(ControlInstruction* ctrl,
                        VectorRef<Value*> values,
                        ControlInstruction* types_from) {
        Vector<core::ir::InstructionResult*, 4> results;
        for (size_t i = 0; i < values.Length(); i++) {
            const core::type::Type* type = nullptr;
            if (values[i] != nullptr) {
                type = values[i]->Type();
            } else if (types_from != nullptr && i < types_from->Results().Length()) {
                type = types_from->Results()[i]->Type();
            }
            LUMO_ASSERT(type);
            results.Push(b.InstructionResult(type));
        }
        ctrl->SetResults(results);
    }

    void RewriteNestedReturn(core::ir::Return* ret, core::ir::If* guard) {
        Block* target = guard != nullptr ? guard->True() : ret->Block();
        // Without a guard, the stores and the exit are appended behind ret; destroying ret at the
        // end leaves the exit as the last instruction.
        target->Append(
            ir.CreateInstruction<core::ir::Store>(continue_execution->Result(), b.Constant(false)));
        if (return_value != nullptr) {
            target->Append(
                ir.CreateInstruction<core::ir::Store>(return_value->Result(), ret->Args()[0]));
        }
        AppendParentExit(target);
        ret->Destroy();
    }

    void RewriteFinalReturn(core::ir::Return* ret, core::ir::If* guard) {
        if (return_value == nullptr) {
            return;
        }
        if (guard == nullptr) {
            guard = InsertGuardIf(ret->prev());
        }
        // The store sits in the guard so that it cannot replace an earlier result. If a nested
        // return stored 1 and cleared the flag, this store is skipped and the load placed after
        // the guard yields 1.
        guard->True()->Append(
            ir.CreateInstruction<core::ir::Store>(return_value->Result(), ret->Value()));
        guard->True()->Append(ir.CreateInstruction<core::ir::ExitIf>(guard));
        auto* load = ir.CreateInstruction<core::ir::Load>(b.InstructionResult(fn->ReturnType()),
                                                          return_value->Result());
        load->InsertBefore(ret);
        ret->SetOperand(core::ir::Return::kArgsOperandOffset, load->Result());
    }

    // The flag is loaded anew for each guard, since the control before it may have cleared it. The
    // false block stays empty, so after a return control simply passes the guard.
    core::ir::If* InsertGuardIf(Instruction* after) {
        auto* load = ir.CreateInstruction<core::ir::Load>(
            b.InstructionResult(ty.Get<core::type::Bool>()), continue_execution->Result());
        auto* guard = ir.CreateInstruction<core::ir::If>(load->Result(), b.Block(), b.Block());
        load->InsertAfter(after);
        guard->InsertAfter(load);
        all_guards.Add(guard);
        return guard;
    }

    // The block must have a parent control. A path that ended in a return has no values for that
    // control's results, so the exit carries one undefined value for each.
    void AppendParentExit(Block* block) {
        ControlInstruction* parent = block->Parent();
        Vector<Value*, 4> values;
        values.Resize(parent->Results().Length(), nullptr);
        block->Append(BuildExit(parent, values));
    }

    // For a loop this builds an exit_loop, so a return in the loop's body ends the loop instead of
    // starting another iteration.
    Instruction* BuildExit(ControlInstruction* ctrl, VectorRef<Value*> values) {
        if (auto* i = ctrl->As<core::ir::If>()) {
            return ir.CreateInstruction<core::ir::ExitIf>(i, values);
        }
        if (auto* l = ctrl->As<core::ir::Loop>()) {
            return ir.CreateInstruction<core::ir::ExitLoop>(l, values);
        }
        if (auto* s = ctrl->As<core::ir::Switch>()) {
            return ir.CreateInstruction<core::ir::ExitSwitch>(s, values);
        }
        return nullptr;
    }
};

}  // namespace

Result<SuccessType> MergeReturn(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.MergeReturn", {});
    if (valid != Success) {
        return valid;
    }
    Vector<core::ir::Function*, 8> functions(ir.functions);
    for (core::ir::Function* fn : functions) {
        MergeReturnState state{ir};
        state.fn = fn;
        state.ProcessFunction();
    }
    return Success;
}

}  // namespace lumo::spirv::writer::raise
