// Validator checks of function declarations and of what calls leave unused.

#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// The WGSL limit on the parameters of one function.
constexpr size_t kMaxFunctionParameters = 255;

}  // namespace

bool Validator::CheckFunction(const sem::Function* fn, ast::PipelineStage stage) const {
    const ast::Function* decl = fn->Declaration();
    const core::type::Type* ret = fn->ReturnType();
    const bool returns_void = ret == nullptr || ret->Is<core::type::Void>();

    for (auto* attr : decl->attributes) {
        if (attr->Is<ast::WorkgroupAttribute>() && stage != ast::PipelineStage::kCompute) {
            AddError(attr->source) << style::kAttribute << "@workgroup_size" << lumo::style::kPlain
                                   << " is only valid for compute stages";
            return false;
        }
        if (attr->Is<ast::MustUseAttribute>() && returns_void) {
            AddError(attr->source) << style::kAttribute << "@must_use" << lumo::style::kPlain
                                   << " can only be applied to functions that return a value";
            return false;
        }
    }

    if (decl->params.Length() > kMaxFunctionParameters) {
        AddError(decl->name->source) << "function declares " << decl->params.Length()
                                     << " parameters, maximum is " << kMaxFunctionParameters;
        return false;
    }

    if (!returns_void) {
        if (!ret->IsConstructible()) {
            AddError(decl->return_type->source)
                << "function return type must be a constructible type";
            return false;
        }
        if (decl->body != nullptr) {
            auto* body = sem_.Get<sem::Statement>(decl->body);
            if (body->Behaviors().Contains(sem::Behavior::kNext)) {
                // Points at the closing brace: the last character of the body.
                Source source = decl->body->source;
                source.range.begin = source.range.end;
                if (source.range.begin.column > 0) {
                    source.range.begin.column--;
                }
                AddError(source) << "missing return at end of function";
                return false;
            }
        } else if (IsCheckEnabled(decl->attributes, ast::DisabledValidation::kFunctionHasNoBody)) {
            LUMO_ICE() << "function " << decl->name->symbol.NameView() << " has no body";
            return false;
        }
    }

    if (stage != ast::PipelineStage::kNone && !CheckEntryPoint(fn, stage)) {
        return false;
    }
    return true;
}

bool Validator::CheckMustUse(const sem::Call* call, const sem::Statement* stmt) const {
    if (!call->Target()->MustUse() || stmt == nullptr) {
        return true;
    }
    auto* call_stmt = stmt->Declaration()->As<ast::CallStatement>();
    if (call_stmt == nullptr || call_stmt->expr != call->Declaration()) {
        return true;
    }
    const Source& source = call->Declaration()->source;
    if (auto* fn = call->Target()->As<sem::Function>()) {
        AddError(source) << "ignoring return value of function " << style::kFunction
                         << fn->Declaration()->name->symbol.NameView() << lumo::style::kPlain
                         << " annotated with " << style::kAttribute << "@must_use";
        sem_.NoteDeclarationSource(fn->Declaration());
    } else if (auto* builtin = call->Target()->As<sem::BuiltinFn>()) {
        AddError(source) << "ignoring return value of builtin " << style::kFunction
                         << builtin->Name();
    } else if (call->Target()->Is<sem::ValueConversion>()) {
        AddError(source) << "value conversion evaluated but not used";
    } else if (call->Target()->Is<sem::ValueConstructor>()) {
        AddError(source) << "value constructor evaluated but not used";
    } else {
        AddError(source) << "return value of call not used";
    }
    return false;
}

bool Validator::CheckBuiltinCallResult(const sem::Call* call) const {
    auto* builtin = call->Target()->As<sem::BuiltinFn>();
    if (builtin == nullptr || !call->Type()->Is<core::type::Void>()) {
        return true;
    }
    if (const sem::Statement* stmt = call->Stmt()) {
        auto* call_stmt = stmt->Declaration()->As<ast::CallStatement>();
        if (call_stmt != nullptr && call_stmt->expr == call->Declaration()) {
            return true;
        }
    }
    AddError(call->Declaration()->source)
        << "builtin function " << style::kFunction << builtin->Name() << lumo::style::kPlain
        << " does not return a value";
    return false;
}

}  // namespace lumo::resolver
