// `lhs++;` and `lhs--;`

#ifndef LUMO_LANG_WGSL_AST_INCREMENT_DECREMENT_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_INCREMENT_DECREMENT_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Expression;

/// `lhs++;` and `lhs--;`.
class IncrementDecrementStatement final : public Castable<IncrementDecrementStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = IncrementDecrementStatement;

    IncrementDecrementStatement(GenerationID pid,
                                NodeID nid,
                                const Source& src,
                                const Expression* l,
                                bool inc);
    ~IncrementDecrementStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const IncrementDecrementStatement* Clone(CloneContext& ctx) const override;

    /// The updated reference.
    const Expression* lhs;

    /// True for "++", false for "--".
    const bool increment;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INCREMENT_DECREMENT_STATEMENT_H_
