// A name used as a value or as a type

#ifndef LUMO_LANG_WGSL_AST_IDENTIFIER_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_IDENTIFIER_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/expression.h"

namespace lumo::ast {

class Identifier;

/// A name used as a value or as a type.
class IdentifierExpression final : public Castable<IdentifierExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = IdentifierExpression;

    IdentifierExpression(GenerationID pid, NodeID nid, const Source& src, const Identifier* ident);
    ~IdentifierExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const IdentifierExpression* Clone(CloneContext& ctx) const override;

    /// The name; never null.
    const Identifier* identifier;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_IDENTIFIER_EXPRESSION_H_
