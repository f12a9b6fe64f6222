// Semantic variables (module-scope, function-scope and parameters) and the expressions that name
// them.

#ifndef LUMO_LANG_WGSL_SEM_VARIABLE_H_
#define LUMO_LANG_WGSL_SEM_VARIABLE_H_

#include <cstdint>
#include <optional>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/core/parameter_usage.h"
#include "lumo/lang/wgsl/sem/binding_point.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {
class Variable;
}  // namespace lumo::ast

namespace lumo::sem {

class CallTarget;
class Statement;
class VariableUser;

/// A named value: `var`, `let`, `const`, `override` or a parameter. The resolver sets the fields
/// it learns after construction.
class Variable : public Castable<Variable, Node> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Variable;

    explicit Variable(const ast::Variable* declaration);
    ~Variable() override;

    const ast::Variable* Declaration() const { return declaration_; }

    /// For a `var` the reference type of the variable.
    const core::type::Type* Type() const { return type_; }
    void SetType(const core::type::Type* type) { type_ = type; }
    core::EvaluationStage Stage() const { return static_cast<core::EvaluationStage>(stage_); }
    void SetStage(core::EvaluationStage stage) { stage_ = static_cast<uint8_t>(stage); }
    core::AddressSpace AddressSpace() const { return address_space_; }
    void SetAddressSpace(core::AddressSpace space) { address_space_ = space; }
    core::Access Access() const { return access_; }
    void SetAccess(core::Access access) { access_ = access; }
    const core::constant::Value* ConstantValue() const { return constant_value_; }
    void SetConstantValue(const core::constant::Value* value) { constant_value_ = value; }
    const ValueExpression* Initializer() const { return initializer_; }
    void SetInitializer(const ValueExpression* init) { initializer_ = init; }

    /// The number of expressions naming the variable.
    uint32_t UserCount() const { return user_count_; }
    /// Counts @p user; a global variable or a parameter also keeps it in its Users().
    void AddUser(const VariableUser* user);

  private:
    // Function-scope variables are the most numerous and nothing asks for their users, only for
    // how many there are: the list lives in the classes whose users are looked at, and the count
    // shares a word with the small fields.
    static_assert(static_cast<uint32_t>(core::EvaluationStage::kRuntime) <= 0xff);

    const ast::Variable* const declaration_;
    const core::type::Type* type_ = nullptr;
    uint8_t stage_ = static_cast<uint8_t>(core::EvaluationStage::kRuntime);
    core::AddressSpace address_space_ = core::AddressSpace::kUndefined;
    core::Access access_ = core::Access::kUndefined;
    uint32_t user_count_ = 0;
    const core::constant::Value* constant_value_ = nullptr;
    const ValueExpression* initializer_ = nullptr;
};

/// A module-scope `var`, `const` or `override`.
class GlobalVariable final : public Castable<GlobalVariable, Variable> {
  public:
    explicit GlobalVariable(const ast::Variable* declaration);
    ~GlobalVariable() override;

    /// For an override: the overrides its initializer uses, directly or through other overrides.
    const UniqueVector<const GlobalVariable*, 4>& TransitivelyReferencedOverrides() const {
        return transitively_referenced_overrides_;
    }
    /// Adds @p var; only when it was new, also its own overrides, recursively.
    void AddTransitivelyReferencedOverride(const GlobalVariable* var);

    std::optional<OverrideId> Id() const { return override_id_; }
    void SetOverrideId(OverrideId id) { override_id_ = id; }
    std::optional<BindingPoint> BindingPointValue() const { return binding_point_; }
    void SetBindingPoint(std::optional<BindingPoint> bp) { binding_point_ = bp; }
    std::optional<uint32_t> InputAttachmentIndex() const { return input_attachment_index_; }
    void SetInputAttachmentIndex(std::optional<uint32_t> index) { input_attachment_index_ = index; }

    /// Every expression naming the variable, in creation order.
    const Vector<const VariableUser*, 4>& Users() const { return users_; }

  private:
    friend class Variable;

    Vector<const VariableUser*, 4> users_;
    UniqueVector<const GlobalVariable*, 4> transitively_referenced_overrides_;
    std::optional<OverrideId> override_id_;
    std::optional<BindingPoint> binding_point_;
    std::optional<uint32_t> input_attachment_index_;
};

/// A function-scope `var`, `let` or `const`.
class LocalVariable final : public Castable<LocalVariable, Variable> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = LocalVariable;

    LocalVariable(const ast::Variable* declaration, const sem::Statement* statement);
    ~LocalVariable() override;

    /// The statement that declares the variable.
    const sem::Statement* Statement() const { return statement_; }

  private:
    const sem::Statement* const statement_;
};

/// A parameter of a user function, builtin, constructor or conversion.
class Parameter final : public Castable<Parameter, Variable> {
  public:
    /// @param declaration null for the parameters of builtins, constructors and conversions
    /// @param index the position in the signature
    /// @param type null for a user function's parameter, set by the resolver afterwards
    /// @param usage the role of a builtin's parameter; kNone otherwise
    Parameter(const ast::Variable* declaration,
              uint32_t index,
              const core::type::Type* type = nullptr,
              core::ParameterUsage usage = core::ParameterUsage::kNone);
    ~Parameter() override;

    uint32_t Index() const { return index_; }
    core::ParameterUsage Usage() const { return usage_; }
    const CallTarget* Owner() const { return owner_; }
    void SetOwner(const CallTarget* owner) { owner_ = owner; }
    std::optional<uint32_t> Location() const { return location_; }
    void SetLocation(std::optional<uint32_t> location) { location_ = location; }
    std::optional<uint32_t> Color() const { return color_; }
    void SetColor(std::optional<uint32_t> color) { color_ = color; }

    /// Every expression naming the parameter, in creation order.
    const Vector<const VariableUser*, 4>& Users() const { return users_; }

  private:
    friend class Variable;

    Vector<const VariableUser*, 4> users_;
    const uint32_t index_;
    const core::ParameterUsage usage_;
    const CallTarget* owner_ = nullptr;
    std::optional<uint32_t> location_;
    std::optional<uint32_t> color_;
};

/// An identifier expression naming a variable. Its root identifier is the variable, except for a
/// variable of exactly pointer type with an initializer: then the initializer's root identifier
/// (a pointer `let` leads back to the variable its initializer points into).
class VariableUser final : public Castable<VariableUser, ValueExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = VariableUser;

    VariableUser(const ast::Expression* declaration,
                 core::EvaluationStage stage,
                 const Statement* statement,
                 const core::constant::Value* constant,
                 const sem::Variable* variable);
    ~VariableUser() override;

    const sem::Variable* Variable() const { return variable_; }

  private:
    const sem::Variable* const variable_;
};

inline const Variable* ValueExpression::RootIdentifier() const {
    if (HoldsOperand()) {
        return Operand()->RootIdentifier();
    }
    return static_cast<const Variable*>(root_identifier_.Pointer());
}

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_VARIABLE_H_
