// The severity and rule that a `diagnostic` directive or attribute sets.

#include "lumo/lang/wgsl/ast/diagnostic_control.h"

#include "lumo/utils/ice/ice.h"

namespace lumo::ast {

DiagnosticControl::DiagnosticControl() = default;

DiagnosticControl::DiagnosticControl(wgsl::DiagnosticSeverity sev, const DiagnosticRuleName* rule)
    : severity(sev), rule_name(rule) {
    LUMO_ASSERT(rule != nullptr);
}

DiagnosticControl::DiagnosticControl(const DiagnosticControl&) = default;
DiagnosticControl& DiagnosticControl::operator=(const DiagnosticControl&) = default;
DiagnosticControl::~DiagnosticControl() = default;

}  // namespace lumo::ast
