// The rule named in a diagnostic control, written `name` or `category.name`

#ifndef LUMO_LANG_WGSL_AST_DIAGNOSTIC_RULE_NAME_H_
#define LUMO_LANG_WGSL_AST_DIAGNOSTIC_RULE_NAME_H_

#include <string>
#include "lumo/lang/wgsl/ast/node.h"

namespace lumo::ast {

class Identifier;

/// The rule named in a diagnostic control, written `name` or `category.name`.
class DiagnosticRuleName final : public Castable<DiagnosticRuleName, Node> {
  public:
    DiagnosticRuleName(GenerationID pid, NodeID nid, const Source& src, const Identifier* n);
    /// A rule with a category.
    DiagnosticRuleName(GenerationID pid,
                       NodeID nid,
                       const Source& src,
                       const Identifier* c,
                       const Identifier* n);
    ~DiagnosticRuleName() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const DiagnosticRuleName* Clone(CloneContext& ctx) const override;

    /// @returns the rule as written: "category.name", or "name" alone.
    std::string String() const;

    /// The category; null when the rule has none.
    const Identifier* category;

    /// The rule name; never null.
    const Identifier* name;

  private:
    void CheckName() const;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_DIAGNOSTIC_RULE_NAME_H_
