// `@workgroup_size(x, y, z)`

#include "lumo/lang/wgsl/ast/workgroup_attribute.h"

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

std::string WorkgroupAttribute::Name() const {
    return "workgroup_size";
}

}  // namespace lumo::ast
