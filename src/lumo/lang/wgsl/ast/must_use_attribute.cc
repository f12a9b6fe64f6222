// `@must_use`

#include "lumo/lang/wgsl/ast/must_use_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the attribute node for `@must_use`, which has no arguments or children: a clone
// passes on just the source range, and Create supplies the new node's generation and node id.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::MustUseAttribute);

namespace lumo::ast {

MustUseAttribute::MustUseAttribute(GenerationID pid, NodeID nid, const Source& src)
    : Base(pid, nid, src) {}

MustUseAttribute::~MustUseAttribute() = default;

std::string MustUseAttribute::Name() const {
    return "must_use";
}

const MustUseAttribute* MustUseAttribute::Clone(CloneContext& ctx) const {
    return ctx.dst->Create<MustUseAttribute>(source);
}

}  // namespace lumo::ast
