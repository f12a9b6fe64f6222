// core.SingleEntryPoint.
#include "lumo/lang/core/ir/transform/single_entry_point.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/referenced_functions.h"
#include "lumo/lang/core/ir/referenced_module_decls.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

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
    // A module of the entry point alone (a copy made for it, say) has nothing to remove, and the
    // analysis would walk every block of its body to find that out.
    if (ir.functions.Length() == 1) {
        return;
    }
    ReferencedFunctions functions(ir);
    const auto& reachable = functions.TransitiveReferences(entry_point);
    for (size_t i = 0; i < ir.functions.Length();) {
        Function* func = ir.functions[i];
        if (func == entry_point || reachable.Contains(func)) {
            i++;
            continue;
        }
        // Destroying the body drops its uses, including its calls of functions that stay.
        func->Destroy();
        ir.functions.Erase(i);
    }
}

void RemoveUnreferencedDecls(Module& ir, Function* entry_point, std::string_view name) {
    // Built only now, so that the removed functions' uses no longer count.
    ReferencedModuleDecls decls(ir);
    const auto& referenced = decls.TransitiveReferences(entry_point);
    // Backwards: a declaration goes before the earlier declarations it uses, so a chain of
    // unreferenced declarations disappears in one walk.
    for (Instruction* inst = ir.root_block->Back(); inst != nullptr;) {
        Instruction* prev = inst->prev();
        if (!referenced.Contains(inst)) {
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
    RemoveUnreferencedDecls(ir, entry_point, entry_point_name);
    return Success;
}

}  // namespace lumo::core::ir::transform
