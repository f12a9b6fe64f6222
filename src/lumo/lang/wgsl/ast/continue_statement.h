// `continue;`

#ifndef LUMO_LANG_WGSL_AST_CONTINUE_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_CONTINUE_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

/// `continue;`.
class ContinueStatement final : public Castable<ContinueStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = ContinueStatement;

    ContinueStatement(GenerationID pid, NodeID nid, const Source& src);
    ~ContinueStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const ContinueStatement* Clone(CloneContext& ctx) const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CONTINUE_STATEMENT_H_
