// `loop` with an optional continuing block

#ifndef LUMO_LANG_WGSL_AST_LOOP_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_LOOP_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class BlockStatement;

/// `loop` with an optional continuing block.
class LoopStatement final : public Castable<LoopStatement, Statement> {
  public:
    LoopStatement(GenerationID pid,
                  NodeID nid,
                  const Source& src,
                  const BlockStatement* b,
                  const BlockStatement* cont,
                  VectorRef<const Attribute*> attrs);
    ~LoopStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const LoopStatement* Clone(CloneContext& ctx) const override;

    /// The loop body.
    const BlockStatement* body;

    /// The continuing block; null when there is none.
    const BlockStatement* continuing;

    /// The attributes of the statement, which most statements have none of (so no inline room).
    const Vector<const Attribute*, 0> attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_LOOP_STATEMENT_H_
