// Declarations: the dispatch of module-scope declarations, variables, constant assertions,
// functions with their parameters and attributes, and the enable and requires directives.

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

// Hands a module-scope node to the method for its kind and passes on that method's result, where
// false means the declaration failed. A variable gets its checks here, after Variable() has built
// the semantic node; the other kinds leave theirs to the method they are handed to.
bool Resolver::GlobalDeclaration(const ast::Node* decl) {
    if (auto* directive = decl->As<ast::DiagnosticDirective>()) {
        // A pointer into the AST node is kept, not a copy, so the node has to outlive the list.
        // The control is recorded before DiagnosticControl() has judged it.
        module_diagnostic_controls_.Push(&directive->control);
        return DiagnosticControl(directive->control);
    }
    if (auto* enable = decl->As<ast::Enable>()) {
        return Enable(enable);
    }
    if (auto* req = decl->As<ast::Requires>()) {
        return Requires(req);
    }
    if (auto* type_decl = decl->As<ast::TypeDecl>()) {
        return TypeDecl(type_decl);
    }
    if (auto* fn = decl->As<ast::Function>()) {
        return Function(fn);
    }
    if (auto* var = decl->As<ast::Variable>()) {
        // Variable() gives null when it has reported an error, and the null check in the return
        // below then skips the validator.
        auto* sem = Variable(var, /* is_global */ true);
        auto* global = sem ? sem->As<sem::GlobalVariable>() : nullptr;
        // The order matters: duplicate attributes are refused before the checks of the global
        // itself. Those receive override_ids_, which Variable() has just extended, so an `@id`
        // claimed by an earlier override can be found there.
        return global != nullptr && validator_.CheckNoDuplicateAttributes(var->attributes) &&
               validator_.CheckGlobalVariable(global, override_ids_);
    }
    if (auto* assertion = decl->As<ast::ConstAssert>()) {
        return ConstAssert(assertion);
    }
    // Reached when a node kind has no branch above. A new kind of module-scope declaration needs
    // one, or it ends here as an internal error.
    LUMO_ICE() << "Switch() matched no cases. Type: " << decl->TypeInfo().name;
    return false;
}

// Resolves the expressions that an internal attribute depends on while in_internal_attribute_ is
// set, so that code further down the call chain can tell where it is being called from.
bool Resolver::InternalAttribute(const ast::InternalAttribute* attr) {
    // The previous value is kept rather than assuming false, so a nested call does not clear the
    // flag for the attribute around it.
    const bool outer = in_internal_attribute_;
    in_internal_attribute_ = true;
    bool ok = true;
    for (auto* dep : attr->dependencies) {
        if (Expression(dep) == nullptr) {
            ok = false;
            // Leaves the loop instead of returning, so that the flag is restored on failure too.
            break;
        }
    }
    in_internal_attribute_ = outer;
    return ok;
}

