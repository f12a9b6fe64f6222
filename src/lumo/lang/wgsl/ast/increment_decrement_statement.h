// `lhs++;` and `lhs--;`

#ifndef LUMO_LANG_WGSL_AST_INCREMENT_DECREMENT_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_INCREMENT_DECREMENT_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Expression;

/// `lhs++;` and `lhs--;`.
class IncrementDecrementStatement final : public Castable<IncrementDecrementStatement, Statement> {
  public:
    IncrementDecrementStatement(GenerationID pid,
                                NodeID nid,
                                const Source& src,
                                const Expression* l,
                                bool inc);
    ~IncrementDecrementStatement() override;

    /// The updated reference.
    const Expression* lhs;

    /// True for "++", false for "--".
    const bool increment;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INCREMENT_DECREMENT_STATEMENT_H_
