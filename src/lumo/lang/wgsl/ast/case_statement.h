// One `case` or `default` clause of a switch

#ifndef LUMO_LANG_WGSL_AST_CASE_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_CASE_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class BlockStatement;
class CaseSelector;

/// One `case` or `default` clause of a switch.
class CaseStatement final : public Castable<CaseStatement, Statement> {
  public:
    CaseStatement(GenerationID pid,
                  NodeID nid,
                  const Source& src,
                  VectorRef<const CaseSelector*> sels,
                  const BlockStatement* b);
    ~CaseStatement() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const CaseStatement* Clone(CloneContext& ctx) const override;

    /// True when any selector is the default one (a clause may mix `default` with values).
    bool ContainsDefault() const;

    /// The selectors; never empty.
    const Vector<const CaseSelector*, 4> selectors;

    /// The clause body.
    const BlockStatement* body;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CASE_STATEMENT_H_