// Evaluates the number inside attributes such as `@location(1)`: picks expression and wording by
// attribute kind, evaluates under a constant-only constraint, then checks type and range. `out` is
// written just on success; on failure it keeps the caller's value and an error has been reported.
bool Resolver::InterfaceAttributeValue(const ast::Attribute* attr, uint32_t& out) {
    const ast::Expression* expr = nullptr;
    const char* name = nullptr;
    const char* description = nullptr;
    // Changes both the accepted range and the wording of the errors below. It is set for
    // `@blend_src`, whose value may be 0 or 1.
    bool zero_or_one = false;
    if (auto* a = attr->As<ast::LocationAttribute>()) {
        expr = a->expression, name = "@location", description = "@location value";
    } else if (auto* c = attr->As<ast::ColorAttribute>()) {
        expr = c->expression, name = "@color", description = "@color value";
    } else if (auto* b = attr->As<ast::BlendSrcAttribute>()) {
        expr = b->expression, name = "@blend_src", description = "@blend_src value";
        zero_or_one = true;
    } else if (auto* bi = attr->As<ast::BindingAttribute>()) {
        expr = bi->expression, name = description = "@binding";
    } else if (auto* g = attr->As<ast::GroupAttribute>()) {
        expr = g->expression, name = description = "@group";
    } else if (auto* i = attr->As<ast::InputAttachmentIndexAttribute>()) {
        expr = i->expression, name = description = "@input_attachment_index";
    } else if (auto* id = attr->As<ast::IdAttribute>()) {
        expr = id->expression, name = description = "@id";
    } else {
        LUMO_ICE() << "no attribute value for " << attr->TypeInfo().name;
        return false;
    }
    // The constraint is a member that nested expression methods consult, so the outer one is saved
    // and put back right after the evaluation. Restoring it before the null check keeps the early
    // return from leaving the constant-only rule in force for later code.
    auto saved = stage_constraint_;
    stage_constraint_ = {core::EvaluationStage::kConstant, description};
    // Materializing gives an abstract literal a concrete type. Without it the plain 1 in
    // `@location(1)` would still be an abstract integer and fail the i32 or u32 check below.
    auto* v = Materialize(ValueExpression(expr));
    stage_constraint_ = saved;
    if (v == nullptr) {
        return false;
    }
    if (!v->Type()->IsAnyOf<core::type::I32, core::type::U32>()) {
        if (zero_or_one) {
            AddError(attr->source) << name << " value must be i32 or u32";
        } else {
            AddError(attr->source) << name << " must be an i32 or u32 value";
        }
        return false;
    }
    // 64 signed bits hold both accepted types unchanged: -1i stays negative and 4294967295u stays
    // positive, so one comparison serves both.
    const int64_t value = v->ConstantValue() ? v->ConstantValue()->ValueAs<int64_t>() : 0;
    // For a zero-or-one value the cast to unsigned folds two tests into one: -1 becomes
    // 18446744073709551615, which is greater than 1 and is refused just like 2.
    if (zero_or_one ? static_cast<uint64_t>(value) > 1 : value < 0) {
        AddError(attr->source) << name
                               << (zero_or_one ? " value must be zero or one"
                                               : " value must be non-negative");
        return false;
    }
    // Variable() narrows an accepted `@id` to uint16_t, so kOverrideIdLimit must not be raised
    // beyond what 16 bits hold, 65535, without changing that cast as well.
    if (attr->Is<ast::IdAttribute>() && value > kOverrideIdLimit) {
        AddError(attr->source) << name << " value must be between 0 and " << kOverrideIdLimit;
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// Works in two passes. The first resolves the arguments and collects their types; the second
// converts them to one common type and checks the values. With a u32 override n,
// `@workgroup_size(n, 1)` has the common type u32 and yields the size {no value, 1, 1}.
bool Resolver::WorkgroupSize(const ast::WorkgroupAttribute* attr, sem::Function* func) {
    const ast::Expression* args[3] = {attr->x, attr->y, attr->z};
    Vector<const sem::ValueExpression*, 3> values;
    Vector<const core::type::Type*, 3> types;
    for (auto* arg : args) {
        // y and z may be absent. Stopping at the first gap keeps values[i] and args[i] in step,
        // which the error positions in the second pass rely on.
        if (arg == nullptr) {
            break;
        }
        auto* v = ValueExpression(arg);
        if (v == nullptr) {
            return false;
        }
        auto* ty = v->Type()->UnwrapRef();
        // Override-expressions are allowed here, unlike in the attributes above, so stage and type
        // are tested by hand instead of through stage_constraint_.
        if (!ty->IsAnyOf<core::type::I32, core::type::U32, core::type::AbstractInt>() ||
            (v->Stage() != core::EvaluationStage::kConstant &&
             v->Stage() != core::EvaluationStage::kOverride)) {
            AddError(arg->source) << "@workgroup_size argument must be a constant or "
                                     "override-expression of type abstract-integer, i32 or u32";
            return false;
        }
        values.Push(v);
        types.Push(ty);
    }
    // An abstract integer adapts to a concrete neighbour, but 1u beside 2i has no common type, and
    // the attribute as a whole is reported.
    const core::type::Type* common = core::type::Type::Common(types);
    if (common == nullptr) {
        AddError(attr->source)
            << "@workgroup_size arguments must be of the same type, either i32 or u32";
        return false;
    }
    // With abstract arguments alone, as in `@workgroup_size(8, 8)`, there is no concrete type to
    // follow, so i32 is used.
    if (common->Is<core::type::AbstractInt>()) {
        common = types_.Get<core::type::I32>();
    }
    // Dimensions not written stay 1. An empty optional marks a dimension that depends on an
    // override, whose number is not known yet.
    std::array<std::optional<uint32_t>, 3> size{1u, 1u, 1u};
    uint64_t product = 1;
    for (size_t i = 0; i < values.Length(); ++i) {
        auto* v = Materialize(values[i], common);
        if (v == nullptr) {
            return false;
        }
        if (v->ConstantValue() == nullptr) {
            size[i] = std::nullopt;
        } else {
            const int64_t n = v->ConstantValue()->ValueAs<int64_t>();
            // Refuses zero as well as negative values, which also makes the cast to uint32_t below
            // exact.
            if (n < 1) {
                AddError(args[i]->source) << "@workgroup_size argument must be at least 1";
                return false;
            }
            size[i] = static_cast<uint32_t>(n);
        }
        // Both factors are at most 0xffffffff, since the product was checked in the round before,
        // so the multiplication cannot overflow 64 bits. Checking once after the loop would lose
        // that. For 65536 by 65536 the product is 4294967296, one above the limit, and the second
        // argument gets the error. An override dimension counts as 1 here.
        product *= size[i].value_or(1);
        if (product > 0xffffffffu) {
            AddError(args[i]->source) << "total workgroup grid size cannot exceed 0xffffffff";
            return false;
        }
    }
    // Stored after the loop, so a failing argument leaves the function's size untouched.
    func->SetWorkgroupSize(size);
    return true;
}

// Returns false in each case, so that callers can report and fail in one return statement. `use`
// completes the sentence, as in "@id is not valid for functions".
bool Resolver::ErrorInvalidAttribute(const ast::Attribute* attr, std::string_view use) {
    AddError(attr->source) << "@" << attr->Name() << " is not valid for " << use;
    return false;
}

// Builds the semantic node of a const, override, let or var: declared type first, then attributes,
// then initializer, and finally type, stage and address space according to the kind. Null means
// that an error was reported. The node enters sem_info_ at the very end, so a failed variable is
// not registered there.
sem::Variable* Resolver::Variable(const ast::Variable* var, bool is_global) {
    if (!is_global) {
        Mark(var);  // the driver marks module-scope declarations
    }
    Mark(var->name);
    auto& types = types_;

    sem::Variable* sem = nullptr;
    // Kept as made rather than cast back from `sem`: g++ 12 at -O3 then took the cast's result
    // for a local variable and warned falsely (-Wstringop-overflow) at SetBindingPoint.
    sem::GlobalVariable* global = nullptr;
    if (is_global) {
        sem = global = builder_.create<sem::GlobalVariable>(var);
    } else if (var->Is<ast::Parameter>()) {
        LUMO_ICE() << "parameters are resolved by Function()";
        return nullptr;
    } else {
        // A local variable remembers the statement being resolved, so current_statement_ must
        // already be that of its declaration.
        sem = builder_.create<sem::LocalVariable>(var, current_statement_);
    }

    // Global-reference observers: overrides and module-scope vars collect the overrides their
    // parts reference.
    const bool observes = global != nullptr && var->IsAnyOf<ast::Override, ast::Var>();
    if (observes) {
        // For `override n = m * 2u` the observer runs when m is resolved inside n's initializer.
        // It adds m and then the overrides m has already collected, so the set is transitive
        // without walking the initializers again.
        global_reference_observers_.Push([global](const sem::GlobalVariable* ref) {
            if (ref->Declaration()->Is<ast::Override>()) {
                global->AddTransitivelyReferencedOverride(ref);
                for (auto* o : ref->TransitivelyReferencedOverrides()) {
                    global->AddTransitivelyReferencedOverride(o);
                }
            }
        });
    }
    // Has to run once on each way out up to the end of the initializer. An early return without it
    // would leave this variable's observer on the stack, where it would collect the overrides of
    // later declarations.
    auto pop_observer = [&] {
        if (observes) {
            global_reference_observers_.Pop();
        }
    };

    // Null here means that no type was written; a written type that fails to resolve returns at
    // once. The code below depends on that difference.
    const core::type::Type* declared = nullptr;
    if (var->type) {
        declared = Type(var->type);
        if (declared == nullptr) {
            pop_observer();
            return nullptr;
        }
    }

    // Attributes: @id on overrides; @group, @binding and @input_attachment_index on module-scope
    // vars; internal attributes on lets and vars. Anything else names the declaration refusing it.
    std::optional<uint32_t> group, binding, input_attachment_index;
    for (auto* attr : var->attributes) {
        Mark(attr);
        bool ok = true;
        if (var->Is<ast::Override>() && attr->Is<ast::IdAttribute>()) {
            uint32_t value = 0;
            ok = InterfaceAttributeValue(attr, value);
            if (ok) {
                // A repeated identifier keeps its first claimant; the validator reports the repeat.
                global->SetOverrideId(OverrideId{static_cast<uint16_t>(value)});
                override_ids_.Add(value, sem);
            }
        } else if (is_global && var->Is<ast::Var>() &&
                   attr->IsAnyOf<ast::GroupAttribute, ast::BindingAttribute,
                                 ast::InputAttachmentIndexAttribute>()) {
            // Stays 0 if the evaluation fails. The optional chosen below is then set to 0 all the
            // same, without effect, because the test of `ok` leaves the function.
            uint32_t v = 0;
            ok = InterfaceAttributeValue(attr, v);
            (attr->Is<ast::GroupAttribute>()     ? group
             : attr->Is<ast::BindingAttribute>() ? binding
                                                 : input_attachment_index) = v;
        } else if (auto* internal = attr->As<ast::InternalAttribute>();
                   internal != nullptr && var->IsAnyOf<ast::Let, ast::Var>()) {
            ok = InternalAttribute(internal);
        } else if (var->Is<ast::Var>()) {
            ok = ErrorInvalidAttribute(attr,
                                       is_global ? "module-scope 'var'" : "function-scope 'var'");
        } else {
            // Appended: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside "'" + a temporary.
            ok =
                ErrorInvalidAttribute(attr, std::string("'").append(var->Kind()) + "' declaration");
        }
        // The single exit for a refused attribute, so the branches above just set `ok` and need
        // not care about the observer.
        if (!ok) {
            pop_observer();
            return nullptr;
        }
    }
    // `global` is not null here or in the next step, because these optionals are filled for
    // module-scope vars alone.
    if (input_attachment_index) {
        global->SetInputAttachmentIndex(input_attachment_index);
    }
    // The binding point is set just when both halves are present: `@group(0) @binding(1)` gives
    // {0, 1}, while one without the other leaves it unset.
    if (group && binding) {
        global->SetBindingPoint(BindingPoint{*group, *binding});
    }

    const sem::ValueExpression* init = nullptr;
    if (var->initializer) {
        // The kind of declaration decides how early its initializer must be known. A let or a
        // function-scope var matches no branch and keeps the constraint already in force.
        auto saved = stage_constraint_;
        if (var->Is<ast::Const>()) {
            stage_constraint_ = {core::EvaluationStage::kConstant, "const initializer"};
        } else if (var->Is<ast::Override>()) {
            stage_constraint_ = {core::EvaluationStage::kOverride, "override initializer"};
        } else if (is_global) {
            stage_constraint_ = {core::EvaluationStage::kOverride, "module-scope var initializer"};
        }
        // The variable's store type may be taken from this expression, so an initializer that
        // names a var has to be turned from a reference into the value it holds.
        init = Load(ValueExpression(var->initializer));
        // Restored before the null check, so a failed initializer does not leave its constraint
        // behind.
        stage_constraint_ = saved;
        if (init == nullptr) {
            pop_observer();
            return nullptr;
        }
        // A const keeps an abstract type unless one is declared.
        if (declared != nullptr || !var->Is<ast::Const>()) {
            // With a declared type the initializer is converted to it; with none an abstract value
            // takes its default concrete type, so `let x = 1;` becomes an i32 while `const x = 1;`
            // stays abstract.
            init = Materialize(init, declared);
            if (init == nullptr) {
                pop_observer();
                return nullptr;
            }
        }
        // Without a declared type there is nothing to compare, since the store type below is then
        // the initializer's own.
        if (declared != nullptr && !validator_.CheckVariableInitializer(var, declared, init)) {
            pop_observer();
            return nullptr;
        }
    }
    // Type, attributes and initializer are done, so nothing further is observed. The returns below
    // this line must not pop again.
    pop_observer();
    // The declared type wins over the initializer's. Neither being present is the error reported
    // next.
    const core::type::Type* store = declared ? declared : (init ? init->Type() : nullptr);
    if (store == nullptr) {
        AddError(var->source) << var->Kind() << " declaration requires a type or initializer";
        return nullptr;
    }
    sem->SetInitializer(init);

    if (var->Is<ast::Const>()) {
        sem->SetType(store);
        sem->SetStage(core::EvaluationStage::kConstant);
        sem->SetConstantValue(init->ConstantValue());
    } else if (var->Is<ast::Override>()) {
        sem->SetType(store);
        // The stage is kOverride even if the initializer is a constant, and no constant value is
        // stored, because pipeline creation may supply another number.
        sem->SetStage(core::EvaluationStage::kOverride);
    } else if (var->Is<ast::Let>()) {
        sem->SetType(store);
    } else if (auto* v = var->As<ast::Var>()) {
        // For a module-scope var kUndefined means "not decided yet" and is settled in the steps
        // below; a function-scope var starts with its final default.
        core::AddressSpace space =
            is_global ? core::AddressSpace::kUndefined : core::AddressSpace::kFunction;
        if (v->declared_address_space) {
            auto* expr = sem_.AsAddressSpace(Expression(v->declared_address_space));
            if (expr == nullptr) {
                return nullptr;
            }
            space = expr->Value();
        }
        core::Access access = core::Access::kUndefined;
        if (v->declared_access) {
            auto* expr = sem_.AsAccess(Expression(v->declared_access));
            if (expr == nullptr) {
                return nullptr;
            }
            access = expr->Value();
        }
        // Has to come before the test for a missing address space: `var t : texture_2d<f32>` is
        // written without one and gets kHandle here instead of the error.
        if (space == core::AddressSpace::kUndefined && store->IsHandle()) {
            space = core::AddressSpace::kHandle;
        }
        if (space == core::AddressSpace::kUndefined) {
            AddError(var->source) << "module-scope 'var' declarations that are not of texture or "
                                     "sampler types must provide an address space";
            return nullptr;
        }
        if (access == core::Access::kUndefined) {
            // Resources and push constants are read-only unless declared otherwise.
            access = space == core::AddressSpace::kHandle ||
                             space == core::AddressSpace::kPushConstant ||
                             space == core::AddressSpace::kStorage ||
                             space == core::AddressSpace::kUniform
                         ? core::Access::kRead
                         : core::Access::kReadWrite;
        }
        // Errors about the type in this address space point at the written type, or at the
        // declaration when the type came from the initializer.
        if (!ApplyAddressSpaceUsage(space, store, var->type ? var->type->source : var->source)) {
            return nullptr;
        }
        sem->SetAddressSpace(space);
        sem->SetAccess(access);
        // A var has a reference type, unlike the other kinds, which have the store type itself.
        // Expressions that name it therefore need a load before their value can be used.
        sem->SetType(types.ref(space, store, access));
    }

    sem_info_.Add(var, sem);
    // Local variables are also listed in the enclosing compound statement. The cast fits because a
    // non-global variable was created as a sem::LocalVariable above.
    if (!is_global && current_compound_statement_ != nullptr) {
        current_compound_statement_->AddDecl(sem->As<sem::LocalVariable>());
    }
    return sem;
}

// Serves assertions at module scope and inside functions alike. The condition is evaluated under a
// constant-only constraint, and false is returned for a condition that fails to resolve, has the
// wrong type or is false.
bool Resolver::ConstAssert(const ast::ConstAssert* assertion) {
    // The driver and the statement list mark the assertion.
    auto saved = stage_constraint_;
    stage_constraint_ = {core::EvaluationStage::kConstant, "const assertion"};
    auto* cond = ValueExpression(assertion->condition);
    stage_constraint_ = saved;
    if (cond == nullptr) {
        return false;
    }
    if (!cond->Type()->Is<core::type::Bool>()) {
        AddError(assertion->condition->source) << "const assertion condition must be a bool, got '"
                                               << sem_.TypeNameOf(cond->Type()) << "'";
        return false;
    }
    // Reads the value without a null check, relying on the constraint above: a condition that
    // resolved as a constant expression carries its value. `!(false && b)` qualifies even with a
    // runtime b, since the left side already decides it.
    if (!cond->ConstantValue()->ValueAs<bool>()) {
        AddError(assertion->source) << "const assertion failed";
        return false;
    }
    return true;
}

// Wraps FunctionInternal(), which has many early returns, so that the scope of diagnostic filters
// is popped in one place whatever happens inside.
bool Resolver::Function(const ast::Function* fn) {
    Mark(fn->name);
    auto* func = builder_.create<sem::Function>(fn);
    // Registered before its parts are resolved, so the semantic function can be looked up even if
    // the rest fails.
    sem_info_.Add(fn, func);

    // The function's own @diagnostic attributes fill a scope of their own.
    diagnostic_filters_.Push();
    const bool ok = FunctionInternal(fn, func);
    diagnostic_filters_.Pop();
    return ok;
}

// Resolves a function in a fixed order: attributes, diagnostic severities, parameters, return
// type, body, validation. A failing step ends the function there. The entry point bookkeeping at
// the end relies on the body having recorded what it calls.
bool Resolver::FunctionInternal(const ast::Function* fn, sem::Function* func) {
    // The function collects the globals its attributes and its body reference: an override
    // that sizes the workgroup is as much an input of the function as one its body reads.
    auto observe_globals = [this, func] {
        // Pushed twice, around the attributes and around the body, and popped in between, so
        // globals named by parameter or return type attributes are not recorded. The attributes
        // come first, which puts an override from `@workgroup_size` ahead of those the body names.
        global_reference_observers_.Push([func](const sem::GlobalVariable* global) {
            func->AddDirectlyReferencedGlobal(global);
            func->AddTransitivelyReferencedGlobal(global);
        });
    };
    observe_globals();
    const bool attributes_ok = FunctionAttributes(fn, func);
    // Popped before the result is looked at, so the early return below does not leave the observer
    // active.
    global_reference_observers_.Pop();
    if (!attributes_ok) {
        return false;
    }
    // A transform may relax the rules of the return type's attributes.
    bool relaxed = false;
    for (auto* attr : fn->attributes) {
        if (auto* dv = attr->As<ast::DisableValidationAttribute>();
            dv != nullptr && dv->validation == ast::DisabledValidation::kFunctionParameter) {
            relaxed = true;
        }
    }
    if (!DiagnosticAttributes(fn->attributes)) {
        return false;
    }
    // Comes after the `@diagnostic` attributes have been read into the scope that Function()
    // pushed, so the function's own settings are included in the severities it gets.
    ApplyDiagnosticSeverities(func);

    uint32_t index = 0;
    Hashmap<Symbol, Source, 8> param_names;
    for (auto* param : fn->params) {
        Mark(param);
        Mark(param->name);
        // For `fn f(a : i32, a : f32)` the error is placed at the second a and the note at the
        // first, whose position the map holds for this purpose.
        if (auto* previous = param_names.Get(param->name->symbol)) {
            AddError(param->source)
                << "redefinition of parameter '" << param->name->symbol.NameView() << "'";
            AddNote(*previous) << "previous definition is here";
            return false;
        }
        param_names.Add(param->name->symbol, param->source);
        std::optional<uint32_t> location, color;
        for (auto* attr : param->attributes) {
            Mark(attr);
            // Tested before the entry point rule, so internal attributes are accepted on
            // parameters of any function.
            if (auto* internal = attr->As<ast::InternalAttribute>()) {
                if (!InternalAttribute(internal)) {
                    return false;
                }
                continue;
            }
            // `@color` is deliberately absent from this list of names: on an ordinary function it
            // gets the plain "function parameters" wording, and on an entry point the branch below
            // handles it.
            const bool interface =
                attr->IsAnyOf<ast::LocationAttribute, ast::BuiltinAttribute,
                              ast::InvariantAttribute, ast::InterpolateAttribute>();
            if (!fn->IsEntryPoint()) {
                return ErrorInvalidAttribute(attr, interface ? "non-entry point function parameters"
                                                             : "function parameters");
            }
            if (attr->IsAnyOf<ast::LocationAttribute, ast::ColorAttribute>()) {
                uint32_t v = 0;
                if (!InterfaceAttributeValue(attr, v)) {
                    return false;
                }
                (attr->Is<ast::LocationAttribute>() ? location : color) = v;
            } else if (!interface) {
                return ErrorInvalidAttribute(attr, "function parameters");
            }
        }
        auto* ty = Type(param->type);
        if (ty == nullptr) {
            return false;
        }
        // The index is the parameter's position, counted from 0. It advances just when a parameter
        // is created, which matches the source order because a failure ends the function.
        auto* p = builder_.create<sem::Parameter>(param, index++, ty);
        p->SetLocation(location);
        p->SetColor(color);
        p->SetOwner(func);
        func->AddParameter(p);
        sem_info_.Add(param, p);
        if (!validator_.CheckNoDuplicateAttributes(param->attributes) ||
            !validator_.CheckParameter(p)) {
            return false;
        }
    }

    // A function without a written return type gets void, so the return type is set to a real type
    // and not to null.
    const core::type::Type* ret = types_.Get<core::type::Void>();
    if (fn->return_type) {
        ret = Type(fn->return_type);
        if (ret == nullptr) {
            return false;
        }
    }
    func->SetReturnType(ret);
    for (auto* attr : fn->return_type_attributes) {
        Mark(attr);
        // Stands before the test for internal attributes, so unlike parameters the return type of
        // an ordinary function accepts no attribute at all.
        if (!fn->IsEntryPoint()) {
            return ErrorInvalidAttribute(attr, "non-entry point function return types");
        }
        if (auto* internal = attr->As<ast::InternalAttribute>()) {
            if (!InternalAttribute(internal)) {
                return false;
            }
        } else if (attr->Is<ast::LocationAttribute>() ||
                   (relaxed && attr->IsAnyOf<ast::BlendSrcAttribute, ast::BindingAttribute,
                                             ast::GroupAttribute>())) {
            uint32_t v = 0;
            if (!InterfaceAttributeValue(attr, v)) {
                return false;
            }
            if (attr->Is<ast::LocationAttribute>()) {
                func->SetReturnLocation(v);
            } else if (attr->Is<ast::BlendSrcAttribute>()) {
                func->SetReturnBlendSrc(v);
            }
        } else if (!attr->IsAnyOf<ast::BuiltinAttribute, ast::InterpolateAttribute,
                                  ast::InvariantAttribute>()) {
            return ErrorInvalidAttribute(attr, "entry point return types");
        }
    }

    if (!validator_.CheckNoDuplicateAttributes(fn->return_type_attributes)) {
        return false;
    }
    // Entered before the body is resolved, in declaration order, so an entry point whose body
    // fails is listed as well.
    if (fn->IsEntryPoint()) {
        entry_points_.Push(func);
    }

    observe_globals();
    // Tells the statements of the body which function they belong to. It is set for the body alone
    // and cleared before the validator runs.
    current_function_ = func;
    // A function without a body (an intrinsic helper a transform made) keeps the behaviour
    // {Next}; the validator refuses it unless a transform allowed it.
    bool ok = true;
    if (fn->body != nullptr) {
        auto* body = builder_.create<sem::FunctionBlockStatement>(func);
        Mark(fn->body);
        ok = BlockStatement(fn->body, body);
        if (ok) {
            // A function's behaviour is its body's with Return replaced by Next: a call of it
            // returns to the caller, it does not leave the caller's function.
            sem::Behaviors behaviors = body->Behaviors();
            if (behaviors.Contains(sem::Behavior::kReturn)) {
                behaviors.Remove(sem::Behavior::kReturn);
                behaviors.Add(sem::Behavior::kNext);
            }
            func->Behaviors() = behaviors;
        }
    }
    // Both resets come before `ok` is tested, so a failed body leaves neither the current function
    // nor the observer behind.
    current_function_ = nullptr;
    global_reference_observers_.Pop();
    // The validator is skipped when the body failed, since it would look at a half-resolved
    // function.
    if (!ok || !validator_.CheckFunction(func, fn->PipelineStage())) {
        return false;
    }
    if (fn->IsEntryPoint()) {
        // A finished entry point is an ancestor of everything it reaches, and of itself.
        for (auto* callee : func->TransitivelyCalledFunctions()) {
            const_cast<sem::Function*>(callee)->AddAncestorEntryPoint(func);
        }
        func->AddAncestorEntryPoint(func);
    }
    return true;
}

// Runs while the caller's observer is active, which is how overrides in `@workgroup_size` become
// referenced globals of the function. Stage, diagnostic and must-use attributes are merely
// accepted here; the diagnostic ones are processed by FunctionInternal() afterwards.
bool Resolver::FunctionAttributes(const ast::Function* fn, sem::Function* func) {
    for (auto* attr : fn->attributes) {
        Mark(attr);
        if (auto* wg = attr->As<ast::WorkgroupAttribute>()) {
            if (!WorkgroupSize(wg, func)) {
                return false;
            }
        } else if (auto* internal = attr->As<ast::InternalAttribute>()) {
            if (!InternalAttribute(internal)) {
                return false;
            }
        } else if (!attr->IsAnyOf<ast::StageAttribute, ast::DiagnosticAttribute,
                                  ast::MustUseAttribute>()) {
            return ErrorInvalidAttribute(attr, "functions");
        }
    }
    return true;
}

}  // namespace lumo::resolver
