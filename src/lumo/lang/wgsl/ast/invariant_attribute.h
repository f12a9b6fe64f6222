// `@invariant`

#ifndef LUMO_LANG_WGSL_AST_INVARIANT_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_INVARIANT_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

/// `@invariant`.
class InvariantAttribute final : public Castable<InvariantAttribute, Attribute> {
  public:
    InvariantAttribute(GenerationID pid, NodeID nid, const Source& src);
    ~InvariantAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const InvariantAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INVARIANT_ATTRIBUTE_H_
