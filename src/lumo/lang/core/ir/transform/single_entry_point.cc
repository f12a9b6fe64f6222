// core.SingleEntryPoint.
#include "lumo/lang/core/ir/transform/single_entry_point.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/entry_point_reach.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/module.h"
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

void RemoveUnreachableFunctions(Module& ir, const EntryPointReach::FunctionSet& reached) {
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

void RemoveUnreferencedDecls(Module& ir,
                             const EntryPointReach::DeclSet& needed,
                             std::string_view name) {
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
    // What the entry point reaches is found from the uses of the functions and declarations,
    // not by a walk of every instruction of the functions it calls: a module copied for one
    // entry point holds only what that entry point reaches, and such a walk would visit all of
    // it to remove nothing.
    EntryPointReach::FunctionSet functions;
    EntryPointReach::DeclSet decls;
    EntryPointReach(ir).Find(entry_point, functions, decls);
    // The declarations are those the remaining functions need: the removed functions' uses do
    // not count.
    RemoveUnreachableFunctions(ir, functions);
    RemoveUnreferencedDecls(ir, decls, entry_point_name);
    return Success;
}

}  // namespace lumo::core::ir::transform
