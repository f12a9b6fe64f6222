// Validator checks of function declarations, of calls of user functions and of what calls leave
// unused.

#include <string>

#include "lumo/lang/core/type/memory_view.h"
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
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// The WGSL limit on the parameters of one function.
constexpr size_t kMaxFunctionParameters = 255;

}  // namespace

// Runs the checks from cheap declaration rules to the stage rules and stops at the first failure,
// so a function gets at most one of the errors below per call. It reads the behaviors of the
// function and of its body, so both must have been resolved before this runs.
bool Validator::CheckFunction(const sem::Function* fn, ast::PipelineStage stage) const {
    const ast::Function* decl = fn->Declaration();
    const core::type::Type* ret = fn->ReturnType();
    // A null return type counts as void. Every later use of ret sits behind !returns_void, which
    // is what makes those dereferences valid.
    const bool returns_void = ret == nullptr || ret->Is<core::type::Void>();

    for (auto* attr : decl->attributes) {
        // An ordinary function has stage kNone, which also differs from kCompute, so the attribute
        // is refused there as well as on vertex and fragment entry points.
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

    // Only a transform makes a function without a body (an intrinsic the backend provides), and
    // it allows one by a disable-validation attribute; any other is refused.
    if (decl->body == nullptr &&
        IsCheckEnabled(decl->attributes, ast::DisabledValidation::kFunctionHasNoBody)) {
        AddError(decl->source) << "function " << decl->name->symbol.NameView() << " has no body";
        return false;
    }

    // The limit itself is allowed: 255 parameters pass and 256 are refused.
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
        // The body can still be null here, for a function whose attribute turned the body check
        // off. Such a function has no flow to analyse, so only its return type is checked.
        if (decl->body != nullptr) {
            auto* body = sem_.Get<sem::Statement>(decl->body);
            // Next among the body's behaviors means that some path runs off the end of the block.
            // For example, a body that is just `if (c) { return 1; }` still contains Next, because
            // the path with c false reaches the closing brace.
            if (body->Behaviors().Contains(sem::Behavior::kNext)) {
                // Points at the closing brace: the last character of the body.
                Source source = decl->body->source;
                // With an end column of 8, begin becomes 8 and then 7, so the range spans only the
                // last column. A column of 0 is left as it is, since there is nothing before it to
                // step back to.
                source.range.begin = source.range.end;
                if (source.range.begin.column > 0) {
                    source.range.begin.column--;
                }
                AddError(source) << "missing return at end of function";
                return false;
            }
        }
    }

    // CheckEntryPoint adds its own errors, so its failure is only passed on. It runs after the
    // general checks and can rely on the return type being void or constructible.
    if (stage != ast::PipelineStage::kNone && !CheckEntryPoint(fn, stage)) {
        return false;
    }

    // Return became Next when the body was resolved; break and continue cannot leave a function.
    sem::Behaviors behaviors = fn->Behaviors();
    // Works on a copy, so that the full set is still there for the message below. Anything left
    // after Next is removed is a fault in the resolver and not in the user's program, hence the
    // internal error.
    behaviors.Remove(sem::Behavior::kNext);
    if (!behaviors.IsEmpty()) {
        std::string names;
        for (auto b : {sem::Behavior::kReturn, sem::Behavior::kBreak, sem::Behavior::kContinue,
                       sem::Behavior::kNext}) {
            // Asks the function's full set and not the reduced copy, so Next is listed too if it
            // was present. The separator is added only once names holds something, giving "A, B"
            // with no leading comma.
            if (fn->Behaviors().Contains(b)) {
                names += names.empty() ? "" : ", ";
                names += sem::BehaviorName(b);
            }
        }
        LUMO_ICE() << "function '" << decl->name->symbol.NameView() << "' behaviors are: {" << names
                   << "}";
        return false;
    }
    return true;
}

