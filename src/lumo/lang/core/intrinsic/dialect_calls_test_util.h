// A check for tests of the writers: every builtin call of a dialect left in a raised module must
// fit an overload of its dialect's intrinsic table, and that overload must give the result type
// the call carries. A table and the pass that made a call disagree when it does not.
#ifndef SRC_LUMO_LANG_CORE_INTRINSIC_DIALECT_CALLS_TEST_UTIL_H_
#define SRC_LUMO_LANG_CORE_INTRINSIC_DIALECT_CALLS_TEST_UTIL_H_

#include <string>
#include <vector>

#include "lumo/lang/core/intrinsic/overload_diagnostics.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/ir/builtin_call.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/module.h"

namespace lumo::core::intrinsic::test {

/// @returns one line for each dialect builtin call of @p module (core builtin calls are not
/// looked at) that fits no overload of its table, or whose overload gives another result type
/// than the call's: the call's kind name and argument types, then what went wrong. @p checked,
/// when given, is increased by the number of dialect calls looked at.
inline std::vector<std::string> UnfitDialectCalls(core::ir::Module& module,
                                                  size_t* checked = nullptr) {
    std::vector<std::string> unfit;
    for (core::ir::Instruction* inst : module.Instructions()) {
        if (!inst->Alive() || inst->Block() == nullptr || inst->Is<core::ir::CoreBuiltinCall>()) {
            continue;
        }
        const TableData* table = nullptr;
        uint32_t fn = 0;
        bool member = false;
        Vector<const type::Type*, 8> args;
        auto* call = inst->As<core::ir::Call>();
        if (auto* method = inst->As<core::ir::MemberBuiltinCall>()) {
            table = &method->IntrinsicTable();
            fn = method->BuiltinFunction();
            member = true;
            for (core::ir::Value* operand : method->Operands()) {
                args.Push(operand->Type());
            }
        } else if (auto* builtin = inst->As<core::ir::BuiltinCall>()) {
            table = &builtin->IntrinsicTable();
            fn = builtin->BuiltinFunction();
            for (core::ir::Value* arg : builtin->Args()) {
                args.Push(arg->Type());
            }
        } else {
            continue;
        }
        if (checked != nullptr) {
            ++*checked;
        }
        std::string what = inst->KindName() + "(";
        for (size_t i = 0; i < args.Length(); i++) {
            what += (i ? ", " : "") + args[i]->FriendlyName();
        }
        what += ")";
        for (const type::Type* t : call->ExplicitTemplateParams()) {
            what += " <" + t->FriendlyName() + ">";
        }
        if (fn >= table->builtins.Length()) {
            unfit.push_back(what + ": no entry in its table");
            continue;
        }
        Context context{*table, module.Types(), module.symbols};
        const std::string name = inst->KindName();
        auto overload = MatchIntrinsic(
            context, table->builtins[fn], name, call->ExplicitTemplateParams(), args,
            EvaluationStage::kRuntime, member, [&](VectorRef<Candidate> candidates) {
                return NoMatchText(context, "no matching call to ", "function", candidates, name,
                                   call->ExplicitTemplateParams(), args,
                                   EvaluationStage::kRuntime);
            });
        if (overload != Success) {
            unfit.push_back(what + ": fits no overload: " + overload.Failure().Plain());
            continue;
        }
        const type::Type* carried = inst->Result()->Type();
        if (overload->return_type != carried) {
            unfit.push_back(what + ": its overload gives " +
                            overload->return_type->FriendlyName() + ", the call carries " +
                            carried->FriendlyName());
        }
    }
    return unfit;
}

}  // namespace lumo::core::intrinsic::test

#endif  // SRC_LUMO_LANG_CORE_INTRINSIC_DIALECT_CALLS_TEST_UTIL_H_
