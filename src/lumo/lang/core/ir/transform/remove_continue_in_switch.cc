// core.RemoveContinueInSwitch.
#include "lumo/lang/core/ir/transform/remove_continue_in_switch.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

// Moves continues out of switches by way of a flag. Run hands each continue to Process, which asks
// EnclosingSwitch whether a switch stands between it and its loop, and if so replaces it with a
// store and an exit. The flag, and the test that follows the switch, are made once per switch and
// remembered in flags_.
class RemoveContinueInSwitchState {
  public:
    explicit RemoveContinueInSwitchState(Module& module)
        : ir(module), b(module), ty(module.Types()) {}

    void Run() {
        // The walk also reaches the continues this pass creates after each switch, so a continue
        // nested in several switches is moved out one switch at a time.
        for (Instruction* inst : ir.Instructions()) {
            if (auto* cont = inst->As<Continue>()) {
                Process(cont);
            }
        }
    }

  private:
    /// @returns the switch that @p cont leaves first, or null when it stands in its loop.
    static Switch* EnclosingSwitch(Continue* cont) {
        for (Block* block = cont->Block(); block != nullptr;) {
            ControlInstruction* parent = block->Parent();
            LUMO_ASSERT(parent);
            if (parent->Is<Loop>()) {
                return nullptr;
            }
            if (auto* s = parent->As<Switch>()) {
                return s;
            }
            // An if is neither loop nor switch, so the climb goes on: a continue in an if in a
            // case still finds that switch.
            block = parent->Block();
        }
        return nullptr;
    }

    void Process(Continue* cont) {
        Switch* s = EnclosingSwitch(cont);
        if (s == nullptr) {
            return;
        }
        Loop* loop = cont->Loop();
        // The callback runs for the first continue of a switch only; later ones reuse its flag and
        // the one test after the switch.
        Var* flag = flags_.GetOrAdd(s, [&] {
            const core::type::Type* bool_ty = ty.Get<core::type::Bool>();
            Var* var = b.Var("lumo_continue", ty.ptr(core::AddressSpace::kFunction, bool_ty,
                                                     core::Access::kReadWrite));
            // Declared outside the switch so that the stores inside it and the load after it reach
            // the same variable.
            var->InsertBefore(s);
            b.InsertAfter(s, [&] {
                auto* load = b.Load(var);
                If* test = b.If(load);
                b.Append(test->True(), [&] { b.Continue(loop); });
            });
            return var;
        });
        b.InsertBefore(cont, [&] {
            b.Store(flag, true);
            b.ExitSwitch(s);
        });
        // Destroyed last, because the store and the exit are inserted relative to it.
        cont->Destroy();
    }

    Module& ir;
    Builder b;
    core::type::Manager& ty;
    Hashmap<Switch*, Var*, 8> flags_;
};

}  // namespace

Result<SuccessType> RemoveContinueInSwitch(Module& ir) {
    auto valid = ValidateBeforePass(
        ir, "core.RemoveContinueInSwitch",
        Capabilities{Capability::kAllowPointersAndHandlesInStructures,
                     Capability::kAllowVectorElementPointer, Capability::kAllowAnyLetType});
    // A module that fails validation is returned before anything is changed.
    if (valid != Success) {
        return valid;
    }
    RemoveContinueInSwitchState(ir).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
