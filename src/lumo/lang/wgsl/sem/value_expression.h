// lumo::sem::ValueExpression: an expression that yields a value, with its type, evaluation stage
// and, when constant, its value.

#ifndef LUMO_LANG_WGSL_SEM_VALUE_EXPRESSION_H_
#define LUMO_LANG_WGSL_SEM_VALUE_EXPRESSION_H_

#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/wgsl/sem/behavior.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/pointer_with_bits.h"

namespace lumo::core::constant {
class Value;
}  // namespace lumo::core::constant

namespace lumo::sem {

class Load;
class Materialize;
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

    const core::type::Type* Type() const { return type_.Pointer(); }
    core::EvaluationStage Stage() const {
        return static_cast<core::EvaluationStage>(type_.Bits() & kStageBits);
    }
    /// The value; null unless the stage is the constant stage.
    const core::constant::Value* ConstantValue() const { return constant_.Pointer(); }
    /// The variable at the root of the reference or pointer this expression is, or null.
    /// Defined in variable.h, where Variable is complete.
    inline const Variable* RootIdentifier() const;
    bool HasSideEffects() const { return (type_.Bits() & kSideEffectsBit) != 0; }

    sem::Behaviors Behaviors() const {
        return sem::Behaviors::FromMask(root_identifier_.Bits() | (constant_.Bits() << 2));
    }
    void SetBehaviors(sem::Behaviors behaviors) {
        root_identifier_.SetBits(behaviors.Mask());
        constant_.SetBits(behaviors.Mask() >> 2);
    }

  protected:
    /// For a Load or a Materialize, whose root identifier is their operand's: keeps @p operand
    /// where other expressions keep their root identifier.
    ValueExpression(const ValueExpression* operand,
                    const core::type::Type* type,
                    core::EvaluationStage stage,
                    const Statement* statement,
                    const core::constant::Value* constant,
                    bool has_side_effects);

    /// The operand of a Load or a Materialize.
    const ValueExpression* Operand() const {
        return static_cast<const ValueExpression*>(root_identifier_.Pointer());
    }

  private:
    /// True for the classes that keep their operand in place of the root identifier.
    bool HoldsOperand() const {
        return &TypeInfo() == &lumo::TypeInfo::Of<Load>() ||
               &TypeInfo() == &lumo::TypeInfo::Of<Materialize>();
    }

    // An expression is one of the most numerous nodes, so its small fields ride in the low bits
    // of its pointers: the stage and the side-effects flag with the type, the four behaviour bits
    // split between the root identifier (the low two) and the constant value (the high two).
    static constexpr uintptr_t kStageBits = 3;
    static constexpr uintptr_t kSideEffectsBit = 4;
    static_assert(static_cast<uintptr_t>(core::EvaluationStage::kRuntime) <= kStageBits);
    static_assert(sem::Behaviors::kAllMask == 0xf);
    /// The mask of {Next}, every expression's behaviours until the resolver sets others.
    static constexpr uintptr_t kNextMask = uintptr_t{1} << static_cast<uint32_t>(Behavior::kNext);

    // The root identifier, a Variable; a Load's or a Materialize's operand (a ValueExpression)
    // instead, which saves them a word: their root identifier is the operand's.
    PointerWithBits<const Node, 2> root_identifier_;
    PointerWithBits<const core::type::Type, 3> type_;
    PointerWithBits<const core::constant::Value, 2> constant_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_VALUE_EXPRESSION_H_
