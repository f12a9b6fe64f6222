// `lhs op= rhs;`

#ifndef LUMO_LANG_WGSL_AST_COMPOUND_ASSIGNMENT_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_COMPOUND_ASSIGNMENT_STATEMENT_H_

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Expression;

/// `lhs op= rhs;`.
class CompoundAssignmentStatement final : public Castable<CompoundAssignmentStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = CompoundAssignmentStatement;

    CompoundAssignmentStatement(GenerationID pid,
                                NodeID nid,
                                const Source& src,
                                const Expression* l,
                                const Expression* r,
                                core::BinaryOp o);
    ~CompoundAssignmentStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const CompoundAssignmentStatement* Clone(CloneContext& ctx) const override;

    /// The updated reference.
    const Expression* lhs;

    /// The operand.
    const Expression* rhs;

    /// The operator applied.
    const core::BinaryOp op;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_COMPOUND_ASSIGNMENT_STATEMENT_H_
