// A `diagnostic` directive

#ifndef LUMO_LANG_WGSL_AST_DIAGNOSTIC_DIRECTIVE_H_
#define LUMO_LANG_WGSL_AST_DIAGNOSTIC_DIRECTIVE_H_

#include "lumo/lang/wgsl/ast/diagnostic_control.h"
#include "lumo/lang/wgsl/ast/node.h"

namespace lumo::ast {

/// A `diagnostic` directive.
class DiagnosticDirective final : public Castable<DiagnosticDirective, Node> {
  public:
    DiagnosticDirective(GenerationID pid, NodeID nid, const Source& src, DiagnosticControl dc);
    ~DiagnosticDirective() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const DiagnosticDirective* Clone(CloneContext& ctx) const override;

    /// The severity and rule.
    const DiagnosticControl control;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_DIAGNOSTIC_DIRECTIVE_H_
