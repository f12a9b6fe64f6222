// `@must_use`

#ifndef LUMO_LANG_WGSL_AST_MUST_USE_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_MUST_USE_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

/// `@must_use`.
class MustUseAttribute final : public Castable<MustUseAttribute, Attribute> {
  public:
    MustUseAttribute(GenerationID pid, NodeID nid, const Source& src);
    ~MustUseAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const MustUseAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_MUST_USE_ATTRIBUTE_H_
