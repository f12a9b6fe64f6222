// Spellings of the WGSL diagnostic severities and their mapping onto diagnostics.

#include "lumo/lang/wgsl/diagnostic_severity.h"

#include <cstddef>
#include <iterator>

namespace lumo::wgsl {

// Converts severities between their spelling, their enumerator and the severity of a reported
// diagnostic. Parsing is an exact search that adds 1 to the index, since kUndefined has no
// spelling in the table.
DiagnosticSeverity ParseDiagnosticSeverity(std::string_view name) {
    for (size_t i = 0; i < std::size(kDiagnosticSeveritySpellings); ++i) {
        if (kDiagnosticSeveritySpellings[i] == name) {
            return static_cast<DiagnosticSeverity>(i + 1);
        }
    }
    return DiagnosticSeverity::kUndefined;
}

std::string_view DiagnosticSeverityName(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::kUndefined:
            return "undefined";
        case DiagnosticSeverity::kError:
        case DiagnosticSeverity::kInfo:
        case DiagnosticSeverity::kOff:
        case DiagnosticSeverity::kWarning:
            // Undoes the offset of the parser: value 1 reads index 0. kUndefined is handled above,
            // as subtracting 1 from it would leave the table.
            return kDiagnosticSeveritySpellings[static_cast<size_t>(severity) - 1];
    }
    return "<unknown>";
}

diag::Severity ToDiagnosticSeverity(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::kInfo:
            return diag::Severity::Note;
        case DiagnosticSeverity::kWarning:
            return diag::Severity::Warning;
        case DiagnosticSeverity::kUndefined:
        case DiagnosticSeverity::kError:
        case DiagnosticSeverity::kOff:
            // These share the Error result, so a caller that must tell kOff from kError has to
            // look before converting.
            break;
    }
    return diag::Severity::Error;
}

}  // namespace lumo::wgsl
