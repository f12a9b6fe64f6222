// `while condition body`

#ifndef LUMO_LANG_WGSL_AST_WHILE_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_WHILE_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class BlockStatement;
class Expression;

/// `while condition body`.
class WhileStatement final : public Castable<WhileStatement, Statement> {
  public:
    WhileStatement(GenerationID pid,
                   NodeID nid,
                   const Source& src,
                   const Expression* cond,
                   const BlockStatement* b,
                   VectorRef<const Attribute*> attrs);
    ~WhileStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const WhileStatement* Clone(CloneContext& ctx) const override;

    /// The condition.
    const Expression* condition;

    /// The loop body.
    const BlockStatement* body;

    /// The attributes of the statement, which most statements have none of (so no inline room).
    const Vector<const Attribute*, 0> attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_WHILE_STATEMENT_H_
