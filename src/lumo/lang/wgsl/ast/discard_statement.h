// `discard;`

#ifndef LUMO_LANG_WGSL_AST_DISCARD_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_DISCARD_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

/// `discard;`.
class DiscardStatement final : public Castable<DiscardStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = DiscardStatement;

    DiscardStatement(GenerationID pid, NodeID nid, const Source& src);
    ~DiscardStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const DiscardStatement* Clone(CloneContext& ctx) const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_DISCARD_STATEMENT_H_
