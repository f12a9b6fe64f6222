// Marks a matrix as row-major; never written in WGSL

#ifndef LUMO_LANG_WGSL_AST_ROW_MAJOR_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_ROW_MAJOR_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

/// Marks a matrix as row-major; never written in WGSL.
class RowMajorAttribute final : public Castable<RowMajorAttribute, Attribute> {
  public:
    RowMajorAttribute(GenerationID pid, NodeID nid, const Source& src);
    ~RowMajorAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const RowMajorAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ROW_MAJOR_ATTRIBUTE_H_
