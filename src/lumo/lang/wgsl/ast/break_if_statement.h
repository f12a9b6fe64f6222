// `break if condition;`

#ifndef LUMO_LANG_WGSL_AST_BREAK_IF_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_BREAK_IF_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Expression;

/// `break if condition;`.
class BreakIfStatement final : public Castable<BreakIfStatement, Statement> {
  public:
    BreakIfStatement(GenerationID pid, NodeID nid, const Source& src, const Expression* cond);
    ~BreakIfStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BreakIfStatement* Clone(CloneContext& ctx) const override;

    /// The condition.
    const Expression* condition;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BREAK_IF_STATEMENT_H_
