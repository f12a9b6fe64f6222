// One selector of a switch clause

#ifndef LUMO_LANG_WGSL_AST_CASE_SELECTOR_H_
#define LUMO_LANG_WGSL_AST_CASE_SELECTOR_H_

#include "lumo/lang/wgsl/ast/node.h"

namespace lumo::ast {

class Expression;

/// One selector of a switch clause.
class CaseSelector final : public Castable<CaseSelector, Node> {
  public:
    CaseSelector(GenerationID pid, NodeID nid, const Source& src, const Expression* e);
    ~CaseSelector() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const CaseSelector* Clone(CloneContext& ctx) const override;

    /// True for the default selector.
    bool IsDefault() const { return expr == nullptr; }

    /// The selector value; null for the default selector.
    const Expression* expr;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CASE_SELECTOR_H_
