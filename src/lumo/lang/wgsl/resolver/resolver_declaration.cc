// Declarations: the dispatch of module-scope declarations, variables, constant assertions,
// functions with their parameters and attributes, and the enable and requires directives.

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

bool Resolver::GlobalDeclaration(const ast::Node* decl) {
    if (auto* directive = decl->As<ast::DiagnosticDirective>()) {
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
        auto* sem = Variable(var, /* is_global */ true);
        // TODO(32): the validator's duplicate-attribute and module-scope variable checks.
        return sem != nullptr && sem->Is<sem::GlobalVariable>();
    }
    if (auto* assertion = decl->As<ast::ConstAssert>()) {
        return ConstAssert(assertion);
    }
    LUMO_ICE() << "Switch() matched no cases. Type: " << decl->TypeInfo().name;
    return false;
}

bool Resolver::AttributeValue(const ast::Expression* expr, const char* name, int64_t& value) {
    auto saved = stage_constraint_;
    stage_constraint_ = {core::EvaluationStage::kConstant, name};
    auto* v = Materialize(ValueExpression(expr));
    stage_constraint_ = saved;
    if (v == nullptr) {
        return false;
    }
    if (!v->Type()->IsAnyOf<core::type::I32, core::type::U32>() || v->ConstantValue() == nullptr) {
        AddError(expr->source) << name << " must be an 'i32' or 'u32' value";
        return false;
    }
    value = v->ConstantValue()->ValueAs<int64_t>();
    return true;
}

sem::Variable* Resolver::Variable(const ast::Variable* var, bool is_global) {
    if (!is_global) {
        Mark(var);  // the driver marks module-scope declarations
    }
    Mark(var->name);
    auto& types = builder_.Types();

    sem::Variable* sem = nullptr;
    if (is_global) {
        sem = builder_.create<sem::GlobalVariable>(var);
    } else if (var->Is<ast::Parameter>()) {
        LUMO_ICE() << "parameters are resolved by Function()";
        return nullptr;
    } else {
        sem = builder_.create<sem::LocalVariable>(var, current_statement_);
    }

    // Global-reference observers: overrides and module-scope vars collect the overrides their
    // parts reference.
    auto* global = sem->As<sem::GlobalVariable>();
    const bool observes = global != nullptr && var->IsAnyOf<ast::Override, ast::Var>();
    if (observes) {
        global_reference_observers_.Push([global](const sem::GlobalVariable* ref) {
            if (ref->Declaration()->Is<ast::Override>()) {
                global->AddTransitivelyReferencedOverride(ref);
                for (auto* o : ref->TransitivelyReferencedOverrides()) {
                    global->AddTransitivelyReferencedOverride(o);
                }
            }
        });
    }
    auto pop_observer = [&] {
        if (observes) {
            global_reference_observers_.Pop();
        }
    };

    const core::type::Type* declared = nullptr;
    if (var->type) {
        declared = Type(var->type);
        if (declared == nullptr) {
            pop_observer();
            return nullptr;
        }
    }

    // Attributes: @id on overrides, @group and @binding on module-scope vars.
    std::optional<uint32_t> group, binding;
    for (auto* attr : var->attributes) {
        Mark(attr);
        int64_t value = 0;
        if (auto* id = attr->As<ast::IdAttribute>(); id && var->Is<ast::Override>()) {
            if (!AttributeValue(id->expression, "@id", value)) {
                pop_observer();
                return nullptr;
            }
            if (value < 0 || value > kOverrideIdLimit) {
                AddError(attr->source) << "@id value must be between 0 and " << kOverrideIdLimit;
                pop_observer();
                return nullptr;
            }
            if (auto* other = override_ids_.Get(static_cast<uint32_t>(value))) {
                AddError(attr->source) << "@id values must be unique";
                AddNote((*other)->Declaration()->source)
                    << "a override with an ID of " << value << " was previously declared here:";
                pop_observer();
                return nullptr;
            }
            global->SetOverrideId(OverrideId{static_cast<uint16_t>(value)});
            override_ids_.Add(static_cast<uint32_t>(value), sem);
        } else if (auto* g = attr->As<ast::GroupAttribute>(); g && is_global) {
            if (!AttributeValue(g->expression, "@group", value)) {
                pop_observer();
                return nullptr;
            }
            group = static_cast<uint32_t>(value);
        } else if (auto* b = attr->As<ast::BindingAttribute>(); b && is_global) {
            if (!AttributeValue(b->expression, "@binding", value)) {
                pop_observer();
                return nullptr;
            }
            binding = static_cast<uint32_t>(value);
        } else {
            // TODO(29): the remaining variable attributes and the attribute-context errors.
            NotYetSupported(attr->source, "this variable attribute");
            pop_observer();
            return nullptr;
        }
    }
    if (group && binding) {
        global->SetBindingPoint(BindingPoint{*group, *binding});
    }

    const sem::ValueExpression* init = nullptr;
    if (var->initializer) {
        auto saved = stage_constraint_;
        if (var->Is<ast::Const>()) {
            stage_constraint_ = {core::EvaluationStage::kConstant, "const initializer"};
        } else if (var->Is<ast::Override>()) {
            stage_constraint_ = {core::EvaluationStage::kOverride, "override initializer"};
        } else if (is_global) {
            stage_constraint_ = {core::EvaluationStage::kOverride, "module-scope var initializer"};
        }
        init = Load(ValueExpression(var->initializer));
        stage_constraint_ = saved;
        if (init == nullptr) {
            pop_observer();
            return nullptr;
        }
        // A const keeps an abstract type unless one is declared.
        if (declared != nullptr || !var->Is<ast::Const>()) {
            init = Materialize(init, declared);
            if (init == nullptr) {
                pop_observer();
                return nullptr;
            }
        }
        if (declared != nullptr && core::type::Type::ConversionRank(init->Type(), declared) != 0) {
            // TODO(32): Validator::VariableInitializer.
            AddError(var->initializer->source)
                << "cannot initialize " << var->Kind() << " of type " << style::kType
                << sem_.TypeNameOf(declared) << lumo::style::kPlain << " with value of type "
                << style::kType << sem_.TypeNameOf(init->Type());
            pop_observer();
            return nullptr;
        }
    }
    pop_observer();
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
        sem->SetStage(core::EvaluationStage::kOverride);
    } else if (var->Is<ast::Let>()) {
        sem->SetType(store);
    } else if (auto* v = var->As<ast::Var>()) {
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
        if (space == core::AddressSpace::kUndefined && store->IsHandle()) {
            space = core::AddressSpace::kHandle;
        }
        if (space == core::AddressSpace::kUndefined) {
            AddError(var->source) << "module-scope 'var' declarations that are not of texture or "
                                     "sampler types must provide an address space";
            return nullptr;
        }
        if (access == core::Access::kUndefined) {
            access = space == core::AddressSpace::kStorage || space == core::AddressSpace::kUniform
                         ? core::Access::kRead
                         : core::Access::kReadWrite;
        }
        if (!ApplyAddressSpaceUsage(space, store, var->type ? var->type->source : var->source)) {
            return nullptr;
        }
        sem->SetAddressSpace(space);
        sem->SetAccess(access);
        sem->SetType(types.ref(space, store, access));
    }

    builder_.Sem().Add(var, sem);
    if (!is_global && current_compound_statement_ != nullptr) {
        current_compound_statement_->AddDecl(sem->As<sem::LocalVariable>());
    }
    return sem;
}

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
    if (!cond->ConstantValue()->ValueAs<bool>()) {
        AddError(assertion->source) << "const assertion failed";
        return false;
    }
    return true;
}

