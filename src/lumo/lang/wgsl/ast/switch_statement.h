// `switch condition` and its braced list of clauses

#ifndef LUMO_LANG_WGSL_AST_SWITCH_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_SWITCH_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class CaseStatement;
class Expression;

/// `switch condition` and its braced list of clauses.
class SwitchStatement final : public Castable<SwitchStatement, Statement> {
  public:
    SwitchStatement(GenerationID pid,
                    NodeID nid,
                    const Source& src,
                    const Expression* cond,
                    VectorRef<const CaseStatement*> clauses,
                    VectorRef<const Attribute*> attrs,
                    VectorRef<const Attribute*> body_attrs);
    ~SwitchStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const SwitchStatement* Clone(CloneContext& ctx) const override;

    /// The selector value.
    const Expression* condition;

    /// The clauses in source order.
    const Vector<const CaseStatement*, 4> body;

    /// The attributes written before the keyword; most switches have none (so no inline room).
    const Vector<const Attribute*, 0> attributes;

    /// The attributes written before the opening brace of the clauses; as rare.
    const Vector<const Attribute*, 0> body_attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_SWITCH_STATEMENT_H_
