// The explicit array stride of a type; never written in WGSL

#include "lumo/lang/wgsl/ast/stride_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StrideAttribute);

namespace lumo::ast {

StrideAttribute::StrideAttribute(GenerationID pid, NodeID nid, const Source& src, uint32_t s)
    : Base(pid, nid, src), stride(s) {}

StrideAttribute::~StrideAttribute() = default;

std::string StrideAttribute::Name() const {
    return "stride";
}

const StrideAttribute* StrideAttribute::Clone(CloneContext& ctx) const {
    return ctx.dst->Create<StrideAttribute>(source, stride);
}

}  // namespace lumo::ast
