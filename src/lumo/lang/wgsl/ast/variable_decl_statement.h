// A `var`, `let` or `const` declaration inside a function

#ifndef LUMO_LANG_WGSL_AST_VARIABLE_DECL_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_VARIABLE_DECL_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Variable;

/// A `var`, `let` or `const` declaration inside a function.
class VariableDeclStatement final : public Castable<VariableDeclStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = VariableDeclStatement;

    VariableDeclStatement(GenerationID pid, NodeID nid, const Source& src, const Variable* var);
    ~VariableDeclStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const VariableDeclStatement* Clone(CloneContext& ctx) const override;

    /// The declared variable.
    const Variable* variable;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_VARIABLE_DECL_STATEMENT_H_
