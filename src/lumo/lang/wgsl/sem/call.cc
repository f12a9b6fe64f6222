// lumo::sem::Call.

#include "lumo/lang/wgsl/sem/call.h"

#include <utility>

#include "lumo/utils/ice/ice.h"

// Builds a call node by taking its type from the target and handing the value-expression base a
// null root identifier.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Call);

namespace lumo::sem {

// The target is read before the body runs, so it must not be null and must already have its return
// type.
Call::Call(const ast::Expression* declaration,
           const CallTarget* target,
           core::EvaluationStage stage,
           VectorRef<const ValueExpression*> arguments,
           const Statement* statement,
           const core::constant::Value* constant,
           bool has_side_effects)
    : Base(declaration,
           target->ReturnType(),
           stage,
           statement,
           constant,
           has_side_effects,
           /* root_ident */ nullptr),
      target_(target),
      arguments_(std::move(arguments)) {
    // A target of an earlier stage may be called at a later one, as when an argument is only known
    // then.
    LUMO_ASSERT((target->Stage() <= stage) || (stage == core::EvaluationStage::kNotEvaluated));
}

Call::~Call() = default;

}  // namespace lumo::sem
