// `return;` and `return value;`

#ifndef LUMO_LANG_WGSL_AST_RETURN_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_RETURN_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Expression;

/// `return;` and `return value;`.
class ReturnStatement final : public Castable<ReturnStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = ReturnStatement;

    ReturnStatement(GenerationID pid, NodeID nid, const Source& src, const Expression* val);
    /// A return without value.
    ReturnStatement(GenerationID pid, NodeID nid, const Source& src);
    ~ReturnStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const ReturnStatement* Clone(CloneContext& ctx) const override;

    /// The returned value; null for a return without value.
    const Expression* value;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_RETURN_STATEMENT_H_
