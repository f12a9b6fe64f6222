// Pointer-argument aliasing: per-function summaries of the reads and writes through module-scope
// variables and pointer parameters, and the check of each user-function call against them.

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {

void Resolver::RegisterLoad(const sem::ValueExpression* expr) {
    auto* root = expr->RootIdentifier();
    if (root == nullptr) {
        return;
    }
    auto& info = alias_analysis_infos_[current_function_];
    if (auto* global = root->As<sem::GlobalVariable>()) {
        info.module_scope_reads.Add(global, expr);
    } else if (root->Is<sem::Parameter>()) {
        info.parameter_reads.Add(root);
    }
}

void Resolver::RegisterStore(const sem::ValueExpression* expr) {
    auto* root = expr->RootIdentifier();
    if (root == nullptr) {
        return;
    }
    auto& info = alias_analysis_infos_[current_function_];
    if (auto* global = root->As<sem::GlobalVariable>()) {
        info.module_scope_writes.Add(global, expr);
    } else if (root->Is<sem::Parameter>()) {
        info.parameter_writes.Add(root);
    }
}

namespace {

/// The function whose body holds @p expr, or null at module scope.
const sem::Function* FunctionOf(const sem::ValueExpression* expr) {
    auto* stmt = expr->Stmt();
    return stmt ? stmt->Function() : nullptr;
}

}  // namespace

bool Resolver::AliasAnalysisForFunctionCall(const sem::Call* call) {
    auto* target = call->Target()->As<sem::Function>();
    if (target == nullptr) {
        return true;
    }
    // A callee without a summary reads and writes nothing through its pointer parameters or
    // module-scope variables: the call can alias nothing and adds nothing to the caller's summary.
    auto target_it = alias_analysis_infos_.find(target);
    if (target_it == alias_analysis_infos_.end()) {
        return true;
    }
    // A reference: elements of an unordered_map stay in place when it grows, as it may when the
    // caller's entry is made.
    const AliasAnalysisInfo& target_info = target_it->second;
    AliasAnalysisInfo& caller_info = alias_analysis_infos_[current_function_];

    Hashmap<const sem::Variable*, const sem::ValueExpression*, 4> arg_writes;
    Hashmap<const sem::Variable*, const sem::ValueExpression*, 4> arg_reads;

    // The first alias found is reported at the argument being examined, with a note at the
    // other access.
    auto report = [&](const sem::ValueExpression* arg, const sem::ValueExpression* other,
                      bool other_is_argument, const char* access) {
        AddError(arg->Declaration()->source) << "invalid aliased pointer argument";
        if (other_is_argument) {
            AddNote(other->Declaration()->source) << "aliases with another argument passed here";
        } else {
            auto* fn = FunctionOf(other);
            AddNote(other->Declaration()->source)
                << "aliases with module-scope variable " << access << " in '"
                << (fn ? fn->Declaration()->name->symbol.NameView() : "") << "'";
        }
        return false;
    };

    const auto& args = call->Arguments();
    const auto& params = target->Parameters();
    for (size_t i = 0; i < args.Length() && i < params.Length(); ++i) {
        const sem::ValueExpression* arg = args[i];
        if (!arg->Type()->Is<core::type::Pointer>()) {
            continue;
        }
        const sem::Variable* root = arg->RootIdentifier();
        const sem::Variable* param = params[i];
        auto* global = root ? root->As<sem::GlobalVariable>() : nullptr;
        if (target_info.parameter_writes.Contains(param)) {
            if (auto* other = arg_writes.Get(root)) {
                return report(arg, *other, true, "write");
            }
            if (auto* other = arg_reads.Get(root)) {
                return report(arg, *other, true, "read");
            }
            if (global) {
                if (auto* other = target_info.module_scope_reads.Get(global)) {
                    return report(arg, *other, false, "read");
                }
                if (auto* other = target_info.module_scope_writes.Get(global)) {
                    return report(arg, *other, false, "write");
                }
            }
            arg_writes.Add(root, arg);
            if (global) {
                caller_info.module_scope_writes.Add(global, arg);
            } else if (root && root->Is<sem::Parameter>()) {
                caller_info.parameter_writes.Add(root);
            }
        } else if (target_info.parameter_reads.Contains(param)) {
            if (auto* other = arg_writes.Get(root)) {
                return report(arg, *other, true, "write");
            }
            if (global) {
                if (auto* other = target_info.module_scope_writes.Get(global)) {
                    return report(arg, *other, false, "write");
                }
            }
            arg_reads.Add(root, arg);
            if (global) {
                caller_info.module_scope_reads.Add(global, arg);
            } else if (root && root->Is<sem::Parameter>()) {
                caller_info.parameter_reads.Add(root);
            }
        }
    }
    // The caller's summary takes the callee's accesses, keeping its own first accesses.
    for (auto& it : target_info.module_scope_reads) {
        caller_info.module_scope_reads.Add(it.key, it.value);
    }
    for (auto& it : target_info.module_scope_writes) {
        caller_info.module_scope_writes.Add(it.key, it.value);
    }
    return true;
}

}  // namespace lumo::resolver
