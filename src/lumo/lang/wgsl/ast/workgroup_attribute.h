// `@workgroup_size(x, y, z)`

#ifndef LUMO_LANG_WGSL_AST_WORKGROUP_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_WORKGROUP_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@workgroup_size(x, y, z)`.
class WorkgroupAttribute final : public Castable<WorkgroupAttribute, Attribute> {
  public:
    WorkgroupAttribute(GenerationID pid,
                       NodeID nid,
                       const Source& src,
                       const Expression* x_,
                       const Expression* y_,
                       const Expression* z_);
    ~WorkgroupAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const WorkgroupAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The x size.
    const Expression* x;

    /// The y size; null when not written.
    const Expression* y;

    /// The z size; null when not written.
    const Expression* z;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_WORKGROUP_ATTRIBUTE_H_
