// `break;`

#ifndef LUMO_LANG_WGSL_AST_BREAK_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_BREAK_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

/// `break;`.
class BreakStatement final : public Castable<BreakStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = BreakStatement;

    BreakStatement(GenerationID pid, NodeID nid, const Source& src);
    ~BreakStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BreakStatement* Clone(CloneContext& ctx) const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BREAK_STATEMENT_H_