// Expects a call whose target is a user function and whose declaration is a call expression;
// neither cast is tested. The parameter current is the statement being resolved, or null at module
// scope. Checks run in the order place, target, argument count, each argument, then use of the
// result, and the first failure ends them.
bool Validator::CheckFunctionCall(const sem::Call* call, const sem::Statement* current) const {
    auto* target = call->Target()->As<sem::Function>();
    auto* decl = call->Declaration()->As<ast::CallExpression>();
    const std::string_view name = target->Declaration()->name->symbol.NameView();
    if (current == nullptr) {
        AddError(decl->source) << "user-declared functions cannot be called at module-scope";
        return false;
    }
    if (target->Declaration()->IsEntryPoint()) {
        AddError(decl->source) << "entry point functions cannot be the target of a function call";
        return false;
    }

    const auto& args = call->Arguments();
    const auto& params = target->Parameters();
    // The counts must agree before the loop, which indexes the parameters by argument position.
    // One argument for two parameters gives "too few ... expected 2, got 1".
    if (args.Length() != params.Length()) {
        AddError(decl->source) << "too " << (args.Length() < params.Length() ? "few" : "many")
                               << " arguments in call to " << style::kFunction << name
                               << lumo::style::kPlain << ", expected " << params.Length()
                               << ", got " << args.Length();
        return false;
    }
    for (size_t i = 0; i < args.Length(); ++i) {
        const core::type::Type* param_type = params[i]->Type();
        // A variable used as an argument has a reference type. Unwrapping it lets the value type
        // be compared, so a `var` of type i32 matches an i32 parameter.
        const core::type::Type* arg_type = args[i]->Type()->UnwrapRef();
        const Source& arg_source = decl->args[i]->source;
        // Types are compared by address, which relies on equal types being the same object. The
        // position is printed from 1, so index 0 is reported as argument 1.
        if (param_type != arg_type) {
            AddError(arg_source) << "type mismatch for argument " << (i + 1) << " in call to "
                                 << style::kFunction << name << lumo::style::kPlain << ", expected "
                                 << style::kType << sem_.TypeNameOf(param_type)
                                 << lumo::style::kPlain << ", got " << style::kType
                                 << sem_.TypeNameOf(arg_type);
            return false;
        }
        auto* param_ptr = param_type->As<core::type::Pointer>();
        // Only pointer parameters go on to the check below, and the language feature lifts that
        // check altogether.
        if (param_ptr == nullptr ||
            Allowed(wgsl::LanguageFeature::kUnrestrictedPointerParameters)) {
            continue;
        }
        // Without unrestricted pointer parameters a pointer argument covers a whole variable.
        const sem::Variable* root = args[i]->RootIdentifier();
        // The root is the variable the pointer expression starts from. It is a reference for
        // something like `&v`, and a pointer when a pointer parameter is handed on, so both forms
        // are tried.
        const core::type::Type* root_type = root ? root->Type() : nullptr;
        auto* root_ptr = root_type ? root_type->As<core::type::Pointer>() : nullptr;
        auto* root_ref = root_type ? root_type->As<core::type::Reference>() : nullptr;
        if (root_ptr == nullptr && root_ref == nullptr) {
            LUMO_ICE() << "LUMO_ASSERT(root_ptr_ty || root_ref_ty)";
            return false;
        }
        // Compares what the whole variable stores with what the argument points at. For `v` of
        // struct type S, `&v` gives S on both sides and passes, while `&v.x` with an f32 member
        // gives S against f32 and is refused.
        const core::type::Type* root_store =
            root_ptr ? root_ptr->StoreType() : root_ref->StoreType();
        if (root_store != arg_type->As<core::type::Pointer>()->StoreType()) {
            AddError(arg_source)
                << "arguments of pointer type must not point to a subset of the originating "
                   "variable";
            return false;
        }
    }

    if (call->Type()->Is<core::type::Void>()) {
        auto* call_stmt = current->Declaration()->As<ast::CallStatement>();
        // Comparing expr with this very call matters, since a call statement can hold nested
        // calls. In `f(g());` the statement's expression is the call of f, so a void g is still
        // reported as used for a value.
        if (call_stmt == nullptr || call_stmt->expr != decl) {
            AddError(decl->source) << "function " << style::kFunction << name << lumo::style::kPlain
                                   << " does not return a value";
            return false;
        }
    }
    return true;
}

// Refuses a call whose result must be used when the call is itself the whole statement. Returns
// true for every other call, including one outside any statement.
bool Validator::CheckMustUse(const sem::Call* call, const sem::Statement* stmt) const {
    if (!call->Target()->MustUse() || stmt == nullptr) {
        return true;
    }
    auto* call_stmt = stmt->Declaration()->As<ast::CallStatement>();
    // A call nested in another expression has its result consumed there. In `f(g());` g passes
    // this check, while f is the one tested further down.
    if (call_stmt == nullptr || call_stmt->expr != call->Declaration()) {
        return true;
    }
    const Source& source = call->Declaration()->source;
    // The kind of target only selects the wording; each branch leads to the same false. Only a
    // user function has a declaration in the program, so only that branch adds a note pointing to
    // it.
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

// The counterpart for builtins of the void check in CheckFunctionCall. It takes the statement from
// the call itself, and passes calls of other targets and builtins that return a value.
bool Validator::CheckBuiltinCallResult(const sem::Call* call) const {
    auto* builtin = call->Target()->As<sem::BuiltinFn>();
    if (builtin == nullptr || !call->Type()->Is<core::type::Void>()) {
        return true;
    }
    // `textureStore(...);` on its own passes here. Inside a larger expression, or with no
    // enclosing statement at all, control falls through to the error.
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
