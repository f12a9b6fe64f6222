// Switches one resolver check off for the node that carries it

#ifndef LUMO_LANG_WGSL_AST_DISABLE_VALIDATION_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_DISABLE_VALIDATION_ATTRIBUTE_H_

#include <cstdint>
#include "lumo/lang/wgsl/ast/internal_attribute.h"

namespace lumo::ast {

/// The resolver checks that an internal attribute can switch off.
enum class DisabledValidation : uint32_t {
    /// A function without body is accepted.
    kFunctionHasNoBody = 0,
    /// Two resources may share a binding point.
    kBindingPointCollision = 1,
    /// The function parameter rules are not applied.
    kFunctionParameter = 2,
    /// A stride attribute is accepted on an array.
    kIgnoreStrideAttribute = 3,
    /// The type of the clip distances builtin is not checked.
    kIgnoreClipDistancesType = 4,
};

/// Switches one resolver check off for the node that carries it.
class DisableValidationAttribute final
    : public Castable<DisableValidationAttribute, InternalAttribute> {
  public:
    DisableValidationAttribute(GenerationID pid, NodeID nid, DisabledValidation val);
    ~DisableValidationAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const DisableValidationAttribute* Clone(CloneContext& ctx) const override;

    std::string InternalName() const override;

    /// The check that is switched off.
    const DisabledValidation validation;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_DISABLE_VALIDATION_ATTRIBUTE_H_
