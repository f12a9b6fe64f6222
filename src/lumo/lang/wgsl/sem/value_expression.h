// lumo::sem::ValueExpression: an expression that yields a value, with its type, evaluation stage
// and, when constant, its value.

#ifndef LUMO_LANG_WGSL_SEM_VALUE_EXPRESSION_H_
#define LUMO_LANG_WGSL_SEM_VALUE_EXPRESSION_H_

#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/wgsl/sem/behavior.h"
#include "lumo/lang/wgsl/sem/expression.h"

namespace lumo::core::constant {
class Value;
}  // namespace lumo::core::constant

namespace lumo::sem {

class Variable;

/// An expression with a value. Internal compiler errors: a null type; a constant value given
/// exactly when the stage is not the constant stage (or the other way round); a constant value of
/// another type than the expression's.
class ValueExpression : public Castable<ValueExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = ValueExpression;

    ValueExpression(const ast::Expression* declaration,
                    const core::type::Type* type,
                    core::EvaluationStage stage,
                    const Statement* statement,
                    const core::constant::Value* constant,
                    bool has_side_effects,
                    const Variable* root_ident = nullptr);
    ~ValueExpression() override;

    const core::type::Type* Type() const { return type_; }
    core::EvaluationStage Stage() const { return stage_; }
    /// The value; null unless the stage is the constant stage.
    const core::constant::Value* ConstantValue() const { return constant_; }
    /// The variable at the root of the reference or pointer this expression is, or null.
    const Variable* RootIdentifier() const { return root_identifier_; }
    bool HasSideEffects() const { return has_side_effects_; }

    const sem::Behaviors& Behaviors() const { return behaviors_; }
    sem::Behaviors& Behaviors() { return behaviors_; }
    void SetBehaviors(sem::Behaviors behaviors) { behaviors_ = behaviors; }

  protected:
    const Variable* root_identifier_;

  private:
    // The pointers first, then the small fields packed into one word.
    const core::type::Type* const type_;
    const core::constant::Value* const constant_;
    const core::EvaluationStage stage_;
    sem::Behaviors behaviors_{Behavior::kNext};
    const bool has_side_effects_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_VALUE_EXPRESSION_H_
