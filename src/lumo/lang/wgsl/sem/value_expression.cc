// lumo::sem::ValueExpression.

#include "lumo/lang/wgsl/sem/value_expression.h"

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Packs an expression's type, stage, side-effects flag, behaviours and constant value into three
// tagged pointers. The second constructor delegates to the first, then reuses the root
// identifier's slot for an operand.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::ValueExpression);

namespace lumo::sem {

// The {Next} mask is split: its low two bits ride with the root identifier, its high two with the
// constant, and Behaviors() joins them. A stage numbered 2 with side effects is stored as 2 | 4 =
// 6.
ValueExpression::ValueExpression(const ast::Expression* declaration,
                                 const core::type::Type* type,
                                 core::EvaluationStage stage,
                                 const Statement* statement,
                                 const core::constant::Value* constant,
                                 bool has_side_effects,
                                 const Variable* root_ident)
    : Base(declaration, statement),
      root_identifier_(root_ident, kNextMask & 3),
      type_(type,
            static_cast<uintptr_t>(stage) | (has_side_effects ? kSideEffectsBit : uintptr_t{0})),
      constant_(constant, kNextMask >> 2) {
    LUMO_ASSERT(type);
    LUMO_ASSERT((constant != nullptr) == (stage == core::EvaluationStage::kConstant));
    if (constant != nullptr) {
        // Types are compared by pointer, so the constant must carry the very same type object.
        LUMO_ASSERT(type == constant->Type());
    }
}

ValueExpression::ValueExpression(const ValueExpression* operand,
                                 const core::type::Type* type,
                                 core::EvaluationStage stage,
                                 const Statement* statement,
                                 const core::constant::Value* constant,
                                 bool has_side_effects)
    : ValueExpression(operand->Declaration(),
                      type,
                      stage,
                      statement,
                      constant,
                      has_side_effects,
                      /* root_ident */ nullptr) {
    // Only for Load and Materialize: RootIdentifier() recognises them by exact type and would cast
    // another class's operand to a Variable.
    root_identifier_.SetPointer(operand);
}

ValueExpression::~ValueExpression() = default;

}  // namespace lumo::sem
