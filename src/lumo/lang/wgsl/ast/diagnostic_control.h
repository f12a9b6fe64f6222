// The severity and rule that a `diagnostic` directive or attribute sets.

#ifndef LUMO_LANG_WGSL_AST_DIAGNOSTIC_CONTROL_H_
#define LUMO_LANG_WGSL_AST_DIAGNOSTIC_CONTROL_H_

#include "lumo/lang/wgsl/diagnostic_severity.h"

namespace lumo::ast {

class DiagnosticRuleName;

/// A plain value, not a node: the severity and the name of the rule it applies to.
struct DiagnosticControl {
    /// No control: severity undefined and no rule name.
    DiagnosticControl();
    /// A control of @p sev for @p rule, which must not be null.
    DiagnosticControl(wgsl::DiagnosticSeverity sev, const DiagnosticRuleName* rule);
    DiagnosticControl(const DiagnosticControl&);
    DiagnosticControl& operator=(const DiagnosticControl&);
    ~DiagnosticControl();

    /// The severity; kUndefined for no control.
    wgsl::DiagnosticSeverity severity = wgsl::DiagnosticSeverity::kUndefined;
    /// The rule; null for no control.
    const DiagnosticRuleName* rule_name = nullptr;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_DIAGNOSTIC_CONTROL_H_
