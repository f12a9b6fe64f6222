// `@interpolate(type, sampling)`

#ifndef LUMO_LANG_WGSL_AST_INTERPOLATE_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_INTERPOLATE_ATTRIBUTE_H_

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

/// `@interpolate(type, sampling)`.
class InterpolateAttribute final : public Castable<InterpolateAttribute, Attribute> {
  public:
    InterpolateAttribute(GenerationID pid,
                         NodeID nid,
                         const Source& src,
                         core::InterpolationType ty,
                         core::InterpolationSampling smpl);
    ~InterpolateAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const InterpolateAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The interpolation type.
    const core::InterpolationType type;

    /// The sampling.
    const core::InterpolationSampling sampling;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INTERPOLATE_ATTRIBUTE_H_
