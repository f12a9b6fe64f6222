// `@color(expression)` for framebuffer fetch

#ifndef LUMO_LANG_WGSL_AST_COLOR_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_COLOR_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@color(expression)` for framebuffer fetch.
class ColorAttribute final : public Castable<ColorAttribute, Attribute> {
  public:
    ColorAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp);
    ~ColorAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const ColorAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_COLOR_ATTRIBUTE_H_
