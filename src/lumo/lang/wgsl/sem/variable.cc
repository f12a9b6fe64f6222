// Semantic variables and variable users.

#include "lumo/lang/wgsl/sem/variable.h"

#include "lumo/lang/core/type/memory_view.h"

// Implements variables of module scope, function scope and parameter lists, and the expressions
// that name them. A variable gathers its users through AddUser, while a VariableUser takes its
// type and root identifier from the variable.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Variable);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::GlobalVariable);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::LocalVariable);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Parameter);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::VariableUser);

namespace lumo::sem {

Variable::Variable(const ast::Variable* declaration) : declaration_(declaration) {}

Variable::~Variable() = default;

// The same user passed twice counts twice. A local variable matches neither cast, so only its
// count grows.
void Variable::AddUser(const VariableUser* user) {
    ++user_count_;
    if (auto* global = As<GlobalVariable>()) {
        global->users_.Push(user);
    } else if (auto* param = As<Parameter>()) {
        param->users_.Push(user);
    }
}

GlobalVariable::GlobalVariable(const ast::Variable* declaration) : Base(declaration) {}

GlobalVariable::~GlobalVariable() = default;

void GlobalVariable::AddTransitivelyReferencedOverride(const GlobalVariable* var) {
    // Add() returns false for a known override, which ends the recursion even on a cycle. The set
    // of var is read only now: if B holds {C}, adding B to A yields {B, C}, but an override that
    // joins B later does not reach A through this call.
    if (transitively_referenced_overrides_.Add(var)) {
        for (auto* ref : var->TransitivelyReferencedOverrides()) {
            AddTransitivelyReferencedOverride(ref);
        }
    }
}

LocalVariable::LocalVariable(const ast::Variable* declaration, const sem::Statement* statement)
    : Base(declaration), statement_(statement) {}

LocalVariable::~LocalVariable() = default;

Parameter::Parameter(const ast::Variable* declaration,
                     uint32_t index,
                     const core::type::Type* type,
                     core::ParameterUsage usage)
    : Base(declaration), index_(index), usage_(usage) {
    SetType(type);
}

Parameter::~Parameter() = default;

namespace {
const Variable* RootIdentifierOf(const Variable* variable) {
    // A pointer with an initializer (a `let` or parameter of pointer type) refers to the memory
    // of its initializer's root, which is what aliasing and uniformity analysis need to see.
    if (variable->Type() != nullptr && variable->Type()->Is<core::type::Pointer>() &&
        variable->Initializer() != nullptr) {
        // One step is enough, since the initializer's root was resolved when it was built: after
        // `let p = &v; let q = p;` a use of q finds v through the use of p.
        return variable->Initializer()->RootIdentifier();
    }
    return variable;
}
}  // namespace

// Type and root are read once, here, so the variable's type and initializer must be set
// beforehand; a null type trips the base class's assertion.
VariableUser::VariableUser(const ast::Expression* declaration,
                           core::EvaluationStage stage,
                           const Statement* statement,
                           const core::constant::Value* constant,
                           const sem::Variable* variable)
    : Base(declaration,
           variable->Type(),
           stage,
           statement,
           constant,
           /* has_side_effects */ false,
           RootIdentifierOf(variable)),
      variable_(variable) {}

VariableUser::~VariableUser() = default;

}  // namespace lumo::sem
