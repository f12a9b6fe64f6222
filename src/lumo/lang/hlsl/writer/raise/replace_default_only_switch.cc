// hlsl.ReplaceDefaultOnlySwitch.
#include "lumo/lang/hlsl/writer/raise/replace_default_only_switch.h"

#include <algorithm>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

using core::ir::Instruction;

bool IsDefaultOnly(const core::ir::Switch* s) {
    const auto& cases = s->Cases();
    return cases.Length() == 1 && cases[0].selectors.Length() == 1 &&
           cases[0].selectors[0].IsDefault();
}

struct DefaultOnlySwitchState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    Hashmap<core::ir::Switch*, core::ir::Var*, 8> continue_flags;

    void Run() {
        // The walk also reaches the continues made after each switch, so a continue leaves the
        // switches around it one at a time, until no default-only switch encloses it.
        for (Instruction* inst : ir.Instructions()) {
            if (auto* cont = inst->As<core::ir::Continue>()) {
                MoveContinueOutOfSwitch(cont);
            }
        }
        Vector<core::ir::Switch*, 4> switches;
        for (Instruction* inst : ir.Instructions()) {
            if (auto* s = inst->As<core::ir::Switch>(); s && IsDefaultOnly(s)) {
                switches.Push(s);
            }
        }
        for (core::ir::Switch* s : switches) {
            Replace(s);
        }
    }

    /// When @p cont stands in a switch that stands in a default-only switch (or is one), up to
    /// its loop: replaces it by setting a flag and leaving the innermost switch, after which the
    /// flag is tested and the loop continued.
    void MoveContinueOutOfSwitch(core::ir::Continue* cont) {
        core::ir::Switch* innermost = nullptr;
        bool in_default_only = false;
        for (core::ir::Block* block = cont->Block(); block != nullptr;) {
            core::ir::ControlInstruction* parent = block->Parent();
            if (parent == nullptr || parent == cont->Loop()) {
                break;
            }
            if (auto* s = parent->As<core::ir::Switch>()) {
                if (innermost == nullptr) {
                    innermost = s;
                }
                in_default_only = in_default_only || IsDefaultOnly(s);
            }
            block = parent->Block();
        }
        if (innermost == nullptr || !in_default_only) {
            return;
        }
        core::ir::Loop* loop = cont->Loop();
        core::ir::Var* flag = continue_flags.GetOrAdd(innermost, [&] {
            core::type::Manager& ty = ir.Types();
            auto* var = b.Var("lumo_continue",
                              ty.ptr(core::AddressSpace::kFunction, ty.Get<core::type::Bool>(),
                                     core::Access::kReadWrite));
            var->InsertBefore(innermost);
            b.InsertAfter(innermost, [&] {
                auto* test = b.If(b.Load(var));
                b.Append(test->True(), [&] { b.Continue(loop); });
            });
            return var;
        });
        b.InsertBefore(cont, [&] {
            b.Store(flag, true);
            b.ExitSwitch(innermost);
        });
        cont->Destroy();
    }

    void Replace(core::ir::Switch* s) {
        auto* loop = b.Loop();
        loop->InsertBefore(s);

        Vector<core::ir::Exit*, 4> exits;
        for (core::ir::Exit* exit : s->Exits()) {
            exits.Push(exit);
        }
        // The exit set is unordered; ids of the new exits follow the old ones'.
        std::sort(exits.begin(), exits.end(),
                  [](const Instruction* x, const Instruction* y) { return x->Id() < y->Id(); });
        for (core::ir::Exit* exit : exits) {
            auto* exit_loop = b.ExitLoop(loop);
            exit->ReplaceWith(exit_loop);
            exit->Destroy();
        }

        core::ir::Block* body = s->Cases()[0].block;
        while (Instruction* inst = body->Front()) {
            inst->Remove();
            loop->Body()->Append(inst);
        }
        s->Destroy();
    }
};

}  // namespace

Result<SuccessType> ReplaceDefaultOnlySwitch(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(ir, "hlsl.ReplaceDefaultOnlySwitch", {});
    if (valid != Success) {
        return valid;
    }
    DefaultOnlySwitchState{ir}.Run();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
