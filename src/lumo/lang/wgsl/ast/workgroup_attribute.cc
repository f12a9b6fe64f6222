// `@workgroup_size(x, y, z)`

#include "lumo/lang/wgsl/ast/workgroup_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the workgroup size attribute node, which holds up to three size expressions and
// clones each of them before its copy is created in the destination of the context.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::WorkgroupAttribute);

namespace lumo::ast {

WorkgroupAttribute::WorkgroupAttribute(GenerationID pid,
                                       NodeID nid,
                                       const Source& src,
                                       const Expression* x_,
                                       const Expression* y_,
                                       const Expression* z_)
    : Base(pid, nid, src), x(x_), y(y_), z(z_) {}

WorkgroupAttribute::~WorkgroupAttribute() = default;

// Gives the bare attribute name, without the leading `@` and without the size arguments.
std::string WorkgroupAttribute::Name() const {
    return "workgroup_size";
}

const WorkgroupAttribute* WorkgroupAttribute::Clone(CloneContext& ctx) const {
    auto* x_ = ctx.Clone(x);
    auto* y_ = ctx.Clone(y);
    auto* z_ = ctx.Clone(z);
    return ctx.dst->Create<WorkgroupAttribute>(source, x_, y_, z_);
}

}  // namespace lumo::ast
