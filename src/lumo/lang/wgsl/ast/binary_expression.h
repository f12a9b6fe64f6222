// A binary operator applied to two operands

#ifndef LUMO_LANG_WGSL_AST_BINARY_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_BINARY_EXPRESSION_H_

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/expression.h"

namespace lumo::ast {

/// A binary operator applied to two operands.
class BinaryExpression final : public Castable<BinaryExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = BinaryExpression;

    BinaryExpression(GenerationID pid,
                     NodeID nid,
                     const Source& src,
                     core::BinaryOp o,
                     const Expression* l,
                     const Expression* r);
    ~BinaryExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BinaryExpression* Clone(CloneContext& ctx) const override;

    /// The operator.
    const core::BinaryOp op;

    /// The left operand.
    const Expression* lhs;

    /// The right operand.
    const Expression* rhs;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BINARY_EXPRESSION_H_
