// `@diagnostic(severity, rule)` on a function or statement

#ifndef LUMO_LANG_WGSL_AST_DIAGNOSTIC_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_DIAGNOSTIC_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_control.h"

namespace lumo::ast {

/// `@diagnostic(severity, rule)` on a function or statement.
class DiagnosticAttribute final : public Castable<DiagnosticAttribute, Attribute> {
  public:
    DiagnosticAttribute(GenerationID pid, NodeID nid, const Source& src, DiagnosticControl dc);
    ~DiagnosticAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const DiagnosticAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The severity and rule.
    const DiagnosticControl control;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_DIAGNOSTIC_ATTRIBUTE_H_
