// `@blend_src(expression)`

#include "lumo/lang/wgsl/ast/blend_src_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the blend_src attribute as a fixed name plus one argument expression, which stays an
// unevaluated node that cloning has to rebuild.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::BlendSrcAttribute);

namespace lumo::ast {

BlendSrcAttribute::BlendSrcAttribute(GenerationID pid,
                                     NodeID nid,
                                     const Source& src,
                                     const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

BlendSrcAttribute::~BlendSrcAttribute() = default;

std::string BlendSrcAttribute::Name() const {
    return "blend_src";
}

const BlendSrcAttribute* BlendSrcAttribute::Clone(CloneContext& ctx) const {
    // The argument must be cloned before the attribute is created, because the constructor takes
    // the finished pointer.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<BlendSrcAttribute>(source, exp);
}

}  // namespace lumo::ast
