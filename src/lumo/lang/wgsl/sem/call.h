// lumo::sem::Call: a call of a function, builtin, value constructor or conversion.

#ifndef LUMO_LANG_WGSL_SEM_CALL_H_
#define LUMO_LANG_WGSL_SEM_CALL_H_

#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::sem {

/// A call. Its type is the target's return type. A stage earlier than the target's is an internal
/// compiler error unless the call is not evaluated.
class Call final : public Castable<Call, ValueExpression> {
  public:
    Call(const ast::Expression* declaration,
         const CallTarget* target,
         core::EvaluationStage stage,
         VectorRef<const ValueExpression*> arguments,
         const Statement* statement,
         const core::constant::Value* constant,
         bool has_side_effects);
    ~Call() override;

    const CallTarget* Target() const { return target_; }
    const Vector<const ValueExpression*, 8>& Arguments() const { return arguments_; }

  private:
    const CallTarget* const target_;
    const Vector<const ValueExpression*, 8> arguments_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_CALL_H_