bool Resolver::Function(const ast::Function* fn) {
    Mark(fn->name);
    auto* func = builder_.create<sem::Function>(fn);
    builder_.Sem().Add(fn, func);

    // The function's own @diagnostic attributes fill a scope of their own.
    diagnostic_filters_.Push();
    const bool ok = FunctionInternal(fn, func);
    diagnostic_filters_.Pop();
    return ok;
}

bool Resolver::FunctionInternal(const ast::Function* fn, sem::Function* func) {
    for (auto* attr : fn->attributes) {
        Mark(attr);
        if (!attr->IsAnyOf<ast::StageAttribute, ast::DiagnosticAttribute>()) {
            // TODO(29): @workgroup_size, @must_use and the attribute contexts.
            return NotYetSupported(attr->source, "this function attribute");
        }
    }
    if (!DiagnosticAttributes(fn->attributes)) {
        return false;
    }
    ApplyDiagnosticSeverities(func);

    uint32_t index = 0;
    for (auto* param : fn->params) {
        Mark(param);
        Mark(param->name);
        if (!param->attributes.IsEmpty()) {
            // TODO(29): entry-point parameter attributes.
            return NotYetSupported(param->attributes[0]->source, "this parameter attribute");
        }
        auto* ty = Type(param->type);
        if (ty == nullptr) {
            return false;
        }
        auto* p = builder_.create<sem::Parameter>(param, index++, ty);
        p->SetOwner(func);
        func->AddParameter(p);
        builder_.Sem().Add(param, p);
    }

    const core::type::Type* ret = builder_.Types().Get<core::type::Void>();
    if (fn->return_type) {
        ret = Type(fn->return_type);
        if (ret == nullptr) {
            return false;
        }
    }
    func->SetReturnType(ret);
    for (auto* attr : fn->return_type_attributes) {
        Mark(attr);
        int64_t value = 0;
        if (auto* loc = attr->As<ast::LocationAttribute>()) {
            if (!AttributeValue(loc->expression, "@location", value)) {
                return false;
            }
            func->SetReturnLocation(static_cast<uint32_t>(value));
        } else if (!attr->Is<ast::BuiltinAttribute>()) {
            // TODO(29): the remaining return-type attributes.
            return NotYetSupported(attr->source, "this return type attribute");
        }
    }

    if (fn->IsEntryPoint()) {
        entry_points_.Push(func);
    }

    // The function collects the globals its body references.
    global_reference_observers_.Push([func](const sem::GlobalVariable* global) {
        func->AddDirectlyReferencedGlobal(global);
        func->AddTransitivelyReferencedGlobal(global);
    });
    current_function_ = func;
    auto* body = builder_.create<sem::FunctionBlockStatement>(func);
    Mark(fn->body);
    const bool ok = BlockStatement(fn->body, body);
    if (ok) {
        func->Behaviors() = body->Behaviors();
    }
    current_function_ = nullptr;
    global_reference_observers_.Pop();
    // TODO(29): behaviours, the missing-return check and Validator::Function.
    return ok;
}

}  // namespace lumo::resolver
