// `@interpolate(type, sampling)`

#include "lumo/lang/wgsl/ast/interpolate_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Leaf attribute node holding two enum values, the interpolation type and the sampling. Both are
// fixed at construction because the fields are const, so a different setting needs a new node.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::InterpolateAttribute);

namespace lumo::ast {

InterpolateAttribute::InterpolateAttribute(GenerationID pid,
                                           NodeID nid,
                                           const Source& src,
                                           core::InterpolationType ty,
                                           core::InterpolationSampling smpl)
    : Base(pid, nid, src), type(ty), sampling(smpl) {}

InterpolateAttribute::~InterpolateAttribute() = default;

std::string InterpolateAttribute::Name() const {
    return "interpolate";
}

const InterpolateAttribute* InterpolateAttribute::Clone(CloneContext& ctx) const {
    // The enums are copied as plain values and the source range is kept; Create() supplies the
    // generation and node ids that the constructor also takes.
    return ctx.dst->Create<InterpolateAttribute>(source, type, sampling);
}

}  // namespace lumo::ast
