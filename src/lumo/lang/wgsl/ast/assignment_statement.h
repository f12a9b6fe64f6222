// `lhs = rhs;`, also the phony `_ = rhs;`

#ifndef LUMO_LANG_WGSL_AST_ASSIGNMENT_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_ASSIGNMENT_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Expression;

/// `lhs = rhs;`, also the phony `_ = rhs;`.
class AssignmentStatement final : public Castable<AssignmentStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = AssignmentStatement;

    AssignmentStatement(GenerationID pid,
                        NodeID nid,
                        const Source& src,
                        const Expression* l,
                        const Expression* r);
    ~AssignmentStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const AssignmentStatement* Clone(CloneContext& ctx) const override;

    /// The assigned reference, or a PhonyExpression.
    const Expression* lhs;

    /// The assigned value.
    const Expression* rhs;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ASSIGNMENT_STATEMENT_H_
