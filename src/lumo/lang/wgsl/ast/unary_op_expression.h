// A unary operator applied to one operand

#ifndef LUMO_LANG_WGSL_AST_UNARY_OP_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_UNARY_OP_EXPRESSION_H_

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/expression.h"

namespace lumo::ast {

/// A unary operator applied to one operand.
class UnaryOpExpression final : public Castable<UnaryOpExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = UnaryOpExpression;

    UnaryOpExpression(GenerationID pid,
                      NodeID nid,
                      const Source& src,
                      core::UnaryOp o,
                      const Expression* e);
    ~UnaryOpExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const UnaryOpExpression* Clone(CloneContext& ctx) const override;

    /// The operator.
    const core::UnaryOp op;

    /// The operand.
    const Expression* expr;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_UNARY_OP_EXPRESSION_H_
