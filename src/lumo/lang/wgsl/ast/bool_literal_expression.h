// A `true` or `false` literal

#ifndef LUMO_LANG_WGSL_AST_BOOL_LITERAL_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_BOOL_LITERAL_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/literal_expression.h"

namespace lumo::ast {

/// A `true` or `false` literal.
class BoolLiteralExpression final : public Castable<BoolLiteralExpression, LiteralExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = BoolLiteralExpression;

    BoolLiteralExpression(GenerationID pid, NodeID nid, const Source& src, bool value);
    ~BoolLiteralExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BoolLiteralExpression* Clone(CloneContext& ctx) const override;

    /// The literal value.
    const bool value;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BOOL_LITERAL_EXPRESSION_H_
