// `if condition body`, with an optional else part

#ifndef LUMO_LANG_WGSL_AST_IF_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_IF_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class BlockStatement;
class Expression;

/// `if condition body`, with an optional else part.
class IfStatement final : public Castable<IfStatement, Statement> {
  public:
    IfStatement(GenerationID pid,
                NodeID nid,
                const Source& src,
                const Expression* cond,
                const BlockStatement* b,
                const Statement* else_stmt,
                VectorRef<const Attribute*> attrs);
    ~IfStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const IfStatement* Clone(CloneContext& ctx) const override;

    /// The condition.
    const Expression* condition;

    /// The taken branch.
    const BlockStatement* body;

    /// Null (no else), an IfStatement (else if) or a BlockStatement (else).
    const Statement* else_statement;

    /// The attributes of the statement, which most statements have none of (so no inline room).
    const Vector<const Attribute*, 0> attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_IF_STATEMENT_H_
