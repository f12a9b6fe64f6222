// A function call used as a statement

#ifndef LUMO_LANG_WGSL_AST_CALL_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_CALL_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class CallExpression;

/// A function call used as a statement.
class CallStatement final : public Castable<CallStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = CallStatement;

    CallStatement(GenerationID pid, NodeID nid, const Source& src, const CallExpression* call);
    ~CallStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const CallStatement* Clone(CloneContext& ctx) const override;

    /// The call.
    const CallExpression* expr;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CALL_STATEMENT_H_
