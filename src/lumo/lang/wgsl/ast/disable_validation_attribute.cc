// Switches one resolver check off for the node that carries it

#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Marks a node with one resolver check to skip, and gives that choice a printable internal name.
// The attribute only records the check; the code that consults it lies elsewhere.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::DisableValidationAttribute);

namespace lumo::ast {

// No source position is accepted, and the base receives an empty list of identifier expressions.
DisableValidationAttribute::DisableValidationAttribute(GenerationID pid,
                                                       NodeID nid,
                                                       DisabledValidation val)
    : Base(pid, nid, VectorRef<const IdentifierExpression*>{}), validation(val) {}

DisableValidationAttribute::~DisableValidationAttribute() = default;

std::string DisableValidationAttribute::InternalName() const {
    // Without a default case, compilers can warn when a new enumerator has no name here.
    switch (validation) {
        case DisabledValidation::kFunctionHasNoBody:
            return "disable_validation__function_has_no_body";
        case DisabledValidation::kBindingPointCollision:
            return "disable_validation__binding_point_collision";
        case DisabledValidation::kFunctionParameter:
            return "disable_validation__function_parameter";
        case DisabledValidation::kIgnoreStrideAttribute:
            return "disable_validation__ignore_stride";
        case DisabledValidation::kIgnoreClipDistancesType:
            return "disable_validation__ignore_clip_distances_type";
    }
    // Reached only by a value outside the enumerators, for example 5 cast to the enum.
    return "<invalid>";
}

const DisableValidationAttribute* DisableValidationAttribute::Clone(CloneContext& ctx) const {
    // The enum value is the whole state to copy, so ctx serves only to reach the destination.
    return ctx.dst->Create<DisableValidationAttribute>(validation);
}

}  // namespace lumo::ast
