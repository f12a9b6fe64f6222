// `@blend_src(expression)`

#ifndef LUMO_LANG_WGSL_AST_BLEND_SRC_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_BLEND_SRC_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@blend_src(expression)`.
class BlendSrcAttribute final : public Castable<BlendSrcAttribute, Attribute> {
  public:
    BlendSrcAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp);
    ~BlendSrcAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BlendSrcAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BLEND_SRC_ATTRIBUTE_H_
