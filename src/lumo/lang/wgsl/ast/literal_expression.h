// Abstract base of the bool, integer and float literals

#ifndef LUMO_LANG_WGSL_AST_LITERAL_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_LITERAL_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/expression.h"

namespace lumo::ast {

/// Abstract base of the bool, integer and float literals.
class LiteralExpression : public Castable<LiteralExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = LiteralExpression;

  protected:
    LiteralExpression(GenerationID pid, NodeID nid, const Source& src);

  public:
    ~LiteralExpression() override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_LITERAL_EXPRESSION_H_
