// lumo::sem::Materialize.

#include "lumo/lang/wgsl/sem/materialize.h"

// Builds the expression node that gives an operand a concrete type.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Materialize);

namespace lumo::sem {

// Stage and constant are set together, so a kConstant node here has a non-null value. The
// operand's own stage and side effects are not consulted.
Materialize::Materialize(const ValueExpression* expr,
                         const Statement* statement,
                         const core::type::Type* type,
                         const core::constant::Value* constant)
    : Base(expr,
           type,
           constant != nullptr ? core::EvaluationStage::kConstant
                               : core::EvaluationStage::kNotEvaluated,
           statement,
           constant,
           /* has_side_effects */ false) {}

Materialize::~Materialize() = default;

}  // namespace lumo::sem
