// `@blend_src(expression)`

#include "lumo/lang/wgsl/ast/blend_src_attribute.h"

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

}  // namespace lumo::ast
